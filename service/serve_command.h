#pragma once

#include "service_store.h"

#include <QStringList>
#include <QTextStream>

// serve --listen ADDR:PORT --cert FILE --key FILE: runs the HTTPS service until the process is
// stopped. Prints "listening on ADDR:PORT" once it accepts connections (port 0 picks a free one).
namespace ServeCommand {
int run(ServiceStore &store, const QStringList &arguments, QTextStream &out, QTextStream &err);
}
