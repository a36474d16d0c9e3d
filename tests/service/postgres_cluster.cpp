#include "postgres_cluster.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>

#include <unistd.h>

namespace {

const QString binaries = QStringLiteral("/usr/lib/postgresql/15/bin/");
const QString superUser = QStringLiteral("veltridge");

quint16 freeLoopbackPort()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

} // namespace

PostgresCluster::~PostgresCluster()
{
    if (m_running)
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_folder.filePath(QStringLiteral("data")),
                                       QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("-w"),
                                       QStringLiteral("stop")});
}

bool PostgresCluster::run(const QString &program, const QStringList &arguments, QByteArray *output)
{
    QProcess process;
    QStringList command{binaries + program};
    command += arguments;
    if (::geteuid() == 0)
        command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + command;
    process.setWorkingDirectory(m_folder.path());
    process.start(command.takeFirst(), command);
    if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_error = QStringLiteral("%1 failed: %2 %3").arg(program, QString::fromLocal8Bit(process.readAllStandardError()),
                                                          process.errorString());
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput();
    return true;
}

bool PostgresCluster::start()
{
    if (!QFileInfo::exists(binaries + QStringLiteral("initdb"))) {
        m_error = QStringLiteral("PostgreSQL 15 is not installed (scripts/setup-deps test)");
        return false;
    }
    if (!m_folder.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    // The server's user must own its folder and be able to reach it.
    QFile::setPermissions(m_folder.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                               | QFileDevice::ExeGroup | QFileDevice::ExeOther);
    if (::geteuid() == 0
        && QProcess::execute(QStringLiteral("chown"), {QStringLiteral("postgres"), m_folder.path()}) != 0) {
        m_error = QStringLiteral("chown to postgres failed");
        return false;
    }
    if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), m_folder.filePath(QStringLiteral("data")), QStringLiteral("-A"),
                                        QStringLiteral("trust"), QStringLiteral("-U"), superUser, QStringLiteral("--no-sync")}))
        return false;
    // Another program may take the port between our look and the server's bind: try a few.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (startOn(freeLoopbackPort()))
            return true;
    }
    return false;
}

bool PostgresCluster::startOn(quint16 port)
{
    if (port == 0)
        return false;
    const QString options = QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c fsync=off").arg(port).arg(m_folder.path());
    if (!run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_folder.filePath(QStringLiteral("data")), QStringLiteral("-o"),
                                        options, QStringLiteral("-l"), m_folder.filePath(QStringLiteral("log")),
                                        QStringLiteral("-w"), QStringLiteral("start")}))
        return false;
    m_port = port;
    m_running = true;
    return true;
}

bool PostgresCluster::createDatabase(const QString &name)
{
    return run(QStringLiteral("createdb"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                            QString::number(m_port), QStringLiteral("-U"), superUser, name});
}

QString PostgresCluster::url(const QString &database) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3").arg(superUser).arg(m_port).arg(database);
}

QByteArray PostgresCluster::dump(const QString &database)
{
    QByteArray output;
    run(QStringLiteral("pg_dump"), {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                                    QString::number(m_port), QStringLiteral("-U"), superUser, database},
        &output);
    return output;
}
