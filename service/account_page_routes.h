#pragma once

class QHttpServer;
class RouteContext;

// The account pages "/<lang>/support/account/" (zh, ja, en) for a browser signed in through the
// web sign-on exchange, and their sign-out-everywhere form. The form's POST must carry the
// page's request token (derived from the browser's session secret, which other sites cannot
// read) and, when the browser names one, this site's own Origin; the cookie is SameSite=Strict too.
namespace AccountPageRoutes {
void install(QHttpServer &server, const RouteContext &context);
}
