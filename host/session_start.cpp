#include "session_start.h"

#include "relay_client.h"
#include "relay_server.h"
#include "runtime_folder.h"

#include <QDir>

#include <cstdio>

std::variant<FirstCopy, int> startSession(const QStringList &arguments)
{
    try {
        const QString folder = RuntimeFolder::currentPath();
        RuntimeFolder::makePrivate(folder);
        const auto deadline = std::chrono::steady_clock::now() + lockWait;
        for (;;) {
            SessionLock lock(folder);
            if (lock.held())
                return FirstCopy{std::move(lock), folder};
            // Each try looks for the relay for a few seconds.
            const std::optional<int> relayed =
                RelayClient::relay(QDir(folder).filePath(RelayServer::socketName), arguments);
            if (relayed)
                return *relayed;
            if (std::chrono::steady_clock::now() >= deadline)
                return 1;
        }
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "VELTRIDGE Download cannot start: %s\n", failure.what());
        return 1;
    }
}
