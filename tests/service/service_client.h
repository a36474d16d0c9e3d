#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtTest>

// Calls the account service over HTTPS the way the application does: JSON in, JSON out.
class ServiceClient
{
public:
    struct Reply
    {
        // Stays 0 when the reply did not finish within 20 seconds.
        int status = 0;
        // Empty when the reply bytes are not a JSON object.
        QJsonObject body;
        QByteArray raw;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        // Lookup ignores case because both the stored names and the asked name are lower-cased; an
        // absent header gives an empty array.
        QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
        QHash<QByteArray, QByteArray> headers;
    };

    ServiceClient(QSslConfiguration tls, quint16 port) : m_tls(std::move(tls)), m_port(port) {}
    void setPort(quint16 port) { m_port = port; }

    Reply post(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    Reply get(const QString &path, const QByteArray &token = {}) { return send("GET", path, {}, token); }

    Reply send(const QByteArray &method, const QString &path, const QByteArray &body, const QByteArray &token,
               const QList<std::pair<QByteArray, QByteArray>> &extraHeaders = {})
    {
        QNetworkRequest request(QUrl(QStringLiteral("https://127.0.0.1:%1%2").arg(m_port).arg(path)));
        request.setSslConfiguration(m_tls);
        // Redirects are not followed, so a test sees the 303 and its Location header itself.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Cookies go only where a test sends them.
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setRawHeader("Accept", "application/json");
        if (!body.isEmpty())
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("application/json; charset=utf-8"));
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token);
        for (const auto &[name, value] : extraHeaders)
            request.setRawHeader(name, value);
        QNetworkReply *reply = m_network.sendCustomRequest(request, method, body);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        Reply result;
        // A timeout returns a default Reply with status 0, which any status comparison then fails.
        if (!finished.wait(20000))
            return result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.error = reply->error();
        result.raw = reply->readAll();
        result.body = QJsonDocument::fromJson(result.raw).object();
        for (const auto &[name, value] : reply->rawHeaderPairs())
            result.headers.insert(name.toLower(), value);
        reply->deleteLater();
        return result;
    }

private:
    QNetworkAccessManager m_network;
    QSslConfiguration m_tls;
    quint16 m_port;
};
