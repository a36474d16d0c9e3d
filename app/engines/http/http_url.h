#pragma once

#include "engine/download_errors.h"

#include <QUrl>

// The scheme checks every HTTP-family engine makes; schemes compare without regard to case.
namespace HttpUrl {

inline bool isHttps(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
}

inline bool isHttp(const QUrl &url)
{
    return url.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) == 0;
}

inline bool isHttpOrHttps(const QUrl &url)
{
    return isHttp(url) || isHttps(url);
}

// Each engine refuses other schemes in its own words.
inline void requireHttpOrHttps(const QUrl &url, const QString &refusal)
{
    if (!isHttpOrHttps(url))
        throw StateError(refusal);
}

} // namespace HttpUrl
