#include "file_link_check.h"

#include <QFileInfo>

namespace ed2k {

namespace {

// "C:" at the start: a drive part on the platforms that have drives.
bool hasDrivePart(const QString &name)
{
    return name.size() >= 2 && name[1] == QLatin1Char(':') && name[0].isLetter() && name[0].unicode() < 128;
}

} // namespace

bool isPlainFileName(const QString &name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QChar(0)))
        return false;
    return !hasDrivePart(name) && QFileInfo(name).fileName() == name;
}

Result<Link> checkedFileLink(const QString &linkText)
{
    // The parser refuses a file link without a name; that is a bad file name all the same.
    if (linkText.startsWith(QLatin1String("ed2k://|file||"), Qt::CaseInsensitive))
        return Error{QStringLiteral("invalid ED2K filename")};
    Result<Link> parsed = parseLink(linkText);
    if (!parsed)
        return parsed;
    if (parsed.value().kind != LinkKind::File)
        return Error{QStringLiteral("ED2K file link required")};
    if (!isPlainFileName(parsed.value().fileName))
        return Error{QStringLiteral("invalid ED2K filename")};
    return parsed;
}

} // namespace ed2k
