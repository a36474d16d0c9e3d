#pragma once

#include <QCoroTask>
#include <QStringList>

class MethodChannel;
class QQuickWindow;

// Wires the application together inside a running QGuiApplication: task store, controller,
// loaded tasks, preferences, concurrency limit, then the main window. The objects it makes
// live until the process ends. Returns the main window once it exists; throws (and shows no
// window) when the store or the preferences cannot be opened.
//
// `arguments` are the host's command-line arguments (without the program); exactly one is
// taken as a browser handoff file. `browserHandoff` is the channel whose host end the host
// serves.
QCoro::Task<QQuickWindow *> appMain(QStringList arguments, MethodChannel &browserHandoff);
