#include "sftp_state_file.h"

#include "durable_file.h"
#include "download_errors.h"
#include "side_files.h"
#include "strict_json.h"

#include <QFile>

namespace {

const QString writeFailure = QStringLiteral("Cannot write SFTP state");

std::optional<qint64> integerOf(const std::optional<QVariant> &value)
{
    if (!value || value->typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value->toLongLong();
}

} // namespace

std::optional<SftpState> SftpStateFile::read(const QString &path)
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
    const auto size = integerOf(StrictJson::member(*object, QStringLiteral("size")));
    const auto modified = StrictJson::member(*object, QStringLiteral("modified"));
    if (!remotePath || remotePath->typeId() != QMetaType::QString || !size || !modified)
        return std::nullopt;
    SftpState state{remotePath->toString(), *size, std::nullopt};
    if (modified->typeId() != QMetaType::Nullptr) {
        state.modified = integerOf(modified);
        if (!state.modified)
            return std::nullopt;
    }
    return state;
}

void SftpStateFile::write(const QString &path, const SftpState &state)
{
    const QVariant modified = state.modified ? QVariant(*state.modified) : QVariant::fromValue(nullptr);
    const StrictJson::Members members{{QStringLiteral("path"), state.path},
                                      {QStringLiteral("size"), state.size},
                                      {QStringLiteral("modified"), modified}};
    static const DurableFile::Wording wording{writeFailure, writeFailure, writeFailure, writeFailure, writeFailure};
    // The pending name is the state file's plus the rest of the pending suffix, so the
    // controller's clean-up finds a leftover.
    const QString pending = path + SideFile::statePending.mid(SideFile::state.size());
    DurableFile::replace(path, pending, StrictJson::write(QVariant::fromValue(members)), wording);
}
