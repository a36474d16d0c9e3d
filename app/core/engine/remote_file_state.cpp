#include "engine/remote_file_state.h"

#include "engine/download_errors.h"
#include "files/durable_file.h"
#include "files/side_files.h"
#include "files/strict_json.h"

#include <QFile>

namespace {

// The member's integer, none for null; false when the member is missing or of another kind.
bool readNullableInteger(const StrictJson::Members &object, QStringView name, std::optional<qint64> &value)
{
    const std::optional<QVariant> member = StrictJson::member(object, name);
    if (!member)
        return false;
    if (member->typeId() == QMetaType::Nullptr) {
        value.reset();
        return true;
    }
    if (member->typeId() != QMetaType::LongLong)
        return false;
    value = member->toLongLong();
    return true;
}

QVariant nullable(const std::optional<qint64> &value)
{
    return value ? QVariant(*value) : QVariant::fromValue(nullptr);
}

} // namespace

std::optional<RemoteFileState> RemoteFileStateFile::read(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    std::optional<StrictJson::Members> object;
    try {
        object = StrictJson::asObject(StrictJson::read(file.readAll()));
    } catch (const FormatError &) {
        return std::nullopt;
    }
    if (!object)
        return std::nullopt;
    const auto remotePath = StrictJson::member(*object, QStringLiteral("path"));
    if (!remotePath || remotePath->typeId() != QMetaType::QString)
        return std::nullopt;
    RemoteFileState state{remotePath->toString(), std::nullopt, std::nullopt};
    if (!readNullableInteger(*object, u"size", state.size) || !readNullableInteger(*object, u"modified", state.modified))
        return std::nullopt;
    return state;
}

void RemoteFileStateFile::write(const QString &path, const RemoteFileState &state, const QString &failure)
{
    const StrictJson::Members members{{QStringLiteral("path"), state.path},
                                      {QStringLiteral("size"), nullable(state.size)},
                                      {QStringLiteral("modified"), nullable(state.modified)}};
    const DurableFile::Wording wording{failure, failure, failure, failure, failure};
    // The pending name is the state file's plus the rest of the pending suffix, so the
    // controller's clean-up finds a leftover.
    const QString pending = path + SideFile::statePending.mid(SideFile::state.size());
    DurableFile::replace(path, pending, StrictJson::write(QVariant::fromValue(members)), wording);
}
