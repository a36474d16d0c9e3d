#pragma once

#include "http_client.h"
#include "queue/pause_book.h"
#include "engine/protocol_adapter.h"
#include "worker_process.h"

#include <chrono>

// Downloads magnet links and .torrent files (local, or fetched over http(s)) by running the
// BitTorrent worker program, one process per run: it follows the worker's progress and stage
// lines, stops it with "PAUSE", and moves what it staged to the target when it reports
// completion.
class BitTorrentAdapter : public ProtocolAdapter
{
public:
    // The worker beside the running executable.
    static QString installedWorker();

    explicit BitTorrentAdapter(QString workerProgram, HttpClientSettings http = {},
                               std::chrono::milliseconds killDelay = WorkerProcess::defaultKillDelay);

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    // A fetched .torrent file larger than this is refused.
    static constexpr qint64 descriptorLimit = 16 * 1024 * 1024;

private:
    QCoro::Task<> _transfer(TaskPtr task, ProgressCallback progress);
    // The worker's SOURCE argument: the link itself, or the fetched .torrent file.
    QCoro::Task<QString> _workerSource(TaskPtr task);
    // Fetches the .torrent file, stoppable by a pause; keeps it only when it is a torrent.
    QCoro::Task<> _fetchTorrent(QString taskId, QString url, QString destination);
    // Runs the worker until it reported completion and ended; throws on any other end.
    QCoro::Task<> _runWorker(TaskPtr task, ProgressCallback progress, QString source, QString staging);
    // Checks the single result file against the task's checksum, when one is set.
    QCoro::Task<> _verifyResult(TaskPtr task, QString staging);

    QString m_workerProgram;
    HttpClientSettings m_http;
    std::chrono::milliseconds m_killDelay;
    PauseBook m_pauses;
};
