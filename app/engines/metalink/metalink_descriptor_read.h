#pragma once

#include "http_client.h"

#include <QCoroTask>
#include <QString>
#include <QUrl>

// Fetches a Metalink descriptor's text over HTTP(S): a 200 answer, at most 1 MiB, strict
// UTF-8 and no document type declaration. Throws the engine's errors for each refusal.
QCoro::Task<QString> readMetalinkDescriptor(HttpClient &client, QUrl url);

inline constexpr qint64 metalinkDescriptorLimit = 1024 * 1024;
