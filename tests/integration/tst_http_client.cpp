#include "coro_test.h"
#include "fault_replies.h"
#include "fault_server.h"
#include "http_client.h"
#include "loopback_servers.h"
#include "patterned_data.h"
#include "run_outcome.h"

#include <QElapsedTimer>
#include <QtTest>

#include <memory>

using namespace std::chrono_literals;

namespace {

const ServedResource resource{patternedBytes(0, 20000), "\"v1\"", {}};

// How one response ended: its whole body, or the failure; and when, on the test's clock.
struct Received
{
    QByteArray body;
    RunOutcome outcome;
    qint64 endedAtMs = 0;
};

QCoro::Task<Received> receive(HttpResponse &response, const QElapsedTimer &clock)
{
    Received received;
    try {
        QCoro::Task<> heading = response.headers();
        co_await heading;
        QCoro::Task<QByteArray> reading = readLimitedBody(response, 1 << 20, QStringLiteral("too large"));
        received.body = co_await reading;
    } catch (...) {
        received.outcome = outcomeOf(std::current_exception());
    }
    received.endedAtMs = clock.elapsed();
    co_return received;
}

// The body trickles in over about two seconds.
FaultHandler slowly()
{
    return serveThen(resource, [](FaultReply &reply) {
        reply.paceBytes = 500;
        reply.paceInterval = 50ms;
    });
}

} // namespace

// A client is one run's handle on the connections its engine keeps: clients of one engine
// share connections, yet each owns its replies and cookies. Against our fault server over
// HTTP and HTTPS.
class HttpClientTest : public QObject
{
    Q_OBJECT

private:
    HttpClientSettings settings() const { return m_servers.clientSettings(5s); }

    LoopbackServers m_servers;
    QElapsedTimer m_clock;

private slots:
    void initTestCase();
    void init();

    void sequentialClientsShareOneConnection_data();
    void sequentialClientsShareOneConnection();
    void closingOneClientAbortsOnlyItsReplies_data();
    void closingOneClientAbortsOnlyItsReplies();
    void closedClientSendsNothing_data();
    void closedClientSendsNothing();
    void cookiesStayWithTheirClient_data();
    void cookiesStayWithTheirClient();
    void timeoutsAreKeptPerRequest();
};

void HttpClientTest::initTestCase()
{
    QVERIFY2(m_servers.start(), qPrintable(m_servers.errorString()));
    for (FaultServer *server : m_servers.all()) {
        server->on(QStringLiteral("/file"), serve(resource));
        server->on(QStringLiteral("/slow"), slowly());
        server->on(QStringLiteral("/hop"), redirectingTo(*server, QStringLiteral("/file")));
        server->on(QStringLiteral("/login"), [](const RecordedRequest &) {
            FaultReply reply = statusOnly(200);
            reply.setHeader("Set-Cookie", "session=abc; Path=/");
            return reply;
        });
        server->on(QStringLiteral("/login-and-hop"), [server](const RecordedRequest &) {
            FaultReply reply = redirectTo(server->url(QStringLiteral("/file")));
            reply.setHeader("Set-Cookie", "session=abc; Path=/");
            return reply;
        });
    }
}

void HttpClientTest::init()
{
    for (FaultServer *server : m_servers.all())
        server->clearRequests();
    m_clock.start();
}

void HttpClientTest::sequentialClientsShareOneConnection_data()
{
    QTest::addColumn<bool>("tls");
    QTest::newRow("http") << false;
    QTest::newRow("https") << true;
}

void HttpClientTest::sequentialClientsShareOneConnection()
{
    QFETCH(bool, tls);
    FaultServer &server = m_servers.server(tls);
    const int connectionsBefore = server.connectionCount();
    const HttpClientSettings settings = this->settings();

    // As runs of one engine do: each its own client, one after the other.
    for (int run = 0; run < 3; ++run) {
        HttpClient client(settings);
        const auto response = client.get(server.url(QStringLiteral("/file")));
        const Received received = await(receive(*response, m_clock));
        QCOMPARE(received.outcome.kind, QString());
        QCOMPARE(received.body, resource.body);
    }
    QCOMPARE(server.requestsFor(QStringLiteral("/file")).size(), 3);
    QCOMPARE(server.connectionCount() - connectionsBefore, 1);
    QCOMPARE(settings.pool->busyCount(), 0);
}

void HttpClientTest::closingOneClientAbortsOnlyItsReplies_data()
{
    sequentialClientsShareOneConnection_data();
}

void HttpClientTest::closingOneClientAbortsOnlyItsReplies()
{
    QFETCH(bool, tls);
    FaultServer &server = m_servers.server(tls);
    const HttpClientSettings settings = this->settings();
    HttpClient closed(settings);
    HttpClient other(settings);

    const auto closedResponse = closed.get(server.url(QStringLiteral("/slow")));
    const auto otherResponse = other.get(server.url(QStringLiteral("/slow")));
    QCoro::Task<Received> closedReceiving = receive(*closedResponse, m_clock);
    QCoro::Task<Received> otherReceiving = receive(*otherResponse, m_clock);
    QTRY_COMPARE(server.requestsFor(QStringLiteral("/slow")).size(), 2);
    closed.close();

    const Received cut = await(std::move(closedReceiving));
    QCOMPARE(cut.outcome.kind, QStringLiteral("network"));
    const Received whole = await(std::move(otherReceiving));
    QCOMPARE(whole.outcome.kind, QString());
    QCOMPARE(whole.body, resource.body);
    // The other reply went on: it was neither broken nor sent again.
    QCOMPARE(server.requestsFor(QStringLiteral("/slow")).size(), 2);
}

