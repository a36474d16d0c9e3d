#include "session_token.h"

bool SessionToken::isAlphabetByte(unsigned char byte)
{
    return (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') || byte == '_'
        || byte == '-';
}

bool SessionToken::isValid(const QString &token)
{
    if (token.size() < minLength || token.size() > maxLength)
        return false;
    for (const QChar character : token) {
        if (character.unicode() > 0x7f || !isAlphabetByte(static_cast<unsigned char>(character.unicode())))
            return false;
    }
    return true;
}

QString SessionToken::maskEmail(const QString &email)
{
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    if (at < 1)
        return {};
    return email.left(1) + QStringLiteral("***") + email.mid(at);
}
