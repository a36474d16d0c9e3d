#pragma once

class QHttpServer;
class RouteContext;

// Sign-in (password, then the one-time code when the user has one), sign-out and the profile.
namespace LoginRoutes {
void install(QHttpServer &server, const RouteContext &context);
}
