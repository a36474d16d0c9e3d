#include "store/download_task.h"

#include "engine/download_errors.h"

#include <QRandomGenerator>

#include <array>

namespace {

constexpr std::array statusNames{"queued", "scheduled", "downloading", "paused", "complete", "failed"};

QVariant optionalText(const std::optional<QString> &value)
{
    return value ? QVariant(*value) : QVariant(QMetaType::fromType<QString>());
}

std::optional<QString> readText(const QVariantMap &row, const char *column)
{
    const QVariant value = row.value(QLatin1String(column));
    if (value.isNull())
        return std::nullopt;
    return value.toString();
}

Timestamp requireTimestamp(const QVariantMap &row, const char *column)
{
    const auto parsed = parseTimestamp(row.value(QLatin1String(column)).toString());
    if (!parsed)
        throw FormatError(QStringLiteral("Unreadable %1 in stored task").arg(QLatin1String(column)));
    return *parsed;
}

} // namespace

QString statusName(DownloadStatus status)
{
    return QLatin1String(statusNames[static_cast<size_t>(status)]);
}

std::optional<DownloadStatus> statusFromName(const QString &name)
{
    for (size_t i = 0; i < statusNames.size(); ++i) {
        if (name == QLatin1String(statusNames[i]))
            return static_cast<DownloadStatus>(i);
    }
    return std::nullopt;
}

QVariantMap DownloadTask::toRow() const
{
    return {
        {QStringLiteral("id"), id},
        {QStringLiteral("source"), source},
        {QStringLiteral("display_name"), displayName},
        {QStringLiteral("target_path"), targetPath},
        {QStringLiteral("protocol"), protocol},
        {QStringLiteral("created_at"), formatTimestamp(createdAt)},
        {QStringLiteral("updated_at"), formatTimestamp(updatedAt)},
        {QStringLiteral("status"), statusName(status)},
        {QStringLiteral("bytes_total"), bytesTotal ? QVariant(*bytesTotal) : QVariant(QMetaType::fromType<qint64>())},
        {QStringLiteral("bytes_downloaded"), bytesDownloaded},
        {QStringLiteral("checksum_algorithm"), optionalText(checksumAlgorithm)},
        {QStringLiteral("checksum_expected"), optionalText(checksumExpected)},
        {QStringLiteral("error"), optionalText(error)},
        {QStringLiteral("etag"), optionalText(etag)},
        {QStringLiteral("last_modified"), optionalText(lastModified)},
        {QStringLiteral("scheduled_at"), scheduledAt ? QVariant(formatTimestamp(*scheduledAt)) : QVariant(QMetaType::fromType<QString>())},
        {QStringLiteral("resolved_source"), optionalText(resolvedSource)},
        {QStringLiteral("checksum_actual"),
         optionalText(checksumDigests ? std::optional(checksumDigests->second) : std::nullopt)},
        {QStringLiteral("failure_detail"), optionalText(failureDetail)},
        {QStringLiteral("resume_refused"), resumeRefused ? 1 : 0},
    };
}

DownloadTask DownloadTask::fromRow(const QVariantMap &row)
{
    DownloadTask task;
    task.id = row.value(QStringLiteral("id")).toString();
    task.source = row.value(QStringLiteral("source")).toString();
    task.displayName = row.value(QStringLiteral("display_name")).toString();
    task.targetPath = row.value(QStringLiteral("target_path")).toString();
    task.protocol = row.value(QStringLiteral("protocol")).toString();
    task.createdAt = requireTimestamp(row, "created_at");
    task.updatedAt = requireTimestamp(row, "updated_at");

    const QString status = row.value(QStringLiteral("status")).toString();
    const auto parsedStatus = statusFromName(status);
    if (!parsedStatus)
        throw FormatError(QStringLiteral("Unknown task status '%1'").arg(status));
    task.status = *parsedStatus;

    const QVariant total = row.value(QStringLiteral("bytes_total"));
    if (!total.isNull())
        task.bytesTotal = total.toLongLong();
    task.bytesDownloaded = row.value(QStringLiteral("bytes_downloaded")).toLongLong(); // NULL reads as 0
    task.checksumAlgorithm = readText(row, "checksum_algorithm");
    task.checksumExpected = readText(row, "checksum_expected");
    task.error = readText(row, "error");
    task.etag = readText(row, "etag");
    task.lastModified = readText(row, "last_modified");
    if (const auto scheduled = readText(row, "scheduled_at")) {
        task.scheduledAt = parseTimestamp(*scheduled);
        if (!task.scheduledAt)
            throw FormatError(QStringLiteral("Unreadable scheduled_at in stored task"));
    }
    task.resolvedSource = readText(row, "resolved_source");
    // The expected digest is the task's own, as the check compared it.
    if (const auto actual = readText(row, "checksum_actual"))
        task.checksumDigests = std::pair(task.checksumExpected.value_or(QString()).trimmed().toLower(), *actual);
    // Rows of older builds hold neither: their failures show the key alone.
    task.failureDetail = readText(row, "failure_detail");
    task.resumeRefused = row.value(QStringLiteral("resume_refused")).toInt() != 0;
    return task;
}

QString DownloadTask::makeId(Timestamp createdAt)
{
    const quint32 random = QRandomGenerator::system()->generate();
    return QStringLiteral("%1-%2").arg(microsecondsSinceEpoch(createdAt)).arg(random);
}
