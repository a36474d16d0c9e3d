#include "store/timestamp.h"

#include <QRegularExpression>

using namespace std::chrono;

Timestamp currentTimestamp()
{
    return time_point_cast<microseconds>(system_clock::now());
}

qint64 microsecondsSinceEpoch(Timestamp instant)
{
    return instant.time_since_epoch().count();
}

QDateTime toDateTime(Timestamp instant)
{
    const qint64 micros = microsecondsSinceEpoch(instant);
    // Floor division so instants before 1970 keep a non-negative sub-millisecond part.
    const qint64 millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return QDateTime::fromMSecsSinceEpoch(millis, Qt::UTC);
}

Timestamp fromDateTime(const QDateTime &dateTime)
{
    return Timestamp(microseconds(dateTime.toMSecsSinceEpoch() * 1000));
}

QString formatTimestamp(Timestamp instant)
{
    const QDateTime utc = toDateTime(instant);
    const qint64 micros = microsecondsSinceEpoch(instant);
    const int subMillis = int(((micros % 1000) + 1000) % 1000);
    QString text = utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (subMillis != 0)
        text += QStringLiteral("%1").arg(subMillis, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

namespace {

// Digits at [from, from + count) as a number, or -1 when any of them is not a digit.
int digitsAt(const QString &text, qsizetype from, int count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

// The form this program writes, "YYYY-MM-DDTHH:MM:SS.mmmZ" or with six fraction digits, read
// without the general parser: loading thousands of stored tasks reads two of these per task.
std::optional<Timestamp> parseStoredForm(const QString &text)
{
    const qsizetype size = text.size();
    if ((size != 24 && size != 27) || text.at(4) != u'-' || text.at(7) != u'-' || text.at(10) != u'T'
        || text.at(13) != u':' || text.at(16) != u':' || text.at(19) != u'.' || text.at(size - 1) != u'Z')
        return std::nullopt;
    const int yearNumber = digitsAt(text, 0, 4), monthNumber = digitsAt(text, 5, 2), dayNumber = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    const int fractionDigits = int(size) - 21;
    const int fraction = digitsAt(text, 20, fractionDigits);
    if (yearNumber < 0 || monthNumber < 0 || dayNumber < 0 || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59 || fraction < 0)
        return std::nullopt;
    const year_month_day date{year(yearNumber), month(unsigned(monthNumber)), day(unsigned(dayNumber))};
    if (!date.ok())
        return std::nullopt;
    const microseconds sub = fractionDigits == 3 ? microseconds(fraction * 1000) : microseconds(fraction);
    return Timestamp(sys_days(date).time_since_epoch() + hours(hour) + minutes(minute) + seconds(second) + sub);
}

} // namespace

std::optional<Timestamp> parseTimestamp(const QString &text)
{
    if (const std::optional<Timestamp> stored = parseStoredForm(text))
        return stored;

    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?)?(Z|z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return std::nullopt;

    const QDate date = QDate::fromString(match.captured(1), Qt::ISODate);
    QTime time(0, 0);
    if (match.hasCaptured(2)) {
        const QString clock = match.captured(2);
        time = QTime::fromString(clock, clock.size() == 5 ? QStringLiteral("HH:mm") : QStringLiteral("HH:mm:ss"));
    }
    if (!date.isValid() || !time.isValid())
        return std::nullopt;

    // Fractions finer than a microsecond are dropped.
    qint64 fractionMicros = 0;
    if (match.hasCaptured(3))
        fractionMicros = match.captured(3).left(6).leftJustified(6, QLatin1Char('0')).toLongLong();

    QDateTime dateTime;
    const QString zone = match.captured(4);
    if (zone.isEmpty()) {
        dateTime = QDateTime(date, time, Qt::LocalTime);
    } else if (zone.compare(QLatin1String("Z"), Qt::CaseInsensitive) == 0) {
        dateTime = QDateTime(date, time, Qt::UTC);
    } else {
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        dateTime = QDateTime(date, time, Qt::OffsetFromUTC, sign * (hours * 3600 + minutes * 60));
    }
    if (!dateTime.isValid())
        return std::nullopt;
    return Timestamp(microseconds(dateTime.toSecsSinceEpoch() * 1000000 + fractionMicros));
}
