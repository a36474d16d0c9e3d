#include "first_frame_report.h"

#include "process_clock.h"

#include <QCoreApplication>
#include <QQuickWindow>

#include <cstdio>

namespace FirstFrameReport {

bool requested()
{
    return qEnvironmentVariable("VELTRIDGE_QUIT_AFTER_FIRST_FRAME") == QLatin1String("1");
}

void quitAfterFirstFrame(QQuickWindow &window)
{
    // frameSwapped may come from the render thread: measure there, quit on the main thread.
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [] {
            std::printf("first-frame-ms %lld\n", static_cast<long long>(millisecondsSinceProcessStart()));
            std::fflush(stdout);
            // exit, not quit: the window may refuse a close request, the benchmark must still end.
            QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::exit(0); },
                                      Qt::QueuedConnection);
        },
        static_cast<Qt::ConnectionType>(Qt::DirectConnection | Qt::SingleShotConnection));
    window.update();
}

} // namespace FirstFrameReport
