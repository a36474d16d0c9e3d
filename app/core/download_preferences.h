#pragma once

#include <QCoroTask>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QString>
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

    // Reads the file (migrating the older language file on a first start), settles the
    // device identifier and rewrites the file when it had to be created or repaired.
    QCoro::Task<> load();

    QCoro::Task<> set(QString key, QVariant value);

    // Validates, merges, waits for the write, then notifies. Throws AccountFailure
    // "syncInvalid" without changing anything when the entries are invalid.
    QCoro::Task<> apply(PreferenceEntries entries);

    // Queues one write of the current state; writes run one at a time in queue order.
    QFuture<void> persist();

    // The folder the "directory" preference stands for, or none.
    QCoro::Task<std::optional<QString>> logicalDirectory();

    QVariant value(const QString &key) const;
    PreferenceEntries preferences() const { return m_preferences; }
    QString deviceId() const { return m_deviceId; }
    QString file() const { return m_file; }

    static const QStringList &keys();
    static PreferenceEntries defaults();

signals:
    void changed();

private:
    void merge(const PreferenceEntries &entries);
    QByteArray encode() const;

    QString m_file;
    PreferenceEntries m_preferences;
    QString m_deviceId;
    QFuture<void> m_writeChain;
};
