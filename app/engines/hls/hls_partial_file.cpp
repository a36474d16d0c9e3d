#include "hls_partial_file.h"

#include "engine/download_errors.h"
#include "hls_state_file.h"
#include "files/target_files.h"
#include "files/unique_fd.h"

#include <QFileInfo>

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

HlsPartialFile::HlsPartialFile(QString partialPath, QString statePath, QString playlistSha256)
    : m_partialPath(std::move(partialPath)), m_statePath(std::move(statePath)), m_digest(std::move(playlistSha256))
{
    m_file.setFileName(m_partialPath);
    m_sinceRecord.start();
}

qint64 HlsPartialFile::resume(qint64 segmentCount)
{
    const bool hasState = QFileInfo::exists(m_statePath);
    const QFileInfo partial(m_partialPath);
    const bool hasPartial = partial.exists();
    if (!hasState) {
        if (hasPartial)
            throw StateError(QStringLiteral("HLS partial file lacks resume state."));
        return 0;
    }
    const HlsState state = HlsStateFile::read(m_statePath);
    const qint64 size = hasPartial ? partial.size() : 0;
    // A state that counts the length needs at least that many bytes (a missing file has none):
    // fewer means the file is not the one the state describes. One of an earlier version can
    // only ask for the file to be there.
    const bool partialFits = state.partialLength ? size >= *state.partialLength : hasPartial;
    if (state.playlistSha256 != m_digest || !partialFits)
        throw StateError(QStringLiteral("HLS playlist changed; resume refused."));
    if (state.nextSegment < 0 || state.nextSegment > segmentCount || state.partialLength.value_or(0) < 0)
        throw StateError(QStringLiteral("Invalid HLS resume state."));

    m_stateExists = true;
    m_next = m_recordedNext = state.nextSegment;
    m_recordsLength = state.partialLength.has_value();
    m_length = state.partialLength.value_or(size);
    if (hasPartial) {
        open();
        // What a crash left after the recorded segments: a part of the next one, or whole
        // segments the state did not count yet. Both are fetched again.
        if (size > m_length) {
            errno = 0;
            if (!m_file.resize(m_length))
                throw FileSystemError::fromErrno(QStringLiteral("Cannot cut back partial file"), m_partialPath);
            m_unsynced = true;
        }
    }
    return m_next;
}

void HlsPartialFile::open()
{
    TargetFiles::openForWriting(m_file, true);
}

void HlsPartialFile::append(QByteArrayView bytes)
{
    // Before the first byte of a run, the state must count the length the file starts with:
    // after a crash the next run then cuts off whatever this run appended without recording.
    if (!m_recordsLength)
        writeState();
    if (!m_file.isOpen()) {
        open();
        m_partialCreated = true;
    }
    TargetFiles::writeAll(m_file, bytes);
#if defined(Q_OS_LINUX)
    // Starts writing the segment back to the disk now, without waiting for it, so the sync
    // that comes before the next record has little left to do.
    ::sync_file_range(m_file.handle(), m_length, bytes.size(), SYNC_FILE_RANGE_WRITE);
#endif
    m_length += bytes.size();
    ++m_next;
    m_unsynced = true;
}

void HlsPartialFile::recordIfDue()
{
    if (m_sinceRecord.elapsed() >= recordIntervalMs)
        record();
}

void HlsPartialFile::record()
{
    if (m_next != m_recordedNext)
        writeState();
}

void HlsPartialFile::recordQuietly() noexcept
{
    try {
        record();
    } catch (...) {
        // The state on disk still counts only synced segments.
    }
}

// The order is what makes a crash harmless: the bytes are on the disk (and a new partial file
// has its name in the folder) before the state that counts them replaces the previous one.
void HlsPartialFile::writeState()
{
    sync();
    if (m_partialCreated) {
        syncFolder();
        m_partialCreated = false;
    }
    HlsStateFile::write(m_statePath, {m_digest, m_next, m_length});
    if (!m_stateExists) {
        syncFolder();
        m_stateExists = true;
    }
    m_recordedNext = m_next;
    m_recordsLength = true;
    m_sinceRecord.restart();
}

void HlsPartialFile::syncFolder() const
{
    // A folder that cannot be synced (some file systems refuse) costs durability only against
    // a power cut, never the run.
    const UniqueFd folder(
        ::open(QFile::encodeName(QFileInfo(m_partialPath).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
}

void HlsPartialFile::sync()
{
    errno = 0;
    if (m_file.isOpen() && ::fdatasync(m_file.handle()) != 0)
        throw FileSystemError::fromErrno(QStringLiteral("Cannot flush partial file"), m_partialPath);
    m_unsynced = false;
}

void HlsPartialFile::close()
{
    // Also a file that was only cut back: the rename to the target must not reach the disk
    // before the cut does.
    if (m_unsynced)
        sync();
    m_file.close();
}
