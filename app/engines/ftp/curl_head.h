#pragma once

#include <QByteArrayView>

#include <optional>

// What curl prints for "--head --remote-time" on an FTP link: the server's answers to SIZE and
// MDTM as "Content-Length" and "Last-Modified" lines. A line is missing when the server did
// not answer that command (curl goes on without it).
struct CurlHead
{
    std::optional<qint64> size;
    std::optional<qint64> modified; // seconds since the epoch

    static CurlHead parse(QByteArrayView output);
};
