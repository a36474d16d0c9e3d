#include "sftp_prompts.h"

#include "queue/download_controller.h"
#include "prompt_broker.h"

#include <QPointer>

namespace {

// Coroutines with every argument by value: the hook that starts them may be replaced
// while they wait.
QCoro::Task<std::optional<bool>> askHostKey(QPointer<PromptBroker> broker, QString text)
{
    if (!broker || !broker->attached())
        co_return false;
    QCoro::Task<QVariant> asking = broker->ask(QStringLiteral("hostKey"), {{QStringLiteral("text"), text}});
    const QVariant answer = co_await asking;
    co_return answer.metaType() == QMetaType::fromType<bool>() && answer.toBool();
}

QCoro::Task<std::optional<QString>> askPassword(QPointer<PromptBroker> broker, QString kind, QString line)
{
    if (!broker || !broker->attached())
        co_return std::nullopt;
    QCoro::Task<QVariant> asking = broker->ask(kind, {{QStringLiteral("line"), line}});
    const QVariant answer = co_await asking;
    if (answer.metaType() != QMetaType::fromType<QString>())
        co_return std::nullopt;
    co_return answer.toString();
}

} // namespace

QString SftpPrompts::hostKeyText(const Translate &translate, const QString &host, int port,
                                 const QString &keyType, const QString &fingerprint, bool changed)
{
    const char *heading = changed ? QT_TRID_NOOP("sftpHostKeyChanged") : QT_TRID_NOOP("sftpHostKeyNew");
    return translate(QString::fromLatin1(heading)) + QStringLiteral("\n\n") + host + QLatin1Char(':') + QString::number(port) + QLatin1Char('\n')
         + keyType + QLatin1Char('\n') + fingerprint;
}

QString SftpPrompts::passwordLine(const QString &host, int port, const QString &userName)
{
    return userName + QLatin1Char('@') + host + QLatin1Char(':') + QString::number(port);
}

HostKeyPrompt SftpPrompts::hostKeyPrompt(PromptBroker &broker, Translate translate)
{
    return [broker = QPointer<PromptBroker>(&broker), translate = std::move(translate)](
               QString host, int port, QString keyType, QString fingerprint, bool changed) {
        return askHostKey(broker, hostKeyText(translate, host, port, keyType, fingerprint, changed));
    };
}

PasswordPrompt SftpPrompts::passwordPrompt(PromptBroker &broker)
{
    return [broker = QPointer<PromptBroker>(&broker)](QString host, int port, QString userName) {
        return askPassword(broker, QStringLiteral("password"), passwordLine(host, port, userName));
    };
}

PasswordPrompt SftpPrompts::ftpPasswordPrompt(PromptBroker &broker)
{
    return [broker = QPointer<PromptBroker>(&broker)](QString host, int port, QString userName) {
        return askPassword(broker, QStringLiteral("ftpPassword"), passwordLine(host, port, userName));
    };
}

void SftpPrompts::install(DownloadController &controller, PromptBroker &broker, Translate translate)
{
    controller.setHostKeyPrompt(hostKeyPrompt(broker, std::move(translate)));
    controller.setPasswordPrompt(passwordPrompt(broker));
    controller.setFtpPasswordPrompt(ftpPasswordPrompt(broker));
}

void SftpPrompts::uninstall(DownloadController &controller)
{
    controller.setHostKeyPrompt(nullptr);
    controller.setPasswordPrompt(nullptr);
    controller.setFtpPasswordPrompt(nullptr);
}
