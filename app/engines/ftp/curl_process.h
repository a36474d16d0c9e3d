#pragma once

#include "queue/wakeup.h"

#include <QProcess>
#include <QString>
#include <QStringDecoder>
#include <QStringList>
#include <QTimer>

#include <optional>

// One run of the curl program: started with an argument list (no shell), given its input,
// its standard output discarded or kept, and the start of its error output kept. A run's coroutine
// waits on ticks(), which wakes at every interval and when the program has ended or failed to
// start. close() ends the program without waiting, for a pause.
class CurlProcess
{
public:
    // What becomes of the standard output: a transfer writes its file itself and prints
    // nothing of use; a look at the remote file prints what it learnt.
    enum class Output { discard, keep };

    explicit CurlProcess(int tickIntervalMs, Output output = Output::discard);
    ~CurlProcess();
    CurlProcess(const CurlProcess &) = delete;
    CurlProcess &operator=(const CurlProcess &) = delete;

    // Starts the program and hands it the input, closing its standard input afterwards.
    void start(const QString &program, const QStringList &arguments, const QByteArray &input);

    // Terminates the program if it still runs.
    void close();

    Wakeup &ticks() { return m_ticks; }

    bool hasEnded() const { return m_ended; }
    // The platform's reason when the program could not be started at all.
    std::optional<QString> startFailure() const { return m_startFailure; }
    // The exit code, or none when the program ended by a signal.
    std::optional<int> exitCode() const;
    // The error output, decoded with the locale's encoding; it stops growing once it holds
    // at least errorTextLimit characters.
    const QString &errorText() const { return m_errorText; }
    // The standard output when it is kept; it stops growing at outputLimit bytes.
    const QByteArray &output() const { return m_output; }

    static constexpr qsizetype errorTextLimit = 4096;
    static constexpr qsizetype outputLimit = 65536;

private:
    void _collectErrorOutput();
    void _collectOutput();

    QProcess m_process;
    QTimer m_timer;
    Wakeup m_ticks;
    QStringDecoder m_decoder{QStringDecoder::System};
    QString m_errorText;
    QByteArray m_output;
    std::optional<QString> m_startFailure;
    bool m_ended = false;
};
