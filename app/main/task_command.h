#pragma once

#include <QObject>

// The commands a task card offers: its run button, its menu and its archive button. The card
// hands one with the task's id to TaskListModel::run.
namespace TaskCommands {
Q_NAMESPACE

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

// Makes the commands known to QML as TaskCommand.Pause ... under "import Veltridge". Once per
// process; later calls do nothing.
void registerQmlType();

} // namespace TaskCommands

using TaskCommands::TaskCommand;
