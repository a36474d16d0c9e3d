#include "cli_options.h"
#include "cli_session.h"
#include "sync_preview.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QTimer>

#include <cstdio>
#include <malloc.h>

namespace {

QCoro::Task<> runAndQuit(CliSession &session)
{
    const int code = co_await session.run();
    QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    // Body chunks of up to a megabyte come and go all the time; without these the allocator
    // hands each freed chunk back to the kernel and faults the pages in again for the next.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 32 << 20);
    // A console program has no use for the GLib main loop, whose dispatcher writes to its
    // wake-up descriptor for every event posted to a thread; each download posts dozens.
    // Qt's own dispatcher wakes a sleeping loop once per batch. (A user's own setting wins.)
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("net.veltridge"));
    QCoreApplication::setApplicationName(QStringLiteral("veltridge-get"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VELTRIDGE_VERSION));

    // What light sync would send about a task of each link; nothing is downloaded or sent.
    const QStringList arguments = app.arguments().mid(1);
    if (!arguments.isEmpty() && arguments.first() == SyncPreview::option)
        return SyncPreview::run(arguments.mid(1));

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
