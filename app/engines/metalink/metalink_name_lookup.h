#pragma once

#include "http_client.h"
#include "links/link_router.h"

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <optional>

// The file name a Metalink link's descriptor gives (its last path element only), read
// before the download is added so the file is saved under that name instead of the
// descriptor's. Asks only briefly; any failure gives no name.
class MetalinkNameLookup
{
public:
    explicit MetalinkNameLookup(HttpClientSettings settings = {});

    // Nothing for a link that is not a Metalink descriptor.
    QCoro::Task<std::optional<QString>> fileNameOf(LinkRoute route);

    static constexpr std::chrono::milliseconds timeout{3000};

private:
    HttpClientSettings m_settings;
};
