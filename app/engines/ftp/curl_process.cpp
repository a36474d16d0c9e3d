#include "curl_process.h"

#include <csignal>
#include <sys/prctl.h>

CurlProcess::CurlProcess(int tickIntervalMs, Output output)
{
    if (output == Output::discard)
        m_process.setStandardOutputFile(QProcess::nullDevice());
    else
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_ticks, [this] { _collectOutput(); });
    // A program that ends abruptly takes its curl with it, so that no orphan keeps writing
    // into a partial file that the next run continues.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    QObject::connect(&m_process, &QProcess::readyReadStandardError, &m_ticks, [this] { _collectErrorOutput(); });
    QObject::connect(&m_process, &QProcess::finished, &m_ticks, [this] {
        _collectErrorOutput();
        _collectOutput();
        m_ended = true;
        m_timer.stop();
        m_ticks.wake();
    });
    QObject::connect(&m_process, &QProcess::errorOccurred, &m_ticks, [this](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart)
            return;
        m_startFailure = m_process.errorString();
        m_ended = true;
        m_timer.stop();
        m_ticks.wake();
    });
    m_timer.setInterval(tickIntervalMs);
    QObject::connect(&m_timer, &QTimer::timeout, &m_ticks, [this] { m_ticks.wake(); });
}

CurlProcess::~CurlProcess()
{
    m_process.disconnect();
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

void CurlProcess::start(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    m_process.start(program, arguments);
    if (m_startFailure)
        return;
    // Written while the program starts; QProcess hands it over once the program runs.
    m_process.write(input);
    m_process.closeWriteChannel();
    m_timer.start();
}

void CurlProcess::close()
{
    if (m_process.state() != QProcess::NotRunning)
        m_process.terminate();
}

std::optional<int> CurlProcess::exitCode() const
{
    if (m_process.exitStatus() != QProcess::NormalExit)
        return std::nullopt;
    return m_process.exitCode();
}

void CurlProcess::_collectErrorOutput()
{
    const QByteArray bytes = m_process.readAllStandardError();
    if (m_errorText.size() < errorTextLimit)
        m_errorText += m_decoder.decode(bytes);
}

void CurlProcess::_collectOutput()
{
    const QByteArray bytes = m_process.readAllStandardOutput();
    m_output += bytes.left(outputLimit - m_output.size());
}
