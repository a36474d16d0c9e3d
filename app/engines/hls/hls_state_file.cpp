#include "hls_state_file.h"

#include "engine/download_errors.h"
#include "files/durable_file.h"
#include "files/side_files.h"
#include "files/strict_json.h"
#include "files/unique_fd.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString writeFailure = QStringLiteral("Cannot write HLS state");

std::optional<qint64> integerMember(const StrictJson::Members &object, const QString &name, bool required)
{
    const auto value = StrictJson::member(object, name);
    if (!value && !required)
        return std::nullopt;
    if (!value || value->typeId() != QMetaType::LongLong)
        throw FormatError(QStringLiteral("HLS state %1 is not an integer").arg(name));
    return value->toLongLong();
}

} // namespace

HlsState HlsStateFile::read(const QString &path)
{
    QFile file(path);
    errno = 0;
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot read HLS state"), path);
    const auto object = StrictJson::asObject(StrictJson::read(file.readAll()));
    if (!object)
        throw FormatError(QStringLiteral("HLS state is not a JSON object"));
    const auto digest = StrictJson::member(*object, QStringLiteral("playlistSha256"));
    HlsState state;
    state.playlistSha256 = digest ? digest->toString() : QString();
    state.nextSegment = *integerMember(*object, QStringLiteral("nextSegment"), true);
    state.partialLength = integerMember(*object, QStringLiteral("partialLength"), false);
    return state;
}

void HlsStateFile::write(const QString &path, const HlsState &state)
{
    StrictJson::Members members{{QStringLiteral("playlistSha256"), state.playlistSha256},
                                {QStringLiteral("nextSegment"), state.nextSegment}};
    if (state.partialLength)
        members.append({QStringLiteral("partialLength"), *state.partialLength});
    static const DurableFile::Wording wording{writeFailure, writeFailure, writeFailure, writeFailure, writeFailure};
    DurableFile::replace(path, temporaryPathOf(path), StrictJson::write(QVariant::fromValue(members)), wording);
}

QString HlsStateFile::temporaryPathOf(const QString &path)
{
    // The state file's own name plus the rest of the pending suffix, so the clean-up finds it.
    return path + SideFile::statePending.mid(SideFile::state.size());
}
