#include "coro_test.h"
#include "queue/engine_registry.h"
#include "sftp_prompt_forwards.h"

#include <QtTest>

Q_DECLARE_METATYPE(std::optional<bool>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

QCoro::Task<std::optional<bool>> answerKey(std::optional<bool> answer)
{
    co_return answer;
}

QCoro::Task<std::optional<QString>> answerPassword(std::optional<QString> answer)
{
    co_return answer;
}

} // namespace

class SftpPromptForwardsTest : public QObject
{
    Q_OBJECT

private slots:
    void hostKeyIsTrustedOnlyOnAYes_data()
    {
        QTest::addColumn<bool>("hasPrompt");
        QTest::addColumn<std::optional<bool>>("answer");
        QTest::addColumn<bool>("trusted");
        QTest::newRow("no window") << false << std::optional<bool>() << false;
        QTest::newRow("no answer") << true << std::optional<bool>() << false;
        QTest::newRow("refused") << true << std::optional<bool>(false) << false;
        QTest::newRow("trusted") << true << std::optional<bool>(true) << true;
    }

    void hostKeyIsTrustedOnlyOnAYes()
    {
        QFETCH(bool, hasPrompt);
        QFETCH(std::optional<bool>, answer);
        QFETCH(bool, trusted);
        EngineRegistry registry;
        // Made before the window sets its prompt, as the engine is.
        const SftpPromptForwards forwards = sftpPromptForwards(registry.prompts());
        QStringList asked;
        if (hasPrompt) {
            registry.prompts().hostKey = [&](QString host, int port, QString type, QString fingerprint, bool changed) {
                asked << QStringLiteral("%1:%2 %3 %4 %5").arg(host).arg(port).arg(type, fingerprint).arg(changed);
                return answerKey(answer);
            };
        }
        const bool result = await(forwards.hostKey(QStringLiteral("h.example"), 2222, QStringLiteral("ssh-ed25519"),
                                                   QStringLiteral("SHA256:abc"), true));
        QCOMPARE(result, trusted);
        QCOMPARE(asked, hasPrompt ? QStringList{QStringLiteral("h.example:2222 ssh-ed25519 SHA256:abc 1")} : QStringList{});
    }

    void passwordIsWhatTheUserTyped_data()
    {
        QTest::addColumn<bool>("hasPrompt");
        QTest::addColumn<std::optional<QString>>("answer");
        QTest::newRow("no window") << false << std::optional<QString>();
        QTest::newRow("declined") << true << std::optional<QString>();
        QTest::newRow("typed") << true << std::optional<QString>(QStringLiteral("s3cret"));
        QTest::newRow("empty") << true << std::optional<QString>(QString(""));
    }

    void passwordIsWhatTheUserTyped()
    {
        QFETCH(bool, hasPrompt);
        QFETCH(std::optional<QString>, answer);
        EngineRegistry registry;
        const SftpPromptForwards forwards = sftpPromptForwards(registry.prompts());
        QString askedFor;
        if (hasPrompt) {
            registry.prompts().password = [&](QString host, int port, QString user) {
                askedFor = QStringLiteral("%1@%2:%3").arg(user, host).arg(port);
                return answerPassword(answer);
            };
        }
        const std::optional<QString> result = await(forwards.password(QStringLiteral("h"), 22, QStringLiteral("ann")));
        QCOMPARE(result, hasPrompt ? answer : std::nullopt);
        QCOMPARE(askedFor, hasPrompt ? QStringLiteral("ann@h:22") : QString());
    }

    void aClosedWindowAnswersAsNobody()
    {
        EngineRegistry registry;
        const SftpPromptForwards forwards = sftpPromptForwards(registry.prompts());
        registry.prompts().password = [](QString, int, QString) { return answerPassword(QStringLiteral("x")); };
        QCOMPARE(await(forwards.password(QStringLiteral("h"), 22, QStringLiteral("u"))), std::optional<QString>(QStringLiteral("x")));
        registry.prompts().password = nullptr;
        QCOMPARE(await(forwards.password(QStringLiteral("h"), 22, QStringLiteral("u"))), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(SftpPromptForwardsTest)
#include "tst_sftp_prompt_forwards.moc"
