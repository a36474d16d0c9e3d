#pragma once

#include <QStringList>

// The program's arguments without the program itself, each read as strict UTF-8. An argument
// that is not valid UTF-8 becomes the empty text (the relay and the application refuse it),
// so no argument is ever passed on altered.
QStringList readCommandLineUtf8(int argc, const char *const *argv);
