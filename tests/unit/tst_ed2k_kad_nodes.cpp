// nodes.dat in its three layouts, damaged lists refused; DHT bootstrap entries validated; node
// lists fetched over HTTP from a small loopback responder, with an error when none is usable.

#include "byte_io.h"
#include "client.h"
#include "kad_nodes.h"

#include "coro_test.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace ed2k;

namespace {

QByteArray contact(quint32 ip, quint16 udp, bool withKey)
{
    ByteWriter out;
    out.hash(Md4Digest{}).u32(ip).u16(udp).u16(4662).u8(8);
    if (withKey)
        out.u32(0x11111111).u32(0x22222222).u8(1);
    return out.take();
}

QByteArray nodesDat(int layout, int count)
{
    ByteWriter out;
    if (layout == 0) {
        out.u32(quint32(count));
    } else if (layout == 3) {
        out.u32(0).u32(3).u32(1).u32(quint32(count));
    } else {
        out.u32(0).u32(quint32(layout)).u32(quint32(count));
    }
    for (int i = 0; i < count; ++i)
        out.bytes(contact(0x01020300 + quint32(i) + 1, quint16(4672 + i), layout == 2));
    return out.take();
}

// Answers every HTTP request with the given status line and body, then closes.
class HttpResponder : public QObject {
public:
    HttpResponder(QByteArray status, QByteArray body) : m_status(std::move(status)), m_body(std::move(body))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.1 " + m_status + "\r\nContent-Length: " + QByteArray::number(m_body.size())
                                  + "\r\nConnection: close\r\n\r\n" + m_body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/nodes.dat").arg(m_server.serverPort()); }

private:
    QByteArray m_status;
    QByteArray m_body;
    QTcpServer m_server;
};

// Answers one request with a body of `total` zero bytes, sent a piece at a time as the client
// reads, and counts what it sent; with or without a Content-Length header.
class EndlessResponder : public QObject {
public:
    EndlessResponder(qint64 total, bool announceLength) : m_total(total), m_announce(announceLength)
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    if (!socket->readAll().contains("\r\n\r\n"))
                        return;
                    const QByteArray length = m_announce ? "Content-Length: " + QByteArray::number(m_total) + "\r\n" : "";
                    socket->write("HTTP/1.1 200 OK\r\n" + length + "Connection: close\r\n\r\n");
                    sendMore(socket);
                });
                connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { sendMore(socket); });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
        m_server.listen(QHostAddress::LocalHost, 0);
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1/nodes.dat").arg(m_server.serverPort()); }
    qint64 sent() const { return m_sent; }

private:
    void sendMore(QTcpSocket *socket)
    {
        // Keeps a little queued, never the whole body: what was sent is what the client took.
        constexpr qint64 piece = 64 * 1024;
        while (m_sent < m_total && socket->bytesToWrite() < 2 * piece && socket->state() == QAbstractSocket::ConnectedState) {
            const qint64 size = std::min(piece, m_total - m_sent);
            socket->write(QByteArray(size, '\0'));
            m_sent += size;
        }
        if (m_sent >= m_total)
            socket->disconnectFromHost();
    }

    qint64 m_total;
    bool m_announce;
    qint64 m_sent = 0;
    QTcpServer m_server;
};

Settings testSettings()
{
    Settings settings;
    settings.userHash.fill(1);
    return settings;
}

} // namespace

