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
        SessionLock lock(folder);
        if (lock.held())
            return FirstCopy{std::move(lock), folder};
        return RelayClient::relay(QDir(folder).filePath(RelayServer::socketName), arguments);
    } catch (const std::exception &failure) {
        std::fprintf(stderr, "VELTRIDGE Download cannot start: %s\n", failure.what());
        return 1;
    }
}
