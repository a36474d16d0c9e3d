#include "engine/protocol_adapter.h"

UnsupportedProtocolAdapter::UnsupportedProtocolAdapter(QString protocol) : m_protocol(std::move(protocol)) {}

QCoro::Task<> UnsupportedProtocolAdapter::download(TaskPtr, ProgressCallback)
{
    throw StateError(m_protocol + QStringLiteral(" engine is not installed"));
    co_return;
}

void UnsupportedProtocolAdapter::pause(const QString &) {}
