#include "task_command.h"

#include <QQmlEngine>

namespace TaskCommands {

void registerQmlType()
{
    static const int typeId = qmlRegisterUncreatableMetaObject(
        staticMetaObject, "Veltridge", 1, 0, "TaskCommand", QStringLiteral("TaskCommand only names commands"));
    Q_UNUSED(typeId);
}

} // namespace TaskCommands
