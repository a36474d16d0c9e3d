#include "metalink_name_lookup.h"

#include "engine/download_errors.h"
#include "http_url.h"
#include "metalink_descriptor.h"
#include "metalink_descriptor_read.h"

MetalinkNameLookup::MetalinkNameLookup(HttpClientSettings settings) : m_settings(std::move(settings))
{
    m_settings.timeout = timeout;
}

QCoro::Task<std::optional<QString>> MetalinkNameLookup::fileNameOf(LinkRoute route)
{
    if (route.protocol != Protocol::metalink)
        co_return std::nullopt;
    const QUrl url(route.link);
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
