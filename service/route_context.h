#pragma once

#include "service_settings.h"
#include "service_store.h"

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonObject>

#include <optional>

// What every route handler uses: the store, the settings, and the common replies and checks.
class RouteContext
{
public:
    RouteContext(ServiceStore &store, ServiceSettings settings) : m_store(store), m_settings(std::move(settings)) {}

    ServiceStore &store() const { return m_store; }
    const ServiceSettings &settings() const { return m_settings; }
    qint64 now() const { return m_settings.clock(); }

    // The body as a JSON object, or none when it is not one.
    static std::optional<QJsonObject> jsonBody(const QHttpServerRequest &request);

    // The user of the request's bearer token, refreshing the session's expiry; none when the
    // token is missing, malformed, unknown or expired.
    std::optional<QString> authenticate(const QHttpServerRequest &request) const;

    // {"ok": true, ...members} with status 200.
    static QHttpServerResponse success(QJsonObject members = {});
    // {"ok": false, "error": code} with the given status.
    static QHttpServerResponse failure(QHttpServerResponse::StatusCode status, const char *code);
    // The reply when the store failed: 503 "service_unavailable".
    static QHttpServerResponse storeFailure();

private:
    ServiceStore &m_store;
    ServiceSettings m_settings;
};
