#include "metalink_descriptor.h"

#include "engine/download_errors.h"
#include "links/download_request_checks.h"
#include "http_url.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <optional>

namespace {

int priorityOf(const QXmlStreamAttributes &attributes)
{
    bool ok = false;
    const int priority = attributes.value(QLatin1String("priority")).toInt(&ok);
    return ok ? priority : MetalinkDescriptor::missingPriority;
}

// A name for the saved file: only the last element of a path the descriptor may give, and
// nothing that could name a folder or carry a control character.
std::optional<QString> lastPathElement(const QString &name)
{
    static const QRegularExpression separators(QStringLiteral("[\\\\/]"));
    const QString last = name.section(separators, -1).trimmed();
    return isValidFileName(last) ? std::optional<QString>(last) : std::nullopt;
}

// Reads the whole document, counting every file element and collecting the url and hash
// elements below the first one.
struct Reader
{
    QXmlStreamReader xml;
    int files = 0;
    int depth = 0;
    std::optional<int> openFileDepth; // depth of the first file element while inside it
    MetalinkDescriptor result;

    explicit Reader(const QString &text) : xml(text) {}

    void run()
    {
        while (!xml.atEnd()) {
            const auto token = xml.readNext();
            if (token == QXmlStreamReader::StartElement) {
                startElement();
            } else if (token == QXmlStreamReader::EndElement) {
                --depth;
                if (openFileDepth && depth == *openFileDepth)
                    openFileDepth.reset();
            }
        }
        if (xml.hasError())
            throw FormatError(QStringLiteral("Malformed Metalink descriptor: %1").arg(xml.errorString()));
    }

    void startElement()
    {
        const auto name = xml.name();
        if (name == QLatin1String("file") && ++files == 1) {
            openFileDepth = depth;
            result.fileName = lastPathElement(xml.attributes().value(QLatin1String("name")).toString());
        }
        if (openFileDepth && name == QLatin1String("size") && !result.size) {
            bool ok = false;
            const qint64 size = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed().toLongLong(&ok);
            if (ok && size >= 0)
                result.size = size;
            return;
        }
        if (openFileDepth && name == QLatin1String("url")) {
            const int priority = priorityOf(xml.attributes());
            // All descendant text joined; the end element is consumed with it.
            const QUrl url(xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed());
            if (url.isValid() && HttpUrl::isHttpOrHttps(url))
                result.mirrors.append({priority, url});
            return;
        }
        if (openFileDepth && name == QLatin1String("hash")) {
            const QString type = xml.attributes().value(QLatin1String("type")).toString().toLower();
            result.hashes.append({type, xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed()});
            return;
        }
        ++depth;
    }
};

} // namespace

MetalinkDescriptor MetalinkDescriptor::parse(const QString &text)
{
    Reader reader(text);
    reader.run();
    if (reader.files != 1)
        throw StateError(QStringLiteral("Metalink must describe exactly one file."));
    MetalinkDescriptor descriptor = std::move(reader.result);
    if (descriptor.mirrors.isEmpty())
        throw StateError(QStringLiteral("No HTTP or HTTPS mirror in Metalink."));
    std::stable_sort(descriptor.mirrors.begin(), descriptor.mirrors.end(),
                     [](const Mirror &a, const Mirror &b) { return a.priority < b.priority; });
    return descriptor;
}

std::optional<MetalinkDescriptor::Digest> MetalinkDescriptor::preferredDigest() const
{
    static const QList<std::pair<QString, int>> preference{
        {QStringLiteral("sha-256"), 64}, {QStringLiteral("sha-512"), 128}, {QStringLiteral("sha-1"), 40}, {QStringLiteral("md5"), 32}};
    static const QRegularExpression hex(QStringLiteral("^[0-9A-Fa-f]+$"));
    for (const auto &[algorithm, length] : preference) {
        const auto found = std::find_if(hashes.cbegin(), hashes.cend(), [&](const Hash &hash) { return hash.type == algorithm; });
        if (found != hashes.cend() && found->hex.size() == length && hex.match(found->hex).hasMatch())
            return Digest{algorithm, found->hex};
    }
    return std::nullopt;
}
