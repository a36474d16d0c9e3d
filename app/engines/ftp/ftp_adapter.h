#pragma once

#include "curl_head.h"
#include "ftp_password_source.h"
#include "ftp_settings.h"
#include "queue/pause_book.h"
#include "engine/protocol_adapter.h"

#include <functional>
#include <memory>

class CurlProcess;

// Downloads ftp, ftps and ftpes links with the system's curl program, one child process per
// step. Before a transfer it asks the server for the file's size and time; a partial file is
// continued only while both are what the download began with (kept in the state file). curl
// writes and continues the partial file; the engine watches it grow, turns curl's exit into
// the outcome, checks the checksum and renames the file to the target.
class FtpAdapter : public ProtocolAdapter
{
public:
    // Without a password source, a link that names a user but no password ends its runs paused.
    explicit FtpAdapter(FtpSettings settings = {}, FtpPasswordSource passwords = {},
                        FtpPasswordRefused refused = {});

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    // How often the partial file's size is reported while curl runs.
    static constexpr int progressIntervalMs = 500;

private:
    // What every curl run of one download shares.
    struct Job
    {
        QString taskId;
        QString program;
        QUrl url;
        std::optional<FtpLogin> login;
        bool passwordFromSource = false; // not written in the link
    };

    QCoro::Task<> _transfer(TaskPtr task, ProgressCallback progress);
    QCoro::Task<std::optional<FtpLogin>> _login(QString taskId, QUrl url);
    QCoro::Task<CurlHead> _lookUp(Job job);
    QCoro::Task<bool> _isFolder(Job job);
    QCoro::Task<> _fetch(Job job, TaskPtr task, ProgressCallback progress);
    // Runs curl to its end under the run's pause rules; `tick` is called at every interval.
    QCoro::Task<std::shared_ptr<CurlProcess>> _runCurl(QString taskId, QString program, QStringList arguments,
                                                       QByteArray input, std::function<void()> tick);

    FtpSettings m_settings;
    FtpPasswordSource m_passwords;
    FtpPasswordRefused m_refused;
    PauseBook m_pauses;
};
