#include "checksum_check.h"

#include "download_errors.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

std::optional<QCryptographicHash::Algorithm> checksumAlgorithmFromName(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("md5"))
        return QCryptographicHash::Md5;
    if (lower == QLatin1String("sha1") || lower == QLatin1String("sha-1"))
        return QCryptographicHash::Sha1;
    if (lower == QLatin1String("sha256") || lower == QLatin1String("sha-256"))
        return QCryptographicHash::Sha256;
    if (lower == QLatin1String("sha512") || lower == QLatin1String("sha-512"))
        return QCryptographicHash::Sha512;
    return std::nullopt;
}

static QString digestOf(const QString &path, QCryptographicHash::Algorithm algorithm)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError::fromErrno(QStringLiteral("Cannot open file for checksum"), path);
    QCryptographicHash hash(algorithm);
    QByteArray buffer(1 << 20, Qt::Uninitialized);
    for (;;) {
        const qint64 count = file.read(buffer.data(), buffer.size());
        if (count < 0)
            throw FileSystemError::fromErrno(QStringLiteral("Cannot read file for checksum"), path);
        if (count == 0)
            break;
        hash.addData(QByteArrayView(buffer.constData(), count));
    }
    return QString::fromLatin1(hash.result().toHex());
}

QCoro::Task<QString> fileDigestHex(QString path, QCryptographicHash::Algorithm algorithm)
{
    // Hashing a large file takes seconds; keep the event loop free meanwhile.
    // Started outside the co_await expression: g++ 12 mishandles temporaries of template
    // calls that take a lambda inside one.
    QFuture<QString> digest = QtConcurrent::run([path, algorithm] { return digestOf(path, algorithm); });
    co_return co_await digest;
}

QCoro::Task<> verifyChecksum(QString path, std::optional<QString> algorithm, std::optional<QString> expected,
                             ChecksumVariant variant)
{
    const QString expectedText = expected.value_or(QString());
    const bool nothingToCheck =
        variant == ChecksumVariant::segmented ? expectedText.isEmpty() : expectedText.trimmed().isEmpty();
    if (nothingToCheck)
        co_return;

    const auto digest = checksumAlgorithmFromName(algorithm.value_or(QString()));
    if (!digest || !algorithm) {
        throw StateError(variant == ChecksumVariant::fileTransfer ? QStringLiteral("Unsupported checksum algorithm.")
                                                                  : QStringLiteral("Unsupported checksum algorithm"));
    }

    const QString actual = co_await fileDigestHex(path, *digest);
    if (actual != expectedText.trimmed().toLower()) {
        throw StateError(variant == ChecksumVariant::singleStream
                             ? QStringLiteral("Checksum mismatch; partial file retained for inspection.")
                             : QStringLiteral("Checksum mismatch; partial file retained."));
    }
}