class TestEd2kKadNodes : public QObject {
    Q_OBJECT

private slots:
    void layouts_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<int>("contacts");
        QTest::newRow("first layout") << nodesDat(0, 3) << 3;
        QTest::newRow("version 1") << nodesDat(1, 2) << 2;
        QTest::newRow("version 2 with keys") << nodesDat(2, 4) << 4;
        QTest::newRow("bootstrap version 3") << nodesDat(3, 5) << 5;
    }

    void layouts()
    {
        QFETCH(QByteArray, data);
        QFETCH(int, contacts);
        const auto parsed = parseNodesDat(data);
        QVERIFY2(parsed.ok(), qPrintable(parsed.error()));
        QCOMPARE(parsed.value().size(), contacts);
        QCOMPARE(parsed.value().front().address, QHostAddress(QStringLiteral("1.2.3.1")));
        QCOMPARE(parsed.value().front().udpPort, quint16(4672));
        QCOMPARE(parsed.value().back().udpPort, quint16(4672 + contacts - 1));
    }

    void damaged_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("error");
        QTest::newRow("empty") << QByteArray() << "cut short";
        QTest::newRow("count beyond data") << nodesDat(0, 3).chopped(1) << "cut short";
        QTest::newRow("huge count") << QByteArray::fromHex("ffffffff") << "cut short";
        QTest::newRow("unknown version") << QByteArray::fromHex("00000000 09000000 00000000") << "unknown nodes.dat version 9";
        QTest::newRow("no contacts") << nodesDat(2, 0) << "no usable contact";
        QTest::newRow("html page") << QByteArray("<html><body>moved</body></html>") << "cut short";
    }

    void damaged()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, error);
        const auto parsed = parseNodesDat(data);
        QVERIFY(!parsed.ok());
        QVERIFY2(parsed.error().contains(error), qPrintable(parsed.error()));
    }

    void bootstrapNodesAreValidated_data()
    {
        QTest::addColumn<QStringList>("nodes");
        QTest::addColumn<bool>("valid");
        QTest::newRow("ipv4") << QStringList{"127.0.0.1:4672"} << true;
        QTest::newRow("host name and ipv6") << QStringList{"kad.example.org:4672", "[::1]:4672"} << true;
        QTest::newRow("no port") << QStringList{"127.0.0.1"} << false;
        QTest::newRow("port 0") << QStringList{"127.0.0.1:0"} << false;
        QTest::newRow("port too big") << QStringList{"127.0.0.1:70000"} << false;
        QTest::newRow("one bad among good") << QStringList{"127.0.0.1:1", ":5"} << false;
    }

    void bootstrapNodesAreValidated()
    {
        QFETCH(QStringList, nodes);
        QFETCH(bool, valid);
        Client client(testSettings());
        const auto result = client.addDhtBootstrapNodes(nodes);
        QCOMPARE(result.ok(), valid);
        if (!valid)
            QVERIFY(result.error().contains(QStringLiteral("invalid DHT bootstrap node")));
        QCOMPARE(client.dhtStatus(), std::nullopt);
    }

    void nodeListIsFetched()
    {
        HttpResponder good("200 OK", nodesDat(3, 2));
        HttpResponder missing("404 Not Found", "nope");
        Client client(testSettings());
        // One usable list among failing ones is enough.
        const auto result = await(client.loadKadNodeList({missing.url(), good.url()}));
        QVERIFY2(result.ok(), qPrintable(result.error()));
    }

    void oversizedNodeListStopsEarly_data()
    {
        QTest::addColumn<bool>("announceLength");
        QTest::newRow("length announced") << true;
        QTest::newRow("length not announced") << false;
    }

    void oversizedNodeListStopsEarly()
    {
        QFETCH(bool, announceLength);
        constexpr qint64 limit = 8 * 1024 * 1024;
        constexpr qint64 total = 16 * limit;
        EndlessResponder huge(total, announceLength);
        Client client(testSettings());
        const auto result = await(client.loadKadNodeList({huge.url()}));
        QVERIFY(!result.ok());
        QVERIFY2(result.error().contains(huge.url() + QStringLiteral(": larger than %1 bytes").arg(limit)),
                 qPrintable(result.error()));
        // The download ended once past the limit: what was sent is the limit and what the
        // sockets between us hold, far from the whole body.
        QVERIFY2(huge.sent() < limit + 16 * 1024 * 1024, qPrintable(QString::number(huge.sent())));
    }

    void noUsableNodeListIsAnError()
    {
        HttpResponder missing("404 Not Found", "nope");
        HttpResponder garbage("200 OK", "<html></html>");
        Client client(testSettings());
        const auto result = await(client.loadKadNodeList({missing.url(), garbage.url()}));
        QVERIFY(!result.ok());
        QVERIFY2(result.error().startsWith(QStringLiteral("no Kad node list could be loaded")), qPrintable(result.error()));
        QVERIFY(result.error().contains(garbage.url()));
    }
};

QTEST_GUILESS_MAIN(TestEd2kKadNodes)
#include "tst_ed2k_kad_nodes.moc"
