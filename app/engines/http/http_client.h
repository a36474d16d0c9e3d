#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

// How the HTTP engines talk to servers. Tests shorten the timeout and trust their own CA.
struct HttpClientSettings
{
    // A connection that neither connects nor moves any data for this long is dropped.
    std::chrono::milliseconds timeout{std::chrono::seconds(20)};
    int maxRedirects = 8;
    // Largest piece of a body held in memory before it is written out.
    qint64 readBufferSize = 1 << 20;
    // Absent: the system's trust store.
    std::optional<QSslConfiguration> tls;
};

class ReplyEvents;

// One response being received. It follows redirects itself, so that every hop is checked
// before its request is sent: no plaintext request ever follows an encrypted one, and no more
// than the allowed number of hops are taken. The replies belong to the client that sent them,
// so closing the client aborts them.
class HttpResponse
{
public:
    HttpResponse(QNetworkAccessManager *manager, QNetworkRequest request, const HttpClientSettings &settings);
    ~HttpResponse();

    // Waits for the final response's headers (after the redirects). Throws NetworkError,
    // TlsError, StateError "HTTPS to HTTP redirect refused." or HttpError "Too many
    // redirects"; an HTTP status, also an error status, is returned for the engine to judge.
    QCoro::Task<> headers();

    // The next piece of the body; empty when the body has ended. Throws like headers() when
    // the transfer broke off.
    QCoro::Task<QByteArray> nextChunk();

    // For callers that compare what arrived with the declared length themselves: a connection
    // closed before that length then ends the body instead of failing the read, so the
    // caller's size check reports it. Off by default: a short body is an error.
    void setShortBodyEndsNormally(bool value) { m_shortBodyEndsNormally = value; }

    int status() const;
    std::optional<QString> header(const QByteArray &name) const;
    // The declared body length, when the response states one.
    std::optional<qint64> declaredLength() const;
    // The URL of the final hop.
    QString url() const;

private:
    void send(const QUrl &url);
    // Takes the next hop if the current reply is a redirect; false when it is the answer.
    bool followRedirect();

    QNetworkAccessManager *m_manager;
    QNetworkRequest m_request;
    int m_redirectsLeft;
    qint64 m_readBufferSize;
    bool m_shortBodyEndsNormally = false;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<ReplyEvents> m_events;
};

// Reads a whole body into memory, failing with StateError(tooLargeMessage) as soon as more
// than limit bytes have arrived.
QCoro::Task<QByteArray> readLimitedBody(HttpResponse &response, qint64 limit, QString tooLargeMessage);

// One HTTP client: a network access manager that a run owns and closes on every way out.
// Closing aborts every open reply at once.
class HttpClient
{
public:
    explicit HttpClient(const HttpClientSettings &settings);
    ~HttpClient();

    // GET with the engines' common request settings: identity encoding, so lengths, ranges
    // and checksums refer to the resource's own bytes; redirects checked at every hop.
    std::unique_ptr<HttpResponse> get(const QUrl &url, const QList<std::pair<QByteArray, QByteArray>> &headers = {});

    // Aborts every reply; safe to call more than once and from a pause request.
    void close();

private:
    HttpClientSettings m_settings;
    std::unique_ptr<QNetworkAccessManager> m_manager;
    bool m_closed = false;
};
