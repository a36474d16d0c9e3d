#include "cli_options.h"
#include "cli_session.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>

namespace {

QCoro::Task<> runAndQuit(CliSession &session)
{
    const int code = co_await session.run();
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("net.veltridge"));
    QCoreApplication::setApplicationName(QStringLiteral("veltridge-get"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRIDGE_VERSION));

    CliOptions options;
    try {
        options = parseCliOptions(app.arguments().mid(1));
    } catch (const UsageError &error) {
        std::fprintf(stderr, "veltridge-get: %s\n", qPrintable(error.message()));
        std::fprintf(stderr, "Try 'veltridge-get --help' for more information.\n");
        return CliSession::exitUsage;
    }
    if (options.help) {
        std::printf("%s", qPrintable(cliHelpText()));
        return 0;
    }
    if (options.version) {
        std::printf("veltridge-get %s\n", VELTRIDGE_VERSION);
        return 0;
    }

    CliSession session(std::move(options));
    QTimer::singleShot(0, &app, [&session] { runAndQuit(session); });
    return app.exec();
}
