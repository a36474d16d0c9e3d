#include "files/strict_json.h"

#include "engine/download_errors.h"

#include <QSet>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include <climits>
#include <cmath>
#include <vector>

namespace StrictJson {
namespace {

using Json = nlohmann::json;

// Builds the QVariant tree on an explicit stack, so deep input cannot exhaust the call
// stack while reading; the depth limit also keeps the finished tree safe to destroy.
class TreeBuilder
{
public:
    bool null() { return put(QVariant::fromValue(nullptr)); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(qlonglong(value)); }
    bool number_unsigned(Json::number_unsigned_t value)
    {
        return value <= Json::number_unsigned_t(LLONG_MAX) ? put(qlonglong(value)) : put(qulonglong(value));
    }
    bool number_float(Json::number_float_t value, const Json::string_t &) { return put(double(value)); }
    bool string(Json::string_t &value) { return put(QString::fromStdString(value)); }
    bool binary(Json::binary_t &) { return fail(QStringLiteral("Unexpected binary value in JSON.")); }

    bool start_object(std::size_t) { return open(true); }
    bool key(Json::string_t &name);
    bool end_object() { return close(); }
    bool start_array(std::size_t) { return open(false); }
    bool end_array() { return close(); }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        return fail(QStringLiteral("Malformed JSON: %1").arg(QString::fromUtf8(error.what())));
    }

    QVariant result() const { return m_root; }
    QString failure() const { return m_failure; }

private:
    struct Level
    {
        bool object = false;
        Members members;
        QVariantList items;
        QSet<QString> names;
        QString pendingName;
    };

    bool put(QVariant value);
    bool open(bool object);
    bool close();
    bool fail(QString message)
    {
        m_failure = std::move(message);
        return false;
    }

    std::vector<Level> m_levels;
    QVariant m_root;
    QString m_failure;
};

bool TreeBuilder::key(Json::string_t &name)
{
    Level &level = m_levels.back();
    level.pendingName = QString::fromStdString(name);
    if (level.names.contains(level.pendingName))
        return fail(QStringLiteral("Repeated JSON member name \"%1\".").arg(level.pendingName));
    level.names.insert(level.pendingName);
    return true;
}

bool TreeBuilder::put(QVariant value)
{
    if (m_levels.empty())
        m_root = std::move(value);
    else if (m_levels.back().object)
        m_levels.back().members.append({m_levels.back().pendingName, std::move(value)});
    else
        m_levels.back().items.append(std::move(value));
    return true;
}

bool TreeBuilder::open(bool object)
{
    if (m_levels.size() >= std::size_t(maxDepth))
        return fail(QStringLiteral("JSON nested too deeply."));
    m_levels.push_back(Level{object, {}, {}, {}, {}});
    return true;
}

bool TreeBuilder::close()
{
    Level level = std::move(m_levels.back());
    m_levels.pop_back();
    return level.object ? put(QVariant::fromValue(std::move(level.members))) : put(std::move(level.items));
}

nlohmann::ordered_json toJson(const QVariant &value);

nlohmann::ordered_json objectToJson(const Members &members)
{
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto &[name, value] : members)
        object[name.toStdString()] = toJson(value);
    return object;
}

nlohmann::ordered_json arrayToJson(const QVariantList &items)
{
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const QVariant &item : items)
        array.push_back(toJson(item));
    return array;
}

nlohmann::ordered_json mapToJson(const QVariantMap &map)
{
    Members members;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        members.append({it.key(), it.value()});
    return objectToJson(members);
}

nlohmann::ordered_json realToJson(double value)
{
    if (!std::isfinite(value))
        throw FormatError(QStringLiteral("Cannot write a non-finite number as JSON."));
    return value;
}

nlohmann::ordered_json toJson(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return nullptr;
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return realToJson(value.toDouble());
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return arrayToJson(value.toList());
    case QMetaType::QVariantMap:
        return mapToJson(value.toMap());
    default:
        break;
    }
    if (const auto members = asObject(value))
        return objectToJson(*members);
    throw FormatError(QStringLiteral("Cannot write a value of type %1 as JSON.").arg(QString::fromLatin1(value.typeName())));
}

} // namespace

QVariant read(QByteArrayView text)
{
    TreeBuilder builder;
    if (!Json::sax_parse(text.begin(), text.end(), &builder))
        throw FormatError(builder.failure());
    return builder.result();
}

QByteArray write(const QVariant &value)
{
    try {
        return QByteArray::fromStdString(toJson(value).dump());
    } catch (const nlohmann::json::exception &error) {
        throw FormatError(QStringLiteral("Cannot write JSON: %1").arg(QString::fromUtf8(error.what())));
    }
}

std::optional<Members> asObject(const QVariant &value)
{
    if (value.metaType() != QMetaType::fromType<Members>())
        return std::nullopt;
    return value.value<Members>();
}

std::optional<QVariant> member(const Members &object, QStringView name)
{
    for (const auto &[key, value] : object) {
        if (key == name)
            return value;
    }
    return std::nullopt;
}

} // namespace StrictJson
