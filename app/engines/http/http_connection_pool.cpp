#include "http_connection_pool.h"

#include <utility>

namespace {

// Qt keeps one set of connections per scheme, host and port within a manager.
QString serverOf(const QUrl &url)
{
    const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
    return url.scheme().toLower() + QLatin1String("://") + url.host().toLower() + QLatin1Char(':') +
           QString::number(url.port(https ? 443 : 80));
}

} // namespace

HttpConnectionPool::~HttpConnectionPool()
{
    // Managers go first, while every lane's counters still exist for the replies they delete.
    for (const auto &lane : m_lanes)
        lane->manager.reset();
}

QNetworkReply *HttpConnectionPool::get(const QNetworkRequest &request, const std::optional<QSslConfiguration> &tls)
{
    const QString server = serverOf(request.url());
    Lane &lane = laneFor(server, tls);
    QNetworkReply *reply = lane.manager->get(request);
    ++lane.busy[server];
    // The slot is free again once the reply has finished (also by abort) or is gone, whichever
    // comes first; Qt has then handed its connection back.
    auto released = std::make_shared<bool>(false);
    const auto release = [lane = &lane, server, released] {
        if (std::exchange(*released, true))
            return;
        if (--lane->busy[server] == 0)
            lane->busy.remove(server);
    };
    QObject::connect(reply, &QNetworkReply::finished, lane.manager.get(), release);
    QObject::connect(reply, &QObject::destroyed, lane.manager.get(), release);
    return reply;
}

int HttpConnectionPool::busyCount() const
{
    int count = 0;
    for (const auto &lane : m_lanes) {
        for (const int busy : lane->busy)
            count += busy;
    }
    return count;
}

HttpConnectionPool::Lane &HttpConnectionPool::laneFor(const QString &server, const std::optional<QSslConfiguration> &tls)
{
    // The first lane with room: the earliest lanes hold the connections that are open already.
    for (const auto &lane : m_lanes) {
        if (lane->tls == tls && lane->busy.value(server) < connectionsPerLane)
            return *lane;
    }
    auto lane = std::make_unique<Lane>();
    lane->tls = tls;
    lane->manager = std::make_unique<QNetworkAccessManager>();
    // Redirects are followed by the caller, hop by hop, so that each hop is checked first.
    lane->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_lanes.push_back(std::move(lane));
    return *m_lanes.back();
}
