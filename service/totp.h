#pragma once

#include <QByteArray>
#include <QString>

// Time-based one-time codes (six digits, 30-second steps, SHA-1) through liboath.
namespace Totp {

// Initialises liboath once; false when it cannot start.
bool initialise();

// A new 20-byte secret from the system's secure source, in Base32 (how it is stored and shown).
QByteArray newSecret();

// The otpauth:// URI an authenticator app imports for this user.
QString provisioningUri(const QString &provider, const QString &userName, const QByteArray &base32Secret);

// Whether the code is valid at the given time (seconds since the epoch), one step either side.
bool validate(const QByteArray &base32Secret, const QString &code, qint64 unixSeconds);

} // namespace Totp
