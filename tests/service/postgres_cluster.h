#pragma once

#include <QString>
#include <QTemporaryDir>

// A private PostgreSQL server for one test program: initdb in a temporary folder, started on a
// free loopback port with its socket in that folder, trusting loopback connections. As root the
// tools run as the postgres user (the server refuses root). Stopped and removed on destruction.
class PostgresCluster
{
public:
    PostgresCluster() = default;
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster &) = delete;
    PostgresCluster &operator=(const PostgresCluster &) = delete;

    // False (see errorString()) when the server's programs are missing or it would not start.
    bool start();
    QString errorString() const { return m_error; }

    // Creates an empty database; false on failure.
    bool createDatabase(const QString &name);
    // The URL the account service takes for a database of this cluster.
    QString url(const QString &database) const;
    // The database's contents as SQL text (pg_dump), for looking at what is stored.
    QByteArray dump(const QString &database);

private:
    bool run(const QString &program, const QStringList &arguments, QByteArray *output = nullptr);
    bool startOn(quint16 port);

    QTemporaryDir m_folder;
    quint16 m_port = 0;
    bool m_running = false;
    QString m_error;
};
