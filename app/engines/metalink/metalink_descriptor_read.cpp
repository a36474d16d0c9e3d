#include "metalink_descriptor_read.h"

#include "engine/download_errors.h"

#include <QStringDecoder>

namespace {

QString decodeStrictly(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw FormatError(QStringLiteral("Metalink descriptor is not valid UTF-8"));
    return text;
}

} // namespace

QCoro::Task<QString> readMetalinkDescriptor(HttpClient &client, QUrl url)
{
    const auto response = client.get(url);
    try {
        co_await response->headers();
    } catch (const StateError &) {
        // The client's only own refusal is the downgrade; the descriptor says so in its words.
        throw StateError(QStringLiteral("HTTPS to HTTP Metalink redirect refused."));
    }
    if (response->status() != 200)
        throw HttpError(QStringLiteral("Metalink HTTP %1").arg(response->status()), url.toString());
    QCoro::Task<QByteArray> body =
        readLimitedBody(*response, metalinkDescriptorLimit, QStringLiteral("Metalink descriptor exceeds 1 MiB."));
    const QString text = decodeStrictly(co_await body);
    // No document type declaration ever reaches the parser, so no entity is ever expanded.
    if (text.contains(QLatin1String("<!DOCTYPE"), Qt::CaseInsensitive))
        throw StateError(QStringLiteral("Metalink DTD is not allowed."));
    co_return text;
}
