#pragma once

#include "http_client.h"
#include "queue/pause_book.h"
#include "engine/protocol_adapter.h"

// Downloads one HTTP(S) resource over a single connection into the partial file, and resumes
// with a byte range only when the server proves the resource unchanged.
class HttpAdapter : public ProtocolAdapter
{
public:
    explicit HttpAdapter(HttpClientSettings settings = {});

    QCoro::Task<> download(TaskPtr task, ProgressCallback progress) override;
    void pause(const QString &taskId) override;
    // As download(), for an owner that knows how large the body will be (the plain one
    // expects a large one).
    QCoro::Task<> download(TaskPtr task, ProgressCallback progress, HttpBodies expected);

    // Progress is reported when more than this much time has passed since the last report.
    static constexpr qint64 reportIntervalMs = 200;

    // The URL a task downloads from: its resolved source when it has one. Throws FormatError
    // for a malformed URL and StateError for a scheme other than http or https.
    static QUrl downloadUrl(const DownloadTask &task);

private:
    QCoro::Task<> _transfer(TaskPtr task, ProgressCallback progress, HttpBodies expected);
    // Checks the answer to the request and appends its body to the partial file.
    QCoro::Task<> _receive(HttpResponse &response, TaskPtr task, ProgressCallback progress, QString partialPath,
                           qint64 offset);

    HttpClientSettings m_settings;
    PauseBook m_pauses;
};
