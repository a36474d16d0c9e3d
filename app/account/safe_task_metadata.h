#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

struct DownloadTask;
class TorrentCatalog;

// What of a task may leave the machine when tasks are shared with the user's other devices:
// only public links without credentials, reduced to what another device needs to start the
// same download. Nothing else about a task is ever sent.

// A task's summary, or why it stays here (a short English reason; empty when shared).
struct TaskMetadataReview
{
    std::optional<QJsonObject> summary;
    QString reason;
};

// `catalog` is the task's torrent metadata when it is a BitTorrent task whose metadata has
// been read (see TorrentCatalog::read); it decides about private torrents and gives the info
// hash of a link that carries none.
TaskMetadataReview reviewTaskMetadata(const DownloadTask &task, const std::optional<TorrentCatalog> &catalog);
std::optional<QJsonObject> safeTaskMetadata(const DownloadTask &task, const std::optional<TorrentCatalog> &catalog);

// Why a parsed link is not a public one (its host, address, path, length); none when it is.
std::optional<QString> publicUrlProblem(const QUrl &url);
bool safePublicUrl(const QUrl &url);

// A summary as compact JSON with its members in the order the service reads them (QJsonObject
// itself sorts them).
QByteArray summaryText(const QJsonObject &summary);
