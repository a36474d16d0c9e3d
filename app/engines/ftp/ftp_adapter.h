#pragma once

#include "ftp_settings.h"
#include "pause_book.h"
#include "protocol_adapter.h"

// Downloads ftp, ftps and ftpes links with the system's curl program, one child process per
// run. curl writes and continues the partial file; the engine watches the file grow, turns
// curl's exit into the outcome, checks the checksum and renames the file to the target.
class FtpAdapter : public ProtocolAdapter
{
public:
    explicit FtpAdapter(FtpSettings settings = {});

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    // How often the partial file's size is reported while curl runs.
    static constexpr int progressIntervalMs = 500;

private:
    QCoro::Task<> _transfer(TaskPtr task, ProgressCallback progress);

    FtpSettings m_settings;
    PauseBook m_pauses;
};
