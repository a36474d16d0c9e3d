#pragma once

#include "engine/download_errors.h"
#include "store/download_task.h"

#include <QCoroTask>

#include <functional>
#include <optional>

// Called by an engine whenever it changed a task's counters and wants the change shown
// and stored. Each call writes the task's row, so engines keep it to a few per second.
using ProgressCallback = std::function<void(DownloadTask &)>;

// The contract every protocol engine fulfils. One engine object serves all tasks of its
// protocol; the task object stays alive until download() has finished.
class ProtocolAdapter
{
public:
    virtual ~ProtocolAdapter() = default;

    // Completes normally only when the target exists in its final, verified form; ends
    // with DownloadPaused when a pause was requested; with another error when it failed.
    virtual QCoro::Task<> download(TaskPtr task, ProgressCallback progress) = 0;

    // Records a pause request and interrupts the running transfer without waiting.
    virtual void pause(const QString &taskId) = 0;

    // Why a normalised link of this engine's protocol can never be downloaded (a file name
    // that is no plain name, a size out of range), in the engine's words; none when the link
    // may be tried. Asked before a task is added, so that no task is made only to fail.
    virtual std::optional<QString> linkProblem(const QString &source) const
    {
        Q_UNUSED(source);
        return std::nullopt;
    }
};

// Serves protocols that have no engine in this build.
class UnsupportedProtocolAdapter : public ProtocolAdapter
{
public:
    explicit UnsupportedProtocolAdapter(QString protocol);
    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

private:
    QString m_protocol;
};
