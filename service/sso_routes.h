#pragma once

class QHttpServer;
class RouteContext;

// Web single sign-on: a one-time ticket for the account pages, handed out to a signed-in client.
namespace SsoRoutes {
void install(QHttpServer &server, const RouteContext &context);
}
