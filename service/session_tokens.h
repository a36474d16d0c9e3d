#pragma once

#include <QByteArray>

// Secrets handed to clients (session tokens, challenge ids, one-time tickets): random bytes from
// the system's secure source written in the URL-safe alphabet. Only their SHA-256 is stored.
namespace SessionTokens {

// 48 random bytes as 64 characters of [A-Za-z0-9_-].
QByteArray newToken();

// The lowercase hexadecimal SHA-256 of a token: what the database keeps.
QByteArray digest(const QByteArray &token);

// Whether a text has the form of a token this service hands out (bounds what is hashed and looked up).
bool looksLikeToken(const QByteArray &text);

} // namespace SessionTokens
