#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The commands a task card offers: its run button, its menu and its archive button. The card
// hands one with the task's id to TaskListModel::run.
namespace TaskCommands {
Q_NAMESPACE
// QML names the commands TaskCommand.Pause ...
QML_NAMED_ELEMENT(TaskCommand)

enum class TaskCommand {
    Pause,
    Resume,
    OpenFolder,
    Files,
    Remove,
    Cancel,
    Restart,
    OpenArchive,
};
Q_ENUM_NS(TaskCommand)

} // namespace TaskCommands

using TaskCommands::TaskCommand;
