#include "ipc/method_channel.h"

MethodChannelError::MethodChannelError(QString code, QString message)
    : m_code(std::move(code))
    , m_message(std::move(message))
    , m_what((m_code + QStringLiteral(": ") + m_message).toUtf8())
{
}

MethodChannel::MethodChannel(QString name)
    : m_name(std::move(name))
{
    m_host.m_peer = &m_app;
    m_app.m_peer = &m_host;
}

QCoro::Task<QVariant> MethodChannel::End::invoke(QString method, QVariant argument)
{
    // Copy the handler: the call may replace or remove it while it runs.
    Handler handler = m_peer->m_handler;
    if (!handler)
        throw MethodNotImplemented();
    QCoro::Task<QVariant> call = handler(std::move(method), std::move(argument));
    co_return co_await call;
}

namespace {

QCoro::Task<> sendQuietly(MethodChannel::End &end, QString method, QVariant argument)
{
    try {
        QCoro::Task<QVariant> call = end.invoke(std::move(method), std::move(argument));
        co_await call;
    } catch (...) {
        // Nobody waits for the answer, so a failure has nowhere to go.
    }
}

} // namespace

void MethodChannel::End::send(QString method, QVariant argument)
{
    sendQuietly(*this, std::move(method), std::move(argument));
}
