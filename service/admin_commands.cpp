/*
 * Implements the administrator's add-user and enable-totp commands against the store. They return
 * 2 for unusable input, 1 when hashing, secret generation or the store fails, and 0 on success.
 * Passwords come from standard input, with echo turned off when it is a terminal.
 */
#include "admin_commands.h"

#include "password_hash.h"
#include "totp.h"

#include <QRegularExpression>

#include <cstdio>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace AdminCommands {

namespace {

std::string readLine()
{
    std::string line;
    std::getline(std::cin, line);
    // Drops a trailing carriage return so that input with CRLF line endings gives the same text as
    // typed input.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return line;
}

bool validName(const QString &name)
{
    // The client shows 1 to 80 characters; the name also appears in the otpauth URI's label.
    return !name.isEmpty() && name.size() <= 80 && !name.contains(QLatin1Char(':'))
        && name.trimmed() == name;
}

} // namespace

QString readPassword(QTextStream &err)
{
    // When input is not a terminal, its first line is the password, with no prompt.
    if (!::isatty(STDIN_FILENO))
        return QString::fromStdString(readLine());
    err << "Password: " << Qt::flush;
    termios saved {};
    ::tcgetattr(STDIN_FILENO, &saved);
    termios silent = saved;
    // Only echo is turned off, so the line still ends when Enter is pressed.
    silent.c_lflag &= ~tcflag_t(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &silent);
    const std::string line = readLine();
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // Ends the prompt line, since the Enter key was not echoed.
    err << "\n" << Qt::flush;
    return QString::fromStdString(line);
}

int addUser(ServiceStore &store, const QString &name, const QString &email, QTextStream &err)
{
    if (!validName(name)) {
        err << "add-user: the name must be 1 to 80 characters, without a colon or surrounding spaces\n";
        return 2;
    }
    const QString password = readPassword(err);
    // size() counts UTF-16 code units, not bytes.
    if (password.size() < 8) {
        err << "add-user: the password must have at least 8 characters\n";
        return 2;
    }
    const QByteArray hash = PasswordHash::hash(password);
    // An empty result is how hashing failure shows up.
    if (hash.isEmpty()) {
        err << "add-user: hashing the password failed\n";
        return 1;
    }
    if (!store.addUser(name, email, hash)) {
        err << "add-user: " << store.lastError() << "\n";
        return 1;
    }
    return 0;
}

int enableTotp(ServiceStore &store, const QString &name, QTextStream &out, QTextStream &err)
{
    const QByteArray secret = Totp::newSecret();
    // Either an empty secret or a refused store write gives exit 1, and the message tells which of
    // the two happened.
    if (secret.isEmpty() || !store.setTotpSecret(name, secret)) {
        err << "enable-totp: " << (secret.isEmpty() ? QStringLiteral("no secret") : store.lastError()) << "\n";
        return 1;
    }
    out << Totp::provisioningUri(QStringLiteral("VELTRIDGE"), name, secret) << "\n";
    return 0;
}

} // namespace AdminCommands
