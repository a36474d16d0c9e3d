/*
 * Wraps liboath for time-based codes: a new secret is 20 random bytes in Base32, the provisioning
 * URI carries the secret, issuer, digits and period, and validation checks a six-digit code at a
 * given time. initialise must succeed before the other liboath calls.
 */
#include "totp.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

#include <liboath/oath.h>
#include <sodium.h>

#include <cstdlib>

namespace Totp {

namespace {
constexpr unsigned stepSeconds = 30;
constexpr unsigned digits = 6;
// With a window of 1, the codes of the previous, current and next 30-second step all match.
constexpr size_t windowSteps = 1;
} // namespace

bool initialise()
{
    return oath_init() == OATH_OK;
}

QByteArray newSecret()
{
    unsigned char secret[20];
    randombytes_buf(secret, sizeof secret);
    char *encoded = nullptr;
    size_t length = 0;
    if (oath_base32_encode(reinterpret_cast<const char *>(secret), sizeof secret, &encoded, &length) != OATH_OK)
        return {};
    QByteArray result(encoded, qsizetype(length));
    // liboath allocates the encoded text with malloc; it is copied into the QByteArray first, then
    // freed.
    std::free(encoded);
    return result;
}

QString provisioningUri(const QString &provider, const QString &userName, const QByteArray &base32Secret)
{
    QUrl uri;
    uri.setScheme(QStringLiteral("otpauth"));
    uri.setHost(QStringLiteral("totp"));
    uri.setPath(QLatin1Char('/') + provider + QLatin1Char(':') + userName);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("secret"), QString::fromLatin1(base32Secret));
    query.addQueryItem(QStringLiteral("issuer"), provider);
    query.addQueryItem(QStringLiteral("digits"), QString::number(digits));
    query.addQueryItem(QStringLiteral("period"), QString::number(stepSeconds));
    uri.setQuery(query);
    return uri.toString(QUrl::FullyEncoded);
}

bool validate(const QByteArray &base32Secret, const QString &code, qint64 unixSeconds)
{
    static const QRegularExpression sixDigits(QStringLiteral("^[0-9]{6}$"));
    if (!sixDigits.match(code).hasMatch())
        return false;
    char *secret = nullptr;
    size_t secretLength = 0;
    if (oath_base32_decode(base32Secret.constData(), size_t(base32Secret.size()), &secret, &secretLength) != OATH_OK)
        return false;
    // Start offset 0 counts steps from the epoch; the call returns the matching step's distance,
    // or a negative value when none matches.
    const int result = oath_totp_validate(secret, secretLength, time_t(unixSeconds), stepSeconds, 0, windowSteps,
                                          code.toLatin1().constData());
    std::free(secret);
    return result >= 0;
}

} // namespace Totp
