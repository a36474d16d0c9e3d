#pragma once

#include "http_adapter.h"
#include "segment_plan.h"

#include <QList>

#include <exception>
#include <memory>

#include <optional>

// The engine for every http task: a large resource on a server with byte ranges downloads as
// two parallel segments that are joined at the end; everything else goes to the single-stream
// engine it owns. Both use the same connections (the settings' pool), so the connection of a
// probe carries the transfer that follows it.
class SmartHttpAdapter : public ProtocolAdapter
{
public:
    explicit SmartHttpAdapter(HttpClientSettings settings = {});

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    static constexpr qint64 segmentedThreshold = 33'554'432;
    static constexpr qint64 reportIntervalMs = 250;
    static constexpr int segmentCount = 2;

    struct ProbeResult
    {
        qint64 size = 0;
        std::optional<QString> etag;
    };

private:
    QCoro::Task<std::optional<ProbeResult>> _probe(TaskPtr task, QUrl url);
    QCoro::Task<> _parallel(TaskPtr task, ProgressCallback progress, std::optional<ProbeResult> probe);
    QCoro::Task<> _segmentedRun(TaskPtr task, ProgressCallback progress, std::optional<ProbeResult> probe);
    QCoro::Task<> _bothSegments(std::shared_ptr<HttpClient> client, TaskPtr task, SegmentPlan plan,
                                ProgressCallback progress);
    QCoro::Task<> _segmentCatching(std::shared_ptr<HttpClient> client, TaskPtr task, SegmentPlan plan, int index,
                                   ProgressCallback progress, std::shared_ptr<QList<std::exception_ptr>> failures);
    QCoro::Task<> _segment(std::shared_ptr<HttpClient> client, TaskPtr task, SegmentPlan plan, int index,
                           ProgressCallback progress);

    HttpClientSettings m_settings;
    HttpAdapter m_single;
    PauseBook m_pauses;
};
