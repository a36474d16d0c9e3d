#include "curl_head.h"

#include <QByteArray>
#include <QDateTime>
#include <QLocale>
#include <QTimeZone>

namespace {

std::optional<qint64> sizeOf(const QByteArray &value)
{
    bool ok = false;
    const qint64 size = value.toLongLong(&ok);
    if (!ok || size < 0)
        return std::nullopt;
    return size;
}

// curl writes the time as "Wed, 16 Dec 2026 00:44:48 GMT"; the weekday adds nothing.
std::optional<qint64> timeOf(const QByteArray &value)
{
    const qsizetype comma = value.indexOf(',');
    const QString date = QString::fromLatin1(value.mid(comma + 1).trimmed());
    QDateTime time = QLocale::c().toDateTime(date, QStringLiteral("dd MMM yyyy hh:mm:ss 'GMT'"));
    if (!time.isValid())
        return std::nullopt;
    time.setTimeZone(QTimeZone::utc());
    return time.toSecsSinceEpoch();
}

} // namespace

CurlHead CurlHead::parse(QByteArrayView output)
{
    CurlHead head;
    for (const QByteArray &line : output.toByteArray().split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon < 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-length")
            head.size = sizeOf(value);
        else if (name == "last-modified")
            head.modified = timeOf(value);
    }
    return head;
}
