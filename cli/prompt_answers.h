#pragma once

#include "queue/wakeup.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include <termios.h>

class DownloadController;

// Where veltridge-get finds its answers besides the terminal.
struct AnswerSources
{
    std::optional<QString> sftpPasswordFile;
    std::optional<QString> ftpPasswordFile;
    std::optional<QString> trustedFingerprint; // the one SFTP host key trusted without asking
};

// How veltridge-get answers the engines' questions without a window: an SFTP or FTP password
// from its file (--sftp-password-file, --ftp-password-file) or typed on the terminal without
// echo; the host key trusted when its fingerprint is the one given (--trust-host-key), else
// confirmed on the terminal. Without a terminal an unanswered password pauses the download and
// an unknown key is refused. A password never comes from the command line's options.
class PromptAnswers : public QObject
{
public:
    explicit PromptAnswers(AnswerSources sources);
    ~PromptAnswers() override;

    void install(DownloadController &controller);

    // Called just before a question goes to the terminal (the progress picture makes way).
    void setBeforeQuestion(std::function<void()> beforeQuestion) { m_beforeQuestion = std::move(beforeQuestion); }

    // Ctrl-C: every question on the terminal ends unanswered, and the terminal echoes again.
    void cancel();
    // A question is on the terminal (progress lines would overwrite it).
    bool asking() const { return m_asking; }
    // A download was paused because no password could be had.
    bool passwordWasMissing() const { return m_passwordMissing; }

    // The password in a file: its text without the line break that ends it.
    static std::optional<QString> readPasswordFile(const QString &path);

private:
    QCoro::Task<std::optional<bool>> _hostKey(QString host, int port, QString keyType, QString fingerprint, bool changed);
    // `kind` names the protocol in the question ("SFTP", "FTP").
    QCoro::Task<std::optional<QString>> _password(QString kind, std::optional<QString> file, QString host, int port,
                                                  QString userName);
    // One question at a time on the terminal; the answer line, or none at end of input or on
    // cancel().
    QCoro::Task<std::optional<QString>> _ask(QString question, bool hidden);
    QCoro::Task<std::optional<QString>> _readLine();
    void _restoreTerminal();

    AnswerSources m_sources;
    std::function<void()> m_beforeQuestion;
    bool m_terminal;
    bool m_asking = false;
    bool m_cancelled = false;
    bool m_passwordMissing = false;
    std::optional<termios> m_savedTerminal;
    Wakeup m_input;
    QList<std::shared_ptr<Wakeup>> m_queue; // questions waiting for their turn
};
