#pragma once

#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>
#include <vector>

// How large the bodies of a client's responses are expected to be. Qt reads the response
// headers of a plain HTTP connection one byte per system call unless the connection is
// buffered, and a buffered connection costs an extra copy of every body byte: small bodies
// are best read from buffered connections, large ones from unbuffered ones. (HTTPS
// connections are always buffered; the choice changes nothing for them.)
enum class HttpBodies {
    // Probes, playlists, descriptors, files of up to a few dozen megabytes.
    small,
    // A file or segment of many megabytes.
    large,
};

// The connections of one engine kind, kept alive between requests so that the next request to
// the same server reuses an open one. The connections live in network access managers
// ("lanes") on the event loop, created on demand.
//
// Why several: a manager opens at most six HTTP/1.1 connections to one server (scheme, host
// and port) and queues every further request; a queued request receives nothing, so its
// transfer timeout runs out while it waits. Each request is therefore sent on the first lane
// that has a connection to spare for its server, and holds that slot until its reply has
// finished or is gone. No request ever waits in a queue.
//
// Each lane also serves one TLS configuration only, so a connection opened under one trust
// setting is never reused by a request made under another; and plain HTTP lanes are buffered
// for small bodies or not for large ones.
class HttpConnectionPool
{
public:
    // Qt 6.4's fixed number of HTTP/1.1 connections per server in one manager.
    static constexpr int connectionsPerLane = 6;

    HttpConnectionPool() = default;
    HttpConnectionPool(const HttpConnectionPool &) = delete;
    HttpConnectionPool &operator=(const HttpConnectionPool &) = delete;
    ~HttpConnectionPool();

    // Sends the GET on a lane with room for it. The reply belongs to that lane's manager;
    // whoever sends it deletes it when done with it.
    QNetworkReply *get(const QNetworkRequest &request, const std::optional<QSslConfiguration> &tls, HttpBodies bodies);

    // Lanes made so far, and replies that hold a slot now.
    int laneCount() const { return int(m_lanes.size()); }
    int busyCount() const;

private:
    struct Lane
    {
        std::optional<QSslConfiguration> tls;
        bool buffered = false;
        // Replies in progress per server. Declared before the manager, so it still exists
        // while the manager deletes its replies.
        QHash<QString, int> busy;
        std::unique_ptr<QNetworkAccessManager> manager;
    };

    Lane &laneFor(const QString &server, const std::optional<QSslConfiguration> &tls, bool buffered);

    std::vector<std::unique_ptr<Lane>> m_lanes;
};
