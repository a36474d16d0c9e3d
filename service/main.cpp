#include "admin_commands.h"
#include "password_hash.h"
#include "serve_command.h"
#include "service_database.h"
#include "service_store.h"
#include "totp.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

namespace {

const char usage[] =
    "usage: veltridge-account-service --db FILE|postgresql://USER@HOST:PORT/DB COMMAND\n"
    "  add-user NAME EMAIL     the password is read from the terminal or standard input\n"
    "  enable-totp NAME        prints the otpauth URI for an authenticator app\n"
    "  serve --listen ADDR:PORT --cert FILE --key FILE\n";

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 3 || args.at(0) != QLatin1String("--db")) {
        err << usage;
        return 2;
    }
    const QString location = args.at(1);
    const QString command = args.at(2);
    args = args.mid(3);
    if (!PasswordHash::initialise() || !Totp::initialise()) {
        err << "cannot initialise the cryptographic libraries\n";
        return 1;
    }
    QString error;
    QSqlDatabase database = ServiceDatabase::open(location, QStringLiteral("main"), &error);
    if (!database.isOpen() || !ServiceDatabase::createSchema(database, &error)) {
        err << "cannot open the database: " << error << "\n";
        return 1;
    }
    ServiceStore store(database);
    if (command == QLatin1String("add-user") && args.size() == 2)
        return AdminCommands::addUser(store, args.at(0), args.at(1), err);
    if (command == QLatin1String("enable-totp") && args.size() == 1)
        return AdminCommands::enableTotp(store, args.at(0), out, err);
    if (command == QLatin1String("serve"))
        return ServeCommand::run(store, args, out, err);
    err << usage;
    return 2;
}
