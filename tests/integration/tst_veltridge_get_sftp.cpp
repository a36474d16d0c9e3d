#include "patterned_data.h"
#include "sshd_fixture.h"
#include "pseudo_terminal.h"
#include "temp_folder.h"
#include "terminal_screen.h"

#include <QProcess>
#include <QtTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

struct Outcome
{
    int exitCode = -1;
    QString err;
};

// veltridge-get keeps the servers it was told to trust in its own folder (the --state folder),
// and trusts the window's too, without ever writing the window's file.
const QString knownHostsPath = QStringLiteral("state/sftp_known_hosts_v1.json");
const QString windowsKnownHostsPath = QStringLiteral("data/net.veltridge/VELTRIDGE Download/sftp_known_hosts_v1.json");

} // namespace

// veltridge-get answers the SFTP engine's questions without a window: a password file, a
// fingerprint to trust, or questions on the terminal. Against a real sshd on loopback.
class VeltridgeGetSftpTest : public QObject
{
    Q_OBJECT

private:
    SshdServer m_sshd;
    QString m_served;

    void prepare(QProcess &process, const TempFolder &home) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home.path());
        env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        process.setProcessEnvironment(env);
    }

    QStringList download(const TempFolder &home, const QString &name) const
    {
        return {QStringLiteral("-d"), home.filePath(QStringLiteral("out")), QStringLiteral("-o"), name,
                QStringLiteral("--state"), home.filePath(QStringLiteral("state")), m_sshd.url(QStringLiteral("file.bin"))};
    }

    Outcome run(const TempFolder &home, const QStringList &arguments) const
    {
        QProcess process;
        prepare(process, home);
        process.setStandardInputFile(QProcess::nullDevice()); // no terminal
        process.start(QStringLiteral(VELTRIDGE_GET_PATH), arguments);
        Outcome outcome;
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            return outcome;
        }
        outcome.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        outcome.err = QString::fromUtf8(process.readAllStandardError());
        return outcome;
    }

    QString passwordFile(const TempFolder &home, const QString &password) const
    {
        const QString path = home.filePath(QStringLiteral("password"));
        writeFileBytes(path, password.toUtf8() + '\n');
        return path;
    }

