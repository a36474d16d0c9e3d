#pragma once

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QFile>
#include <QString>

// The partial file of one HLS run and the state file that says how much of it counts.
//
// Segments are appended without waiting for the disk. At most once a second, and whenever the
// run ends, the partial file is synced and only then the state rewritten to count the synced
// segments and their length. So whatever a crash leaves, the partial file holds at least the
// bytes that the state counts, exactly as fetched, and a resumed run cuts off anything after
// them before it appends again: no segment is ever in the file twice or in part.
class HlsPartialFile
{
public:
    HlsPartialFile(QString partialPath, QString statePath, QString playlistSha256);

    // The resume decision, from the side files an earlier run left: returns the first segment to
    // fetch, or throws the refusal. A partial file longer than its state counts is cut back.
    qint64 resume(qint64 segmentCount);

    // Bytes of whole segments in the partial file.
    qint64 length() const { return m_length; }

    // Appends one whole segment.
    void append(QByteArrayView bytes);

    // Records what was appended when a second has passed since the partial file was last synced.
    void recordIfDue();

    // Syncs the partial file and records every segment appended so far, when there is any that
    // the state does not count yet.
    void record();

    // record() on the way out of a failed or paused run; a failure here leaves the earlier
    // state, which is still right, and must not hide the run's own error.
    void recordQuietly() noexcept;

    // Syncs what this run changed in the partial file and closes it, before it is verified and
    // renamed.
    void close();

    // Makes renames and new names in the target's folder durable.
    void syncFolder() const;

    static constexpr qint64 recordIntervalMs = 1000;

private:
    void open();
    void sync();
    void writeState();

    QString m_partialPath;
    QString m_statePath;
    QString m_digest;
    QFile m_file;
    // Segments in the partial file and the bytes they fill.
    qint64 m_next = 0;
    qint64 m_length = 0;
    // What the state file on disk counts; whether it states the length (earlier versions don't).
    qint64 m_recordedNext = 0;
    bool m_recordsLength = false;
    // Which of the two files this run created; a new name is synced into its folder.
    bool m_stateExists = false;
    bool m_partialCreated = false;
    // Appended or cut back since the last sync.
    bool m_unsynced = false;
    QElapsedTimer m_sinceRecord;
};
