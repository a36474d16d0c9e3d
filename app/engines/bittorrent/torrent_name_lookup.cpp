#include "torrent_name_lookup.h"

#include "engine/download_errors.h"
#include "http_url.h"
#include "torrent_catalog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

bool namesTorrentFile(const QString &path)
{
    return path.endsWith(QLatin1String(".torrent"), Qt::CaseInsensitive);
}

std::optional<TorrentNameAnswer> answerOf(QByteArrayView bytes)
{
    const std::optional<TorrentCatalog> catalog = TorrentCatalog::fromMetadata(bytes);
    if (!catalog || !catalog->name())
        return std::nullopt;
    return TorrentNameAnswer{*catalog->name(), catalog->isFolder()};
}

} // namespace

TorrentNameLookup::TorrentNameLookup(HttpClientSettings settings) : m_settings(std::move(settings))
{
    m_settings.timeout = timeout;
}

std::optional<TorrentNameAnswer> TorrentNameLookup::fromLocalFile(const QString &path)
{
    const QFileInfo info(QDir::current(), path);
    // A named pipe or a device in its place would block or never end.
    if (!namesTorrentFile(path) || !info.isFile() || info.size() > sizeLimit)
        return std::nullopt;
    QFile file(info.absoluteFilePath());
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // One byte more than the limit tells a file that grew since it was looked at.
    const QByteArray bytes = file.read(sizeLimit + 1);
    if (bytes.size() > sizeLimit || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return answerOf(bytes);
}

QCoro::Task<std::optional<TorrentNameAnswer>> TorrentNameLookup::nameOf(QString link)
{
    const QString trimmed = link.trimmed();
    if (!trimmed.contains(QLatin1String("://")))
        co_return fromLocalFile(trimmed);
    const QUrl url(trimmed);
    if (!url.isValid() || !HttpUrl::isHttpOrHttps(url) || !namesTorrentFile(url.path()))
        co_return std::nullopt;
    try {
        // Nothing of this object is used after the first wait, so a lookup may outlive it.
        HttpClient client(m_settings);
        const auto response = client.get(url);
        QCoro::Task<> heading = response->headers();
        co_await heading;
        if (response->status() != 200)
            co_return std::nullopt;
        QCoro::Task<QByteArray> reading =
            readLimitedBody(*response, sizeLimit, QStringLiteral("Torrent descriptor exceeds 16 MiB."));
        const QByteArray body = co_await reading;
        co_return answerOf(body);
    } catch (const DownloadError &) {
    }
    co_return std::nullopt;
}
