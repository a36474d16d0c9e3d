#pragma once

#include "service_store.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The account page's HTML in one of its languages ("zh", "ja", "en"): the user name, the
// signed-in devices, and the sign-out-everywhere form carrying the page's request token.
namespace AccountPage {

QByteArray signedIn(const QString &language, const QString &userName, const QList<ServiceStore::Session> &sessions,
                    const QByteArray &requestToken);

// Shown without a valid browser session.
QByteArray signedOut(const QString &language);

} // namespace AccountPage
