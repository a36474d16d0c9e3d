#pragma once

#include "links/link_user_info.h"
#include "links/protocol_table.h"

#include <QString>

#include <optional>

// A link as the queue takes it: routed once, where a user pasted it or a browser handed it
// over, and passed on as it is from there to the task.
struct LinkRoute
{
    Protocol protocol = Protocol::http;
    // Normalised, and without the password where its protocol keeps or refuses it apart.
    QString link;
    // The password the link carried, where it was taken out of the link.
    std::optional<QString> password;
    // The last path segment (decoded), the name an ED2K link gives, a magnet's display name;
    // "download" when the link names nothing usable.
    QString suggestedName;

    const ProtocolTraits &traits() const { return traitsOf(protocol); }
    const QString &protocolId() const { return traits().id; }
};

// Turns what a user pastes or a browser hands over into a route. Pure and synchronous;
// failures are FormatErrors.
namespace LinkRouter {

// Trims, turns full-width colons into ASCII ones, unwraps "thunder://" links and puts the
// schemes of magnet and ED2K links into lower case, then finds the protocol, takes a password
// out where the protocol keeps it apart, and suggests a file name.
LinkRoute route(const QString &text);

// Only the first steps of route(): the text as a link, before any protocol is chosen.
QString normalizeSource(const QString &text);

} // namespace LinkRouter
