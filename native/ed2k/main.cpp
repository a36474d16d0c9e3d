// ed2k_agent LINK STAGING STATE [loopback-qa-peer]: downloads the one file of an ED2K file link
// into STAGING for the ED2K engine, keeping the client's state in STATE. Progress on standard
// output once a second; "PAUSE" on standard input, SIGINT or SIGTERM stop it with the state
// saved; the finished file is checked (size and ED2K hash) before "HASH_OK" and "COMPLETE".
#include "agent_run.h"
#include "ed2k_agent_protocol.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

// Standard error carries the worker's own lines, which the engine shows as a failed task's
// message: Qt's internal warnings go there only in the test mode with its debug log.
void qtMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || !qEnvironmentVariableIsEmpty("QA_ED2K_DHT_NODE"))
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4 || argc > 5) {
        std::fputs("usage: ed2k_agent LINK STAGING STATE [loopback-qa-peer]\n", stderr);
        return WorkerLinesProtocol::exitUsage;
    }
    qInstallMessageHandler(qtMessages);
    QCoreApplication app(argc, argv);
    ed2kagent::Arguments arguments{QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]),
                                   QString::fromLocal8Bit(argv[3]), std::nullopt};
    if (argc == 5)
        arguments.qaPeer = QString::fromLocal8Bit(argv[4]);
    ed2kagent::Run run(std::move(arguments));
    return QCoro::waitFor(run.exec());
}