void HttpClientTest::closedClientSendsNothing_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("midRedirect");
    for (const bool tls : {false, true}) {
        const char *scheme = tls ? " (https)" : " (http)";
        QTest::newRow(qPrintable(QStringLiteral("request after closing%1").arg(scheme))) << tls << false;
        // The redirect has arrived, the hop is still to be taken when the client closes.
        QTest::newRow(qPrintable(QStringLiteral("redirect hop after closing%1").arg(scheme))) << tls << true;
    }
}

void HttpClientTest::closedClientSendsNothing()
{
    QFETCH(bool, tls);
    QFETCH(bool, midRedirect);
    FaultServer &server = m_servers.server(tls);
    HttpClient client(settings());

    std::unique_ptr<HttpResponse> response;
    if (midRedirect) {
        response = client.get(server.url(QStringLiteral("/hop")));
        QTRY_COMPARE(response->status(), 302);
        client.close();
    } else {
        client.close();
        response = client.get(server.url(QStringLiteral("/file")));
    }
    const Received received = await(receive(*response, m_clock));

    QCOMPARE(received.outcome.kind, QStringLiteral("network"));
    QVERIFY(server.requestsFor(QStringLiteral("/file")).isEmpty());
}

void HttpClientTest::cookiesStayWithTheirClient_data()
{
    QTest::addColumn<QString>("firstPath");
    QTest::newRow("set by an answer, sent with the next request") << "/login";
    QTest::newRow("set by a redirect, sent with its hop") << "/login-and-hop";
}

void HttpClientTest::cookiesStayWithTheirClient()
{
    QFETCH(QString, firstPath);
    FaultServer &server = m_servers.plain();
    const HttpClientSettings settings = this->settings();
    HttpClient client(settings);
    HttpClient otherRun(settings);

    const auto first = client.get(server.url(firstPath));
    QCOMPARE(await(receive(*first, m_clock)).outcome.kind, QString());
    const auto again = client.get(server.url(QStringLiteral("/file")));
    QCOMPARE(await(receive(*again, m_clock)).outcome.kind, QString());
    const auto elsewhere = otherRun.get(server.url(QStringLiteral("/file")));
    QCOMPARE(await(receive(*elsewhere, m_clock)).outcome.kind, QString());

    // The client's own requests carry its cookie; another run on the same connections never
    // sees it.
    const QList<RecordedRequest> requests = server.requestsFor(QStringLiteral("/file"));
    QCOMPARE(requests.size(), firstPath == QLatin1String("/login") ? 2 : 3);
    for (qsizetype i = 0; i + 1 < requests.size(); ++i)
        QCOMPARE(requests[i].header("Cookie").value_or("<absent>"), QByteArray("session=abc"));
    QCOMPARE(requests.last().header("Cookie").value_or("<absent>"), QByteArray("<absent>"));
}

void HttpClientTest::timeoutsAreKeptPerRequest()
{
    FaultServer &server = m_servers.plain();
    server.on(QStringLiteral("/stall"), serveThen(resource, [](FaultReply &reply) {
                  reply.deliver = 100;
                  reply.ending = FaultReply::Ending::stall;
              }));
    // One set of connections, two timeouts, as the Metalink mirror test has next to the
    // transfers of its engine.
    HttpClientSettings patient = m_servers.clientSettings(3s);
    HttpClientSettings hasty = patient;
    hasty.timeout = 300ms;
    HttpClient hastyClient(hasty);
    HttpClient patientClient(patient);

    const auto hastyResponse = hastyClient.get(server.url(QStringLiteral("/stall")));
    const auto patientResponse = patientClient.get(server.url(QStringLiteral("/stall")));
    QCoro::Task<Received> hastyReceiving = receive(*hastyResponse, m_clock);
    QCoro::Task<Received> patientReceiving = receive(*patientResponse, m_clock);
    const Received hastyEnd = await(std::move(hastyReceiving));
    const Received patientEnd = await(std::move(patientReceiving));

    QCOMPARE(hastyEnd.outcome.kind, QStringLiteral("network"));
    QCOMPARE(patientEnd.outcome.kind, QStringLiteral("network"));
    // Qt's coarse timers may fire up to 5% early.
    QVERIFY2(hastyEnd.endedAtMs >= 270, qPrintable(QString::number(hastyEnd.endedAtMs)));
    QVERIFY2(patientEnd.endedAtMs >= 2700, qPrintable(QString::number(patientEnd.endedAtMs)));
    QVERIFY(hastyEnd.endedAtMs < patientEnd.endedAtMs);
}

QTEST_GUILESS_MAIN(HttpClientTest)
#include "tst_http_client.moc"
