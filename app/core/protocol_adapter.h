#pragma once

#include "download_errors.h"
#include "download_task.h"

#include <QCoroTask>

#include <functional>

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
