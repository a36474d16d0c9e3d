#pragma once

#include "service_store.h"

#include <QString>
#include <QTextStream>

// The administrator's commands on the database. The password never comes from the command line:
// from the terminal without echo, or as the first line of standard input when that is no terminal.
namespace AdminCommands {

// add-user NAME EMAIL: returns the process exit code; messages go to `err`.
int addUser(ServiceStore &store, const QString &name, const QString &email, QTextStream &err);

// enable-totp NAME: gives the user a new secret and prints the otpauth URI on `out`.
int enableTotp(ServiceStore &store, const QString &name, QTextStream &out, QTextStream &err);

// Reads a password: without echo from a terminal, else one line of standard input.
QString readPassword(QTextStream &err);

} // namespace AdminCommands
