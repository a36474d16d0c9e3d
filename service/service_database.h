#pragma once

#include <QSqlDatabase>
#include <QString>

// Opens the service's database and makes its tables. The location is a file path (SQLite, in
// WAL mode) or a URL "postgresql://USER[:PASSWORD]@HOST[:PORT]/DATABASE" (through QPSQL).
namespace ServiceDatabase {

// Opens a connection of the given name; on failure the returned database is not open and
// `error` says why.
QSqlDatabase open(const QString &location, const QString &connectionName, QString *error);

// Creates the tables and indexes that are missing. One schema serves both database kinds.
bool createSchema(QSqlDatabase &database, QString *error);

} // namespace ServiceDatabase
