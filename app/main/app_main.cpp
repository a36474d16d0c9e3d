#include "app_main.h"

#include "download_app.h"
#include "download_controller.h"
#include "download_preferences.h"
#include "localisation.h"
#include "method_channel.h"
#include "platform.h"
#include "task_store.h"

#include <QDir>
#include <QGuiApplication>
#include <QIcon>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace {

// The objects start-up makes, once each. They live until the application object goes away
// and are destroyed in the reverse order of their making, each before what it uses.
struct Services : QObject
{
    std::unique_ptr<TaskStore> store;
    std::unique_ptr<DownloadController> controller;
    std::unique_ptr<DownloadPreferences> prefs;
    std::unique_ptr<DownloadApp> app;
    std::unique_ptr<QQmlApplicationEngine> engine; // the window; goes first
};

// Until light sync carries preference changes to the controller, the window does it: a new
// concurrency limit applies at once.
void followConcurrencyLimit(DownloadPreferences &prefs, DownloadController &controller)
{
    QObject::connect(&prefs, &DownloadPreferences::changed, &controller, [&prefs, &controller] {
        if (controller.maxConcurrent() == prefs.maxConcurrent())
            return;
        controller.setMaxConcurrent(prefs.maxConcurrent());
        controller.pump();
    });
}

QQuickWindow *showMainWindow(Services &services, const QStringList &arguments, MethodChannel &browserHandoff)
{
    DownloadApp &app = *services.app;
    QQuickStyle::setStyle(QStringLiteral("Material"));
    services.engine = std::make_unique<QQmlApplicationEngine>();
    QQmlApplicationEngine *engine = services.engine.get();
    app.localisation().attachEngine(engine);
    engine->setInitialProperties({{QStringLiteral("app"), QVariant::fromValue<QObject *>(&app)}});
    engine->load(QUrl(QStringLiteral("qrc:/qml/Main.qml")));
    if (engine->rootObjects().isEmpty())
        throw std::runtime_error("the main window could not be created");
    auto *window = qobject_cast<QQuickWindow *>(engine->rootObjects().constFirst());
    window->setIcon(QIcon(QStringLiteral(":/icons/app.svg")));
    app.init(arguments, &browserHandoff);
    QObject::connect(window, &QQuickWindow::frameSwapped, &app, &DownloadApp::firstFrameShown,
                     Qt::QueuedConnection);
    window->show();
    return window;
}

} // namespace

QCoro::Task<QQuickWindow *> appMain(QStringList arguments, MethodChannel &browserHandoff)
{
    const QString supportFolder = Platform::appSupportFolder();

    auto *services = new Services;
    services->setParent(qApp);

    QCoro::Task<std::unique_ptr<TaskStore>> opening = TaskStore::open(supportFolder);
    services->store = co_await opening;

    services->controller = std::make_unique<DownloadController>(*services->store);
    DownloadController &controller = *services->controller;
    QCoro::Task<> loading = controller.load();
    co_await loading;

    const QString prefsFile = QDir(supportFolder).filePath(QStringLiteral("download-preferences-v1.json"));
    services->prefs = std::make_unique<DownloadPreferences>(prefsFile);
    DownloadPreferences &prefs = *services->prefs;
    QCoro::Task<> prefsLoading = prefs.load();
    co_await prefsLoading;

    controller.setMaxConcurrent(prefs.maxConcurrent());
    followConcurrencyLimit(prefs, controller);

    services->app = std::make_unique<DownloadApp>(controller, prefs, supportFolder);
    co_return showMainWindow(*services, arguments, browserHandoff);
}
