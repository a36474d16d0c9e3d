#pragma once

#include "engine/file_name_lookup.h"
#include "cli_options.h"
#include "store/download_task.h"

#include <QCoroTask>
#include <QList>
#include <QObject>

#include <memory>

class DownloadController;
class ProgressView;
class PromptAnswers;
class TaskStore;

// One run of the command-line front end: checks the links, adds them to its own task store
// (or resumes the unfinished task for the same target), runs them through the controller
// and reports. Returns the process exit code.
class CliSession : public QObject
{
    Q_OBJECT

public:
    explicit CliSession(CliOptions options, QObject *parent = nullptr);
    ~CliSession() override;

    QCoro::Task<int> run();

    static constexpr int exitComplete = 0;
    static constexpr int exitFailed = 1;
    static constexpr int exitUsage = 2;
    static constexpr int exitInterrupted = 130;

private:
    struct Preferred
    {
        std::optional<QString> folder;
        int maxConcurrent = 2;
    };

    QCoro::Task<Preferred> readPreferences();
    // The name each link's source gives, where it gives one (absent for the others).
    QCoro::Task<QList<std::optional<SourceName>>> lookUpSourceNames();
    // An unfinished task of the same link in the same folder keeps its target when the
    // source could not be asked for its name this time.
    void keepEarlierTargets(QStringList &targets, const QList<LinkRoute> &routes,
                            const QList<std::optional<SourceName>> &sourceNames) const;
    QCoro::Task<std::optional<TaskPtr>> enqueue(LinkRoute route, QString target);
    // What this command line says for an existing task: its checksum, the link's password.
    QCoro::Task<> applyRunOptions(TaskPtr task, std::optional<QString> password);
    // Whether a completed file matches the checksum this command line gives (true without one).
    QCoro::Task<bool> completedFileMatches(TaskPtr task);
    QCoro::Task<> holdOtherTasks();
    QCoro::Task<> waitUntilSettled();
    QCoro::Task<> stopOwnTasks();
    bool settled() const;
    int report() const;
    void reportPaused(const DownloadTask &task) const;
    void reportFailureHint(const DownloadTask &task, const QString &key) const;

    CliOptions m_options;
    std::unique_ptr<TaskStore> m_store;
    std::unique_ptr<DownloadController> m_controller;
    std::unique_ptr<PromptAnswers> m_answers;
    std::unique_ptr<ProgressView> m_view;
    QList<TaskPtr> m_own;
    bool m_refused = false;
    bool m_interrupted = false;
};
