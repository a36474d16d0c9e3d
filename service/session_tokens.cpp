/*
 * Makes, hashes and screens client secrets: random bytes from libsodium in the URL-safe alphabet,
 * their hex SHA-256 for storage, and a form check before anything is hashed.
 */
#include "session_tokens.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <sodium.h>

namespace SessionTokens {

QByteArray newToken()
{
    unsigned char bytes[48];
    randombytes_buf(bytes, sizeof bytes);
    // Base64url without padding: 48 bytes are 16 groups of three, so the result is exactly 64
    // characters with no trailing '='.
    return QByteArray(reinterpret_cast<const char *>(bytes), sizeof bytes)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray digest(const QByteArray &token)
{
    return QCryptographicHash::hash(token, QCryptographicHash::Sha256).toHex();
}

bool looksLikeToken(const QByteArray &text)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{48,256}$"));
    return pattern.match(QString::fromLatin1(text)).hasMatch();
}

} // namespace SessionTokens
