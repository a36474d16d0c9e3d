#include "sync_preview.h"

#include "engine/download_errors.h"
#include "links/link_router.h"
#include "safe_task_metadata.h"
#include "store/download_task.h"
#include "torrent_catalog.h"

#include <QFile>

#include <cstdio>

namespace {

// A local .torrent file's catalog: the private flag and info hash a task of it would have.
std::optional<TorrentCatalog> localCatalog(const QString &source)
{
    if (source.contains(QLatin1String("://")) || !source.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive))
        return std::nullopt;
    QFile file(source);
    if (!file.open(QIODevice::ReadOnly) || file.size() > TorrentCatalog::maxMetadataSize)
        return std::nullopt;
    return TorrentCatalog::fromMetadata(file.read(TorrentCatalog::maxMetadataSize));
}

QString lineFor(const QString &link)
{
    LinkRoute route;
    try {
        route = LinkRouter::route(link);
    } catch (const DownloadError &) {
        return QStringLiteral("withheld\tnot a link this program downloads");
    }
    // A task of the link as the queue makes it: the router has already taken out a password
    // that its protocol keeps apart.
    DownloadTask task;
    task.createdAt = task.updatedAt = currentTimestamp();
    task.id = DownloadTask::makeId(task.createdAt);
    task.source = route.link;
    task.protocol = route.protocolId();
    task.displayName = route.suggestedName;
    const TaskMetadataReview review = reviewTaskMetadata(task, localCatalog(task.source));
    if (!review.summary)
        return QStringLiteral("withheld\t") + review.reason;
    return QStringLiteral("shared\t") + QString::fromUtf8(summaryText(*review.summary));
}

} // namespace

QString SyncPreview::helpLine()
{
    return QStringLiteral("\n%1 LINK... prints, for each link, what sync would share about a task of it (\"shared\" and "
                          "the summary) or why it stays on this machine (\"withheld\" and the reason). It sends "
                          "nothing and needs no account.\n")
        .arg(option);
}

QStringList SyncPreview::lines(const QStringList &links)
{
    QStringList lines;
    for (const QString &link : links)
        lines.append(lineFor(link));
    return lines;
}

int SyncPreview::run(const QStringList &links)
{
    if (links.isEmpty()) {
        std::fprintf(stderr, "veltridge-get: %s needs at least one link\n", qPrintable(option));
        return 2;
    }
    for (const QString &line : lines(links))
        std::printf("%s\n", line.toUtf8().constData());
    return 0;
}
