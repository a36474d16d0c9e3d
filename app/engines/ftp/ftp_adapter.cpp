#include "ftp_adapter.h"

#include "checksum_check.h"
#include "curl_failure.h"
#include "curl_process.h"
#include "ftp_link.h"
#include "side_files.h"
#include "target_files.h"

#include <memory>

namespace {

// The partial file's size, when it is there.
void reportPartialSize(DownloadTask &task, const QString &partialPath, const ProgressCallback &progress)
{
    if (!QFile::exists(partialPath))
        return;
    task.bytesDownloaded = TargetFiles::sizeOrZero(partialPath);
    progress(task);
}

} // namespace

FtpAdapter::FtpAdapter(FtpSettings settings) : m_settings(std::move(settings)) {}

void FtpAdapter::pause(const QString &taskId)
{
    m_pauses.requestPause(taskId);
}

QCoro::Task<> FtpAdapter::download(TaskPtr task, ProgressCallback progress)
{
    QCoro::Task<> run =
        runUnderPauseRules(m_pauses, task->id, [this, task, progress] { return _transfer(task, progress); });
    co_await run;
}

QCoro::Task<> FtpAdapter::_transfer(TaskPtr task, ProgressCallback progress)
{
    const QUrl url = FtpLink::parse(task->source);
    const QString partialPath = SideFile::pathOf(task->targetPath, SideFile::partial);
    TargetFiles::ensureTargetAbsent(task->targetPath);
    TargetFiles::createParentFolder(partialPath);
    const auto program = CurlCommand::findProgram(m_settings.curl);
    if (!program)
        throw StateError(CurlCommand::unavailableMessage);

    auto curl = std::make_shared<CurlProcess>(progressIntervalMs);
    m_pauses.registerClosable(task->id, curl);
    curl->start(*program, CurlCommand::arguments(url, partialPath, m_settings.stallTimeout),
                CurlCommand::configText(url));
    while (true) {
        co_await curl->ticks().wait();
        if (curl->hasEnded())
            break;
        reportPartialSize(*task, partialPath, progress);
    }

    // A pause ends the run as paused, however curl ended.
    m_pauses.throwIfPauseRequested(task->id);
    if (const auto failure = curl->startFailure())
        throw FileSystemError(QStringLiteral("Cannot start curl: %1").arg(*failure), *program);
    if (curl->exitCode() != 0)
        std::rethrow_exception(curlFailure(curl->exitCode(), curl->errorText()));

    task->bytesDownloaded = TargetFiles::sizeOrZero(partialPath);
    task->bytesTotal = task->bytesDownloaded;
    QCoro::Task<> verifying =
        verifyChecksum(partialPath, task->checksumAlgorithm, task->checksumExpected, ChecksumVariant::fileTransfer);
    co_await verifying;
    TargetFiles::promotePartial(partialPath, task->targetPath);
    progress(*task);
}
