#pragma once

#include <QByteArray>

class QHttpServer;
class RouteContext;

// Web single sign-on: a one-time ticket for the account pages, handed out to a signed-in client,
// and its exchange for a browser session cookie (valid 60 seconds, once, in any service process).
namespace SsoRoutes {
inline const QByteArray cookieName = "veltridge_account";
void install(QHttpServer &server, const RouteContext &context);
}
