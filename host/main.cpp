#include "app_main.h"
#include "method_channel.h"

#include <QGuiApplication>
#include <QQuickWindow>

#include <cstdio>

namespace {

QCoro::Task<> start(QStringList arguments, MethodChannel &channel)
{
    try {
        QCoro::Task<QQuickWindow *> app = appMain(std::move(arguments), channel);
        co_await app;
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "%s\n", failure.what());
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication application(argc, argv);
    MethodChannel channel(MethodChannel::browserHandoffName);
    QStringList arguments = application.arguments().mid(1);
    start(arguments, channel);
    return application.exec();
}
