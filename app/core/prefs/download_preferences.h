#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QThreadPool>
#include <QVariant>

#include <optional>
#include <utility>

// An ordered list of preference entries. Order matters: validation walks it in order and the
// file lists the keys in a fixed order.
using PreferenceEntries = QList<std::pair<QString, QVariant>>;

// The user's six preferences and this installation's device identifier, kept in one JSON
// file written through a ".pending" sibling and a rename. Emits changed() after each
// change has been written.
class DownloadPreferences : public QObject
{
    Q_OBJECT

public:
    explicit DownloadPreferences(QString file, QObject *parent = nullptr);
    // Waits for queued writes, so the last change reaches the disk.
    ~DownloadPreferences() override;

    // Reads the file (migrating the older language file on a first start), settles the
    // device identifier and rewrites the file when it had to be created or repaired.
    // Throws FileSystemError when that rewrite fails.
    QCoro::Task<> load();

    // Reads the file when it is there and valid, keeping the defaults otherwise; never
    // writes, migrates or creates anything. For programs that only follow the window's
    // preferences.
    void read();

    QCoro::Task<> set(QString key, QVariant value);

    // Validates, merges, waits for the write, then notifies. Throws AccountFailure
    // "syncInvalid" without changing anything when the entries are invalid, and the
    // write's FileSystemError (the change stays in memory, nothing is announced).
    QCoro::Task<> apply(PreferenceEntries entries);

    // Queues one write of the current state; writes run one at a time in queue order on a
    // thread of their own, so the event loop never waits for the disk.
    QFuture<void> persist();

    // The folder the "directory" preference stands for, or none. Neither created nor
    // checked.
    QCoro::Task<std::optional<QString>> logicalDirectory();

    // The language a first start shows when neither the preferences file nor the older
    // language file exists (the system's language, when it is one of the eight); without
    // one the default stays. Set before load.
    void setFirstStartLanguage(std::optional<QString> code) { m_firstStartLanguage = std::move(code); }

    QVariant value(const QString &key) const;
    int maxConcurrent() const { return value(QStringLiteral("max_concurrent")).toInt(); }
    PreferenceEntries preferences() const { return m_preferences; }
    QString deviceId() const { return m_deviceId; }
    QString file() const { return m_file; }

    static const QStringList &keys();
    static PreferenceEntries defaults();
    // The language codes; a code's position is its language index.
    static const QStringList &languages();

    static constexpr int lowestConcurrency = 1;
    static constexpr int highestConcurrency = 8;

signals:
    void changed();

private:
    bool _readFile();
    void _migrateLanguage();
    void _merge(const PreferenceEntries &entries);
    QByteArray _encode() const;

    QString m_file;
    PreferenceEntries m_preferences;
    QString m_deviceId;
    std::optional<QString> m_firstStartLanguage;
    QThreadPool m_writer;
    QFuture<void> m_writeChain;
};
