#include "receive_body.h"

#include "files/target_files.h"

QCoro::Task<> receiveBody(HttpResponse &response, QString path, bool append, const PauseBook &pauses, TaskPtr task,
                          ProgressThrottle &throttle)
{
    QFile file(path);
    TargetFiles::openForWriting(file, append);
    for (;;) {
        QCoro::Task<QByteArray> reading = response.nextChunk();
        const QByteArray chunk = co_await reading;
        if (chunk.isEmpty())
            co_return;
        pauses.throwIfPauseRequested(task->id);
        TargetFiles::writeAll(file, chunk);
        task->bytesDownloaded += chunk.size();
        throttle.tick(*task);
    }
}
