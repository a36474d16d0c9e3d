#include "engine_registry.h"

#include "hls_adapter.h"
#include "metalink_adapter.h"
#include "smart_http_adapter.h"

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

std::unique_ptr<EngineRegistry> standardEngines()
{
    auto engines = std::make_unique<EngineRegistry>();
    engines->define(QStringLiteral("http"), [](EngineRegistry &) { return std::make_unique<SmartHttpAdapter>(); });
    engines->define(QStringLiteral("hls"), [](EngineRegistry &) { return std::make_unique<HlsAdapter>(); });
    // The Metalink engine hands its transfers to the same segmented engine as plain links.
    engines->define(QStringLiteral("metalink"), [](EngineRegistry &registry) {
        return std::make_unique<MetalinkAdapter>(registry.adapterFor(QStringLiteral("http")));
    });
    return engines;
}
