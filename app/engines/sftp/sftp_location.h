#pragma once

#include <QString>

// What an sftp:// link names: whom to sign in as, where, and which file.
struct SftpLocation
{
    QString host; // as the URL parser gives it (lower case for names)
    int port = 22;
    QString userName; // percent-decoded
    QString path;     // percent-decoded, as requested

    // The known-hosts key: host, a colon, the port in decimal.
    QString hostKey() const { return host + QLatin1Char(':') + QString::number(port); }

    // Throws FormatError for a link that is not sftp://user@host/path, or that carries a
    // password.
    static SftpLocation parse(const QString &source);
};
