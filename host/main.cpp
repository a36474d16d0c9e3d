// veltridge_download: the desktop program. One copy runs per user; a copy started while it
// runs hands its argument over to it and exits (see session_start.h).

#include "account_vault.h"
#include "account_vault_handler.h"
#include "app_main.h"
#include "command_line.h"
#include "first_frame_report.h"
#include "handoff_queue.h"
#include "ipc/method_channel.h"
#include "relay_server.h"
#include "session_start.h"
#include "window_raise.h"

#include <QGuiApplication>
#include <QPointer>
#include <QQuickWindow>

#include <cstdio>
#include <variant>

namespace {

// Runs the application's start-up and keeps its window for the relay; a start-up that fails
// ends the process with exit code 1.
QCoro::Task<> startApplication(QStringList arguments, HostChannels channels, std::unique_ptr<RunningApp> &running,
                               QPointer<QQuickWindow> &window)
{
    try {
        QCoro::Task<std::unique_ptr<RunningApp>> start = appMain(std::move(arguments), channels);
        running = co_await start;
        QQuickWindow *created = running->window();
        if (!created)
            throw std::runtime_error("the application made no window");
        window = created;
        if (FirstFrameReport::requested())
            FirstFrameReport::quitAfterFirstFrame(*created);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "VELTRIDGE Download cannot start: %s\n", failure.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const QStringList arguments = readCommandLineUtf8(argc, argv);
    std::variant<FirstCopy, int> session = startSession(arguments);
    if (const int *exitCode = std::get_if<int>(&session))
        return *exitCode;
    const FirstCopy &firstCopy = std::get<FirstCopy>(session);

    // The channels and the queue outlive the application object: the application's own
    // objects, deleted with it, may still remove their handlers from a channel, and an account
    // operation still under way may still reach the vault.
    MethodChannel channel(MethodChannel::browserHandoffName);
    HandoffQueue queue(channel.host());
    MethodChannel vaultChannel(DeviceAccountVault::channelName);
    AccountVaultHandler().install(vaultChannel.host());
    QGuiApplication application(argc, argv);
    // Ended before the application object, and before the relay that raises its window.
    std::unique_ptr<RunningApp> running;
    QPointer<QQuickWindow> window;
    RelayServer relay({
        [&queue](const QString &path) { return queue.offer(path); },
        [&window] {
            if (window)
                bringToFront(*window);
        },
    });
    // Listening before the application starts: paths relayed meanwhile wait in the queue.
    if (!relay.listen(firstCopy.folder)) {
        std::fprintf(stderr, "VELTRIDGE Download cannot start: the relay socket cannot be opened: %s\n",
                     qPrintable(relay.errorString()));
        return 1;
    }
    // Started from the running loop, so that a failure can end it.
    QMetaObject::invokeMethod(
        &application, [&] { startApplication(arguments, HostChannels{channel, vaultChannel}, running, window); },
        Qt::QueuedConnection);
    const int exitCode = application.exec();
    // Ending: no more handoffs are taken, since none could be delivered now; a second start
    // waits for the session lock, which goes only once the application has paused its
    // downloads and stored everything.
    relay.close();
    running.reset();
    return exitCode;
}
