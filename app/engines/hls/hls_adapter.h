#pragma once

#include "hls_partial_file.h"
#include "hls_playlist.h"
#include "http_client.h"
#include "queue/pause_book.h"
#include "engine/protocol_adapter.h"

#include <QList>
#include <QUrl>

#include <memory>
#include <optional>

// Downloads a finite HLS stream: every media segment of one rendition, in order, appended to
// the partial file, so the target is the plain concatenation of the segments. Resumes segment
// by segment, but only while the media playlist is byte for byte the one it started with.
class HlsAdapter : public ProtocolAdapter
{
public:
    explicit HlsAdapter(HttpClientSettings settings = {});

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    static constexpr qint64 resourceLimit = 64 * 1024 * 1024;
    static constexpr int segmentAttempts = 3;

    struct MediaPlaylist
    {
        QUrl url;
        QByteArray bytes;
    };

private:
    QCoro::Task<> _transfer(TaskPtr task, ProgressCallback progress);
    // Fetches the segments in order and appends each to the partial file, which records them.
    QCoro::Task<> _appendSegments(TaskPtr task, ProgressCallback progress, std::shared_ptr<HttpClient> client,
                                  QList<HlsPlaylist::Segment> segments, HlsPartialFile &partial);
    // The whole resource, or only the range when one is given.
    QCoro::Task<QByteArray> _read(std::shared_ptr<HttpClient> client, QUrl url,
                                  std::optional<HlsPlaylist::ByteRange> range = std::nullopt);
    QCoro::Task<QByteArray> _readSegment(std::shared_ptr<HttpClient> client, HlsPlaylist::Segment segment,
                                         QString taskId);
    QCoro::Task<MediaPlaylist> _mediaPlaylist(std::shared_ptr<HttpClient> client, QUrl url);

    HttpClientSettings m_settings;
    PauseBook m_pauses;
};
