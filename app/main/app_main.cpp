#include "app_main.h"

#include "method_channel.h"

#include <QQmlApplicationEngine>
#include <QQuickWindow>

// Interim start-up: loads the main window only. Replaced by the full wiring.
QCoro::Task<QQuickWindow *> appMain(QStringList arguments, MethodChannel &browserHandoff)
{
    Q_UNUSED(arguments);
    Q_UNUSED(browserHandoff);
    auto *engine = new QQmlApplicationEngine(qApp);
    engine->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine->rootObjects().isEmpty())
        throw std::runtime_error("the main window could not be created");
    co_return qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
}
