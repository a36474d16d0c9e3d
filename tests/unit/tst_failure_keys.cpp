// The error key and the words shown for every kind of failure the engines meet, built the way
// each engine builds it: curl's exit code and error output, a worker's error output, and the
// errors the HTTP, SFTP and file code raise where they fail.
#include "curl_failure.h"
#include "engine/download_errors.h"
#include "queue/download_controller.h"
#include "worker_failure.h"

#include <QtTest>

#include <cerrno>

Q_DECLARE_METATYPE(std::exception_ptr)

namespace {

QString detailOf(std::exception_ptr failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadError &error) {
        return error.detail();
    } catch (...) {
        return QString();
    }
}

std::exception_ptr curl(int code, const char *errorText, const char *link)
{
    return curlFailure(code, QString::fromLatin1(errorText), QUrl(QString::fromLatin1(link)));
}

// A worker that wrote this to its error output, for a task of this link and target.
std::exception_ptr worker(const QString &errorText, const QString &link, const QString &target)
{
    return std::make_exception_ptr(workerFailure(errorText, QStringLiteral("BitTorrent download stopped before completion."),
                                                 {link, target + QStringLiteral(".veltpart"), target}));
}

} // namespace

class FailureKeysTest : public QObject
{
    Q_OBJECT

private slots:
    void keyAndDetail_data();
    void keyAndDetail();
    void curlMessageStaysCurls();
};

