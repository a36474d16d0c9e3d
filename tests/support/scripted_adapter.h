#pragma once

#include "engine/protocol_adapter.h"

#include <QHash>
#include <QObject>
#include <QStringList>

#include <exception>
#include <memory>

// One run of the scripted engine, held open until the test settles it.
class ScriptedRun : public QObject
{
    Q_OBJECT

public:
    TaskPtr task;
    ProgressCallback progress;
    std::exception_ptr outcome; // null: completed
    bool settling = false;

signals:
    void settled();
};

// A fake engine for controller tests: every download waits until the test finishes or fails
// it, and a pause ends the run with DownloadPaused on the next turn of the event loop, the
// way closing a real transfer's handle does.
class ScriptedAdapter : public ProtocolAdapter
{
public:
    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    bool isActive(const QString &taskId) const { return m_runs.contains(taskId); }
    QStringList activeIds() const { return m_runs.keys(); }
    // Ids in the order their runs started, across the whole test.
    QStringList started;
    QStringList pauseRequests;
    // When false, pause() only records the request, so a run can still complete.
    bool interruptOnPause = true;
    // Links this engine says it can never download, with its reason.
    QHash<QString, QString> refusedLinks;
    std::optional<QString> linkProblem(const QString &source) const override
    {
        const auto found = refusedLinks.constFind(source);
        return found == refusedLinks.cend() ? std::nullopt : std::optional(*found);
    }

    // Waits (spinning the event loop) until the controller has handed the task over.
    bool waitUntilActive(const QString &taskId);

    void report(const QString &taskId, qint64 bytesDownloaded, std::optional<qint64> bytesTotal = std::nullopt);
    void finish(const QString &taskId);
    void fail(const QString &taskId, std::exception_ptr failure);

private:
    void settle(const QString &taskId, std::exception_ptr outcome);
    QHash<QString, std::shared_ptr<ScriptedRun>> m_runs;
};
