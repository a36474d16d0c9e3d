#pragma once

#include "http_client.h"
#include "metalink_descriptor_read.h"
#include "queue/pause_book.h"
#include "engine/protocol_adapter.h"

#include <QUrl>

// Reads a Metalink descriptor, picks one reachable mirror and the best digest it lists,
// records both on the task and hands the transfer to the segmented HTTP engine. Later runs of
// the task skip straight to the transfer.
class MetalinkAdapter : public ProtocolAdapter
{
public:
    // The segmented engine is shared with the controller, not owned.
    explicit MetalinkAdapter(ProtocolAdapter &segmented, HttpClientSettings settings = {});

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;

    static constexpr qint64 descriptorLimit = metalinkDescriptorLimit;
    static constexpr std::chrono::milliseconds probeTimeout{10000};

private:
    QCoro::Task<> _run(TaskPtr task, ProgressCallback progress);
    QCoro::Task<> _resolve(TaskPtr task, ProgressCallback progress);
    QCoro::Task<QString> _readDescriptor(TaskPtr task);
    QCoro::Task<bool> _mirrorAvailable(QString taskId, QUrl url, std::optional<qint64> expectedSize);
    std::shared_ptr<HttpClient> _registeredClient(const QString &taskId, HttpClientSettings settings);

    ProtocolAdapter &m_segmented;
    HttpClientSettings m_settings;
    PauseBook m_pauses;
};