void FailureKeysTest::keyAndDetail_data()
{
    QTest::addColumn<std::exception_ptr>("failure");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("detail");

    const auto row = [](const char *name, std::exception_ptr failure, const char *key, const QString &detail) {
        QTest::newRow(name) << failure << QString::fromLatin1(key) << detail;
    };
    const char *iso = "ftp://127.0.0.1:2121/pub/x.iso";

    // FTP, through curl: the server's refusals in our words, curl's otherwise.
    row("ftp login refused (530)", curl(67, "curl: (67) Access denied: 530\n", "ftpes://u@127.0.0.1/pub/x.iso"),
        "errorServer", QStringLiteral("FTP server: the login was refused (530)"));
    row("ftp missing file (550)", curl(78, "curl: (78) The file does not exist", iso), "errorServer",
        QStringLiteral("No such file on the server: /pub/x.iso"));
    row("ftp missing folder", curl(9, "curl: (9) Server denied you to change to the given directory", iso),
        "errorServer", QStringLiteral("No such folder on the server, or it may not be entered: /pub/"));
    row("ftp file not sent", curl(19, "curl: (19) RETR response: 550", iso), "errorServer",
        QStringLiteral("FTP server: the file cannot be sent: /pub/x.iso"));
    row("ftpes to a server without TLS", curl(64, "curl: (64) Requested SSL level failed", "ftpes://h/pub/x.iso"),
        "errorServer", QStringLiteral("The server does not offer TLS (ftpes://)"));
    row("ftps to a server that wants explicit TLS",
        curl(35, "curl: (35) OpenSSL/3.0.19: error:0A00010B:SSL routines::wrong version number", "ftps://h/pub/x.iso"),
        "errorServer", QStringLiteral("The server does not speak TLS from the first byte (ftps://); it may take ftpes://"));
    row("ftps handshake refused otherwise",
        curl(35, "curl: (35) OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure",
             "ftps://h/pub/x.iso"),
        "errorTls", QStringLiteral("curl: (35) OpenSSL/3.0.19: error:0A000410:SSL routines::sslv3 alert handshake failure"));
    row("ftps certificate not trusted",
        curl(60, "curl: (60) SSL certificate problem: self-signed certificate", "ftps://h/pub/x.iso"), "errorTls",
        QStringLiteral("curl: (60) SSL certificate problem: self-signed certificate"));
    row("ftp nobody listens", curl(7, "curl: (7) Failed to connect to 127.0.0.1 port 9", iso), "errorNetwork",
        QStringLiteral("curl: (7) Failed to connect to 127.0.0.1 port 9"));
    row("ftp stalled", curl(28, "curl: (28) Operation too slow.", iso), "errorNetwork",
        QStringLiteral("curl: (28) Operation too slow."));
    row("ftp missing file at a worded path", curl(78, "curl: (78) The file does not exist", "ftp://h/checksum/server.iso"),
        "errorServer", QStringLiteral("No such file on the server: /checksum/server.iso"));
    row("curl cannot write its output", curl(23, "curl: (23) Failure writing output to destination", iso),
        "errorUnknown", QStringLiteral("curl: (23) Failure writing output to destination"));
    row("curl ended by a signal", curlFailure(std::nullopt, QString(), QUrl(QString::fromLatin1(iso))), "errorServer",
        curlSilentFailureMessage);

    // The peer-to-peer workers: their error output, with the task's own link and paths unread.
    const QString target = QStringLiteral("/home/u/server checksum/x.iso");
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567&dn=no sources.iso");
    const QString full = QStringLiteral("cannot write the resume file %1.veltresume: No space left on device").arg(target);
    row("worker: no space left on device", worker(full, magnet, target), "errorDiskFull", full);
    row("worker: disk quota exceeded", worker(QStringLiteral("write failed: Disk quota exceeded"), magnet, target),
        "errorDiskFull", QStringLiteral("write failed: Disk quota exceeded"));
    const QString denied = QStringLiteral("Cannot open %1.veltpart/x.iso: Permission denied").arg(target);
    row("worker: a worded path decides nothing", worker(denied, magnet, target), "errorUnknown", denied);
    const QString badLink = QStringLiteral("invalid magnet link: %1").arg(magnet);
    row("worker: a worded link decides nothing", worker(badLink, magnet, target), "errorUnknown", badLink);
    row("worker: no sources", worker(QStringLiteral("No sources found"), magnet, target), "errorNoSource",
        QStringLiteral("No sources found"));
    row("worker: hash mismatch", worker(QStringLiteral("ED2K hash mismatch"), magnet, target), "errorChecksum",
        QStringLiteral("ED2K hash mismatch"));
    row("worker: said nothing", worker(QStringLiteral("\n"), magnet, target), "errorUnknown",
        QStringLiteral("BitTorrent download stopped before completion."));

    // HTTP and SFTP, as their engines raise them.
    const QString link = QStringLiteral("https://user:pw@example.test/server/checksum.iso");
    row("http 404 with its reason", std::make_exception_ptr(HttpError(404, link, QStringLiteral("Not Found"))),
        "errorServer", QStringLiteral("HTTP 404 Not Found"));
    row("http 503 without a reason", std::make_exception_ptr(HttpError(503, link)), "errorServer",
        QStringLiteral("HTTP 503"));
    row("http malformed answer at a worded link", std::make_exception_ptr(HttpError(QStringLiteral("Bad chunk"), link)),
        "errorUnknown", QStringLiteral("Bad chunk"));
    row("http range refused on resume",
        std::make_exception_ptr(ResumeRefused(QStringLiteral("Server cannot safely resume this partial file."))),
        "errorServer", QStringLiteral("Server cannot safely resume this partial file."));
    row("file system full", std::make_exception_ptr(FileSystemError(QStringLiteral("Cannot write file"), target, ENOSPC)),
        "errorDiskFull", QStringLiteral("Cannot write file"));
    row("file system denied", std::make_exception_ptr(FileSystemError(QStringLiteral("Cannot write file"), target, EACCES)),
        "errorFileAccess", QStringLiteral("Cannot write file"));
}

void FailureKeysTest::keyAndDetail()
{
    QFETCH(std::exception_ptr, failure);
    QFETCH(QString, key);
    QFETCH(QString, detail);
    QCOMPARE(DownloadController::_errorCode(failure), key);
    QCOMPARE(detailOf(failure), detail);
    // What is shown never holds a password of a link.
    QVERIFY(!detailOf(failure).contains(QLatin1String(":pw@")));
}

// The message stays curl's own words, as a failed task stored by an older build had it.
void FailureKeysTest::curlMessageStaysCurls()
{
    const std::exception_ptr failure = curl(67, "curl: (67) Access denied: 530\n", "ftp://h/x");
    try {
        std::rethrow_exception(failure);
    } catch (const DownloadError &error) {
        QCOMPARE(error.message(), QStringLiteral("curl: (67) Access denied: 530"));
        QCOMPARE(error.kind(), std::optional(FailureKind::server));
    }
}

QTEST_GUILESS_MAIN(FailureKeysTest)
#include "tst_failure_keys.moc"
