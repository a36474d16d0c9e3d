#include "http_connection_pool.h"

#include <QNetworkProxyFactory>

#include <utility>

namespace {

// Makes a manager's plain HTTP connections buffered. Qt opens an unbuffered socket for plain
// HTTP only when no proxy at all is involved; this factory names the proxy "DefaultProxy"
// instead, which leaves each socket to look up its proxy the standard way (the
// application's proxy setting, none unless the program sets one). The connections go where
// they went before; only their reading is buffered.
class SocketChosenProxy : public QNetworkProxyFactory
{
public:
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery &) override
    {
        return {QNetworkProxy(QNetworkProxy::DefaultProxy)};
    }
};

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

QNetworkReply *HttpConnectionPool::get(const QNetworkRequest &request, const std::optional<QSslConfiguration> &tls,
                                       HttpBodies bodies)
{
    const QString server = serverOf(request.url());
    // HTTPS connections are buffered anyway: they share the unbuffered lanes.
    const bool buffered =
        bodies == HttpBodies::small && request.url().scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
    Lane &lane = laneFor(server, tls, buffered);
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

HttpConnectionPool::Lane &HttpConnectionPool::laneFor(const QString &server, const std::optional<QSslConfiguration> &tls,
                                                      bool buffered)
{
    // The first lane with room: the earliest lanes hold the connections that are open already.
    for (const auto &lane : m_lanes) {
        if (lane->tls == tls && lane->buffered == buffered && lane->busy.value(server) < connectionsPerLane)
            return *lane;
    }
    auto lane = std::make_unique<Lane>();
    lane->tls = tls;
    lane->buffered = buffered;
    lane->manager = std::make_unique<QNetworkAccessManager>();
    // Redirects are followed by the caller, hop by hop, so that each hop is checked first.
    lane->manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    if (buffered)
        lane->manager->setProxyFactory(new SocketChosenProxy); // the manager owns it
    m_lanes.push_back(std::move(lane));
    return *m_lanes.back();
}
