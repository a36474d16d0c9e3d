#include "prompt_answers.h"

#include "queue/download_controller.h"

#include <QFile>
#include <QPointer>
#include <QSocketNotifier>

#include <cstdio>
#include <utility>
#include <unistd.h>

namespace {

void say(const QString &text)
{
    std::fprintf(stderr, "%s", qPrintable(text));
    std::fflush(stderr);
}

QCoro::Task<std::optional<bool>> untrusted()
{
    co_return false;
}

QCoro::Task<std::optional<QString>> noPassword()
{
    co_return std::nullopt;
}

QString withPrefix(const QString &fingerprint)
{
    return fingerprint.startsWith(QLatin1String("SHA256:")) ? fingerprint : QStringLiteral("SHA256:") + fingerprint;
}

} // namespace

PromptAnswers::PromptAnswers(AnswerSources sources)
    : m_sources(std::move(sources)), m_terminal(::isatty(STDIN_FILENO) == 1)
{
}

PromptAnswers::~PromptAnswers()
{
    _restoreTerminal();
}

std::optional<QString> PromptAnswers::readPasswordFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray text = file.read(64 * 1024);
    if (text.endsWith('\n'))
        text.chop(1);
    if (text.endsWith('\r'))
        text.chop(1);
    return QString::fromUtf8(text);
}

void PromptAnswers::install(DownloadController &controller)
{
    const QPointer<PromptAnswers> self(this);
    controller.setHostKeyPrompt([self](QString host, int port, QString keyType, QString fingerprint, bool changed) {
        if (!self)
            return untrusted();
        return self->_hostKey(host, port, keyType, fingerprint, changed);
    });
    controller.setPasswordPrompt([self](QString host, int port, QString userName) {
        if (!self)
            return noPassword();
        return self->_password(QStringLiteral("SFTP"), self->m_sources.sftpPasswordFile, host, port, userName);
    });
    controller.setFtpPasswordPrompt([self](QString host, int port, QString userName) {
        if (!self)
            return noPassword();
        return self->_password(QStringLiteral("FTP"), self->m_sources.ftpPasswordFile, host, port, userName);
    });
}

QCoro::Task<std::optional<bool>> PromptAnswers::_hostKey(QString host, int port, QString keyType, QString fingerprint,
                                                       bool changed)
{
    const QString where = host + QLatin1Char(':') + QString::number(port);
    const QString heading = changed ? QStringLiteral("WARNING: the host key of %1 has CHANGED since you trusted it.\n").arg(where)
                                    : QStringLiteral("%1 is not a known SFTP server.\n").arg(where);
    const QString details = QStringLiteral("  key type:    %1\n  fingerprint: %2\n").arg(keyType, fingerprint);
    if (m_sources.trustedFingerprint) {
        if (withPrefix(*m_sources.trustedFingerprint) == fingerprint)
            co_return true;
        say(QStringLiteral("veltridge-get: %1%2  refused: it is not the fingerprint given with --trust-host-key.\n")
                .arg(heading, details));
        co_return false;
    }
    if (!m_terminal) {
        say(QStringLiteral("veltridge-get: %1%2  refused; once you have checked the fingerprint, run the command again "
                           "with --trust-host-key %3\n")
                .arg(heading, details, fingerprint));
        co_return false;
    }
    QCoro::Task<std::optional<QString>> asking =
        _ask(heading + details + QStringLiteral("Trust this key and connect? [y/N] "), false);
    const std::optional<QString> answer = co_await asking;
    co_return answer && (answer->trimmed().compare(QLatin1String("y"), Qt::CaseInsensitive) == 0 ||
                         answer->trimmed().compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0);
}

QCoro::Task<std::optional<QString>> PromptAnswers::_password(QString kind, std::optional<QString> file, QString host,
                                                             int port, QString userName)
{
    if (file) {
        // Read at every run, so a changed file counts, and kept no longer than that.
        const std::optional<QString> password = readPasswordFile(*file);
        if (!password) {
            say(QStringLiteral("veltridge-get: cannot read the %1 password file %2\n").arg(kind, *file));
            m_passwordMissing = true;
        }
        co_return password;
    }
    if (!m_terminal) {
        m_passwordMissing = true;
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> asking =
        _ask(QStringLiteral("%1 password for %2@%3:%4: ").arg(kind, userName, host).arg(port), true);
    std::optional<QString> password = co_await asking;
    if (!password)
        m_passwordMissing = true;
    co_return password;
}

QCoro::Task<std::optional<QString>> PromptAnswers::_ask(QString question, bool hidden)
{
    if (m_asking) {
        auto turn = std::make_shared<Wakeup>();
        m_queue.append(turn);
        co_await turn->wait();
    }
    if (m_cancelled)
        co_return std::nullopt;
    m_asking = true;
    if (m_beforeQuestion)
        m_beforeQuestion();
    // Echo goes off before the question shows, so nothing typed after it ever appears.
    termios current;
    if (hidden && ::tcgetattr(STDIN_FILENO, &current) == 0) {
        m_savedTerminal = current;
        current.c_lflag &= ~tcflag_t(ECHO);
        current.c_lflag |= ECHONL;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &current);
    }
    say(QStringLiteral("\n") + question);
    QCoro::Task<std::optional<QString>> reading = _readLine();
    const std::optional<QString> answer = co_await reading;
    _restoreTerminal();
    m_asking = false;
    if (!m_queue.isEmpty())
        m_queue.takeFirst()->wake();
    co_return answer;
}

QCoro::Task<std::optional<QString>> PromptAnswers::_readLine()
{
    QSocketNotifier readable(STDIN_FILENO, QSocketNotifier::Read);
    connect(&readable, &QSocketNotifier::activated, &m_input, &Wakeup::wake);
    QByteArray line;
    while (!m_cancelled) {
        co_await m_input.wait();
        if (m_cancelled)
            break;
        char byte = 0;
        // In the terminal's line mode a readable descriptor holds a whole line.
        for (;;) {
            const ssize_t got = ::read(STDIN_FILENO, &byte, 1);
            if (got <= 0)
                co_return std::nullopt; // end of input
            if (byte == '\n') {
                const QString text = QString::fromUtf8(line);
                line.fill(0);
                co_return text;
            }
            line.append(byte);
        }
    }
    line.fill(0);
    co_return std::nullopt;
}

void PromptAnswers::_restoreTerminal()
{
    if (const auto saved = std::exchange(m_savedTerminal, std::nullopt))
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &*saved);
}

void PromptAnswers::cancel()
{
    m_cancelled = true;
    _restoreTerminal();
    m_input.wake();
    for (const auto &turn : std::as_const(m_queue))
        turn->wake();
}
