#include "queue/engine_registry.h"

void EngineRegistry::define(const QString &protocol, Factory factory)
{
    m_factories.insert(protocol, std::move(factory));
    m_engines.erase(protocol);
}

ProtocolAdapter &EngineRegistry::adapterFor(const QString &protocol)
{
    auto found = m_engines.find(protocol);
    if (found == m_engines.end()) {
        const Factory factory = m_factories.value(protocol);
        auto engine = factory ? factory(*this) : std::make_unique<UnsupportedProtocolAdapter>(protocol);
        found = m_engines.emplace(protocol, std::move(engine)).first;
    }
    return *found->second;
}