private slots:
    void initTestCase()
    {
        QVERIFY2(m_sshd.start(), qPrintable(m_sshd.errorString()));
        m_served = m_sshd.filePath(QStringLiteral("file.bin"));
        QVERIFY(writePatternedFile(m_served, 1024 * 1024 + 3));
    }

    void passwordFileAndTrustedFingerprint()
    {
        TempFolder home;
        const QString password = passwordFile(home, m_sshd.password());
        const Outcome first = run(home, QStringList{QStringLiteral("--sftp-password-file"), password,
                                                    QStringLiteral("--trust-host-key"), m_sshd.fingerprint()} +
                                            download(home, QStringLiteral("a.bin")));
        QCOMPARE(first.exitCode, 0);
        QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/a.bin"))), fileSha256(m_served));
        QVERIFY(fileBytes(home.filePath(knownHostsPath)).contains(m_sshd.fingerprint().toUtf8()));

        // Trusted now: the next run needs no fingerprint.
        const Outcome second =
            run(home, QStringList{QStringLiteral("--sftp-password-file"), password} + download(home, QStringLiteral("b.bin")));
        QCOMPARE(second.exitCode, 0);
        QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/b.bin"))), fileSha256(m_served));
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("data/net.veltridge"))));
    }

    // A server the window trusts is trusted here too, and the window's file stays as it was.
    void serverTrustedByTheWindowIsTrusted()
    {
        TempFolder home;
        const QByteArray windows = QStringLiteral("{\"127.0.0.1:%1\":\"%2\"}")
                                       .arg(m_sshd.port())
                                       .arg(m_sshd.fingerprint())
                                       .toUtf8();
        QVERIFY(QDir().mkpath(QFileInfo(home.filePath(windowsKnownHostsPath)).absolutePath()));
        QVERIFY(writeFileBytes(home.filePath(windowsKnownHostsPath), windows));
        const Outcome outcome = run(home, QStringList{QStringLiteral("--sftp-password-file"),
                                                      passwordFile(home, m_sshd.password())} +
                                              download(home, QStringLiteral("w.bin")));
        QCOMPARE(outcome.exitCode, 0);
        QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/w.bin"))), fileSha256(m_served));
        QCOMPARE(fileBytes(home.filePath(windowsKnownHostsPath)), windows);
    }

    void refusals_data()
    {
        QTest::addColumn<bool>("withPassword");
        QTest::addColumn<QString>("fingerprint");
        QTest::addColumn<QString>("said");
        QTest::newRow("another fingerprint")
            << true << QStringLiteral("SHA256:") + QStringLiteral("A").repeated(43)
            << QStringLiteral("it is not the fingerprint given with --trust-host-key");
        QTest::newRow("no fingerprint and no terminal") << true << QString() << QStringLiteral("--trust-host-key SHA256:");
        // The key is settled before the password is asked for: given here, so the password is what is missing.
        QTest::newRow("no password and no terminal") << false << m_sshd.fingerprint()
                                                     << QStringLiteral("paused: no SFTP password was given");
    }

    void refusals()
    {
        QFETCH(bool, withPassword);
        QFETCH(QString, fingerprint);
        QFETCH(QString, said);
        TempFolder home;
        QStringList arguments;
        if (withPassword)
            arguments << QStringLiteral("--sftp-password-file") << passwordFile(home, m_sshd.password());
        if (!fingerprint.isEmpty())
            arguments << QStringLiteral("--trust-host-key") << fingerprint;
        const Outcome outcome = run(home, arguments + download(home, QStringLiteral("r.bin")));
        QCOMPARE(outcome.exitCode, 1);
        QVERIFY2(outcome.err.contains(said), qPrintable(outcome.err));
        if (withPassword) // the key that was refused is shown, so the user can check it
            QVERIFY2(outcome.err.contains(m_sshd.fingerprint()), qPrintable(outcome.err));
        QVERIFY(!QFileInfo::exists(home.filePath(QStringLiteral("out/r.bin"))));
        if (fingerprint != m_sshd.fingerprint())
            QVERIFY(!QFileInfo::exists(home.filePath(knownHostsPath)));
    }

    void asksOnTheTerminalWithoutEcho()
    {
        TempFolder home;
        PseudoTerminal terminal;
        QVERIFY(!terminal.slave().isEmpty());
        QProcess process;
        prepare(process, home);
        process.setStandardInputFile(terminal.slave());
        process.start(QStringLiteral(VELTRIDGE_GET_PATH), download(home, QStringLiteral("t.bin")));
        QVERIFY(process.waitForStarted());
        QString err;
        const auto said = [&process, &err](const QString &text) {
            return QTest::qWaitFor(
                [&] {
                    err += QString::fromUtf8(process.readAllStandardError());
                    return err.contains(text) || process.state() == QProcess::NotRunning;
                },
                60000) &&
                   err.contains(text);
        };
        // The key first, then the password.
        QVERIFY2(said(QStringLiteral("Trust this key and connect? [y/N] ")), qPrintable(err));
        QVERIFY(err.contains(m_sshd.fingerprint()));
        QVERIFY(terminal.type("y\n"));
        QVERIFY2(said(QStringLiteral("SFTP password for %1@127.0.0.1:%2: ").arg(m_sshd.userName()).arg(m_sshd.port())),
                 qPrintable(err));
        QVERIFY(terminal.type(m_sshd.password().toUtf8() + '\n'));
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(fileSha256(home.filePath(QStringLiteral("out/t.bin"))), fileSha256(m_served));
        // The answer to the key question was echoed; the password never was.
        const QByteArray shown = terminal.shown();
        QVERIFY2(shown.contains("y"), shown.constData());
        QVERIFY2(!shown.contains(m_sshd.password().toUtf8()), shown.constData());
    }

    // The progress picture never draws over a question: what the user was asked, and typed,
    // is still on the screen when the download has finished below it.
    void questionsStayOnTheScreen()
    {
        TempFolder home;
        PseudoTerminal terminal;
        QVERIFY(!terminal.slave().isEmpty());
        QProcess process;
        prepare(process, home);
        process.setStandardInputFile(terminal.slave());
        process.setStandardOutputFile(terminal.slave());
        process.setStandardErrorFile(terminal.slave());
        process.start(QStringLiteral(VELTRIDGE_GET_PATH), download(home, QStringLiteral("s.bin")));
        QVERIFY(process.waitForStarted());
        const QByteArray passwordQuestion = "SFTP password for ";
        const QByteArray keyQuestion = "Trust this key and connect? [y/N] ";
        // Each question is answered once it shows, in whatever order they come.
        bool passwordGiven = false;
        bool keyTrusted = false;
        QVERIFY(QTest::qWaitFor(
            [&] {
                const QByteArray shown = terminal.shown();
                if (!passwordGiven && shown.contains(passwordQuestion))
                    passwordGiven = terminal.type(m_sshd.password().toUtf8() + '\n');
                if (!keyTrusted && shown.contains(keyQuestion))
                    keyTrusted = terminal.type("y\n");
                return process.state() == QProcess::NotRunning;
            },
            120000));
        QCOMPARE(process.exitCode(), 0);
        QVERIFY(passwordGiven && keyTrusted);

        TerminalScreen screen;
        screen.feed(terminal.shown());
        const QStringList lines = screen.lines();
        const auto rowOf = [&lines](const QString &start) {
            for (qsizetype row = 0; row < lines.size(); ++row) {
                if (lines[row].startsWith(start))
                    return row;
            }
            return qsizetype(-1);
        };
        const qsizetype asked = rowOf(QString::fromUtf8(passwordQuestion));
        const qsizetype trusted = rowOf(QString::fromUtf8(keyQuestion) + QLatin1Char('y'));
        const qsizetype finished = rowOf(QStringLiteral("s.bin "));
        QVERIFY2(asked >= 0 && trusted >= 0, qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY2(lines.last().contains(QStringLiteral("Complete")) || lines[lines.size() - 2].contains(QStringLiteral("Complete")),
                 qPrintable(lines.join(QLatin1Char('\n'))));
        QVERIFY(finished >= 0);
    }
};

QTEST_GUILESS_MAIN(VeltridgeGetSftpTest)
#include "tst_veltridge_get_sftp.moc"
