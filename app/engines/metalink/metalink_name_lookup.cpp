#include "metalink_name_lookup.h"

#include "engine/download_errors.h"
#include "http_url.h"
#include "links/link_router.h"
#include "metalink_descriptor.h"
#include "metalink_descriptor_read.h"
#include "engine/protocol_ids.h"

MetalinkNameLookup::MetalinkNameLookup(HttpClientSettings settings) : m_settings(std::move(settings))
{
    m_settings.timeout = timeout;
}

QCoro::Task<std::optional<QString>> MetalinkNameLookup::fileNameOf(QString link)
{
    QUrl url;
    try {
        const QString source = LinkRouter::normalizeSource(link);
        if (LinkRouter::protocolOf(source) != ProtocolId::metalink)
            co_return std::nullopt;
        url = QUrl(source);
    } catch (const DownloadError &) {
        co_return std::nullopt;
    }
    if (!url.isValid() || !HttpUrl::isHttpOrHttps(url))
        co_return std::nullopt;
    try {
        // Nothing of this object is used after the first wait, so a lookup may outlive it.
        HttpClient client(m_settings);
        QCoro::Task<QString> reading = readMetalinkDescriptor(client, url);
        const QString text = co_await reading;
        co_return MetalinkDescriptor::parse(text).fileName;
    } catch (const DownloadError &) {
    }
    co_return std::nullopt;
}
