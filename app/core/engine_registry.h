#pragma once

#include "protocol_adapter.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

// Asks the user to trust an SFTP host key: host, port, key type, fingerprint, changed.
using HostKeyPrompt = std::function<QCoro::Task<std::optional<bool>>(QString, int, QString, QString, bool)>;
// Asks the user for an SFTP password: host, port, user name. Absent means declined.
using PasswordPrompt = std::function<QCoro::Task<std::optional<QString>>(QString, int, QString)>;

// The engines of one controller, one per protocol, each created on first use and kept.
// A protocol without an engine is served by an UnsupportedProtocolAdapter.
class EngineRegistry
{
public:
    using Factory = std::function<std::unique_ptr<ProtocolAdapter>(EngineRegistry &)>;

    void define(const QString &protocol, Factory factory);
    ProtocolAdapter &adapterFor(const QString &protocol);

    // Forwards to the controller's prompts, so prompts set later still reach the engines.
    std::function<QCoro::Task<bool>(QString, int, QString, QString, bool)> hostKeyForward;
    std::function<QCoro::Task<std::optional<QString>>(QString, int, QString)> passwordForward;

private:
    QHash<QString, Factory> m_factories;
    std::map<QString, std::unique_ptr<ProtocolAdapter>> m_engines;
};

// The engines this build has, keyed by protocol identifier.
std::unique_ptr<EngineRegistry> standardEngines();
