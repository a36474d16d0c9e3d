#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>
#include <QVariant>

#include <optional>
#include <utility>

// JSON that keeps what QJsonDocument loses: the order of an object's members and the
// difference between an integer ("2") and a real number ("2.0").
namespace StrictJson {

// An object's members in document order. Member names are unique.
using Members = QList<std::pair<QString, QVariant>>;

// Parses UTF-8 JSON text. Objects become Members, arrays QVariantList, integers qlonglong
// (qulonglong above its range), real numbers double, null a std::nullptr_t variant.
// Throws FormatError for malformed text, a repeated member name or nesting deeper than
// maxDepth.
QVariant read(QByteArrayView text);

// Compact UTF-8 JSON of a value built from the kinds that read() returns (QVariantMap and
// QStringList are accepted too). Throws FormatError for anything else and for a
// non-finite number.
QByteArray write(const QVariant &value);

// The members when the value is an object, else none.
std::optional<Members> asObject(const QVariant &value);

// The value of the named member, or none.
std::optional<QVariant> member(const Members &object, QStringView name);

inline constexpr int maxDepth = 128;

} // namespace StrictJson
