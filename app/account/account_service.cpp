#include "account_service.h"

#include "engine/download_errors.h"
#include "files/durable_file.h"
#include "files/private_files.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>

#include <unistd.h>

namespace {

const QString addressKey = QStringLiteral("base_url");

QString filePath(const QString &folder)
{
    return QDir(folder).filePath(AccountServiceAddress::fileName);
}

} // namespace

QUrl AccountServiceAddress::buildDefault()
{
    return QUrl(QStringLiteral(VELTRIDGE_ACCOUNT_SERVICE_URL));
}

std::variant<QUrl, QString> AccountServiceAddress::parse(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty())
        return QStringLiteral("The account service's address is not a valid web address.");
    if (url.scheme() == QLatin1String("http"))
        return QStringLiteral("The account service's address must use https://, not http://.");
    if (url.scheme() != QLatin1String("https"))
        return QStringLiteral("The account service's address must start with https://.");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("The account service's address must not contain a user name, a query or a fragment.");
    return url;
}

QUrl AccountServiceAddress::load(const QString &folder)
{
    QFile file(filePath(folder));
    if (!file.open(QIODevice::ReadOnly))
        return buildDefault();
    const QJsonDocument document = QJsonDocument::fromJson(file.read(64 * 1024));
    const auto parsed = parse(document.object().value(addressKey).toString());
    if (const QUrl *url = std::get_if<QUrl>(&parsed))
        return *url;
    return buildDefault();
}

void AccountServiceAddress::save(const QString &folder, const QUrl &address)
{
    PrivateFiles::createFolder(folder, QStringLiteral("The application's folder cannot be created."));
    const QJsonObject content{{addressKey, address.toString(QUrl::FullyEncoded)}};
    const DurableFile::Wording wording{
        QStringLiteral("The account service's address file cannot be replaced."),
        QStringLiteral("The account service's address cannot be saved."),
        QStringLiteral("The account service's address cannot be written."),
        QStringLiteral("The account service's address cannot be written to the disk."),
        QStringLiteral("The account service's address cannot be put in place."),
    };
    const QString path = filePath(folder);
    DurableFile::replace(path, path + QStringLiteral(".pending"), QJsonDocument(content).toJson(QJsonDocument::Compact),
                         wording);
}

void AccountServiceAddress::reset(const QString &folder)
{
    const QString path = filePath(folder);
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return;
    throw FileSystemError::fromErrno(QStringLiteral("The account service's address cannot be reset."), path);
}
