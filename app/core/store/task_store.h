#pragma once

#include "engine/download_errors.h"
#include "store/download_task.h"
#include "files/platform.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <memory>

// A database failure: the file cannot be opened, a statement failed.
class StorageError : public DownloadError
{
public:
    explicit StorageError(const QString &message);
};

class TaskStoreWorker;
class QThread;

// Keeps every task in the SQLite file "downloads.sqlite3". Writes reach the database one at
// a time in the order of the calls, whether or not the callers await them; a remove runs
// after every save issued before it.
class TaskStore : public QObject
{
    Q_OBJECT

public:
    ~TaskStore() override;

    // Opens (creating when needed) the database in the folder and brings its schema to the
    // current version in one transaction. Throws StorageError or FileSystemError.
    static QCoro::Task<std::unique_ptr<TaskStore>> open(QString folder = Platform::appSupportFolder());

    // Sets updatedAt to now and queues a write of the task's fields as they are at this
    // call; later changes to the task do not reach this write.
    QCoro::Task<> save(DownloadTask &task);

    // Every readable task, newest created first.
    QCoro::Task<QList<DownloadTask>> all();

    // Deletes the task's row after every earlier write; an unknown id deletes nothing.
    QCoro::Task<> remove(QString id);

    // Returns once every write issued before it has reached the database.
    QCoro::Task<> flush();

    QString databasePath() const { return m_databasePath; }

    static constexpr int schemaVersion = 4;

private:
    TaskStore(QString databasePath);

    QString m_databasePath;
    QThread *m_thread = nullptr;
    TaskStoreWorker *m_worker = nullptr;
};
