#include "checksum_check.h"

#include "download_errors.h"

#include <QCoroFuture>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <utility>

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
    // Hashing a large file takes seconds; keep the event loop free meanwhile. QtConcurrent
    // would wrap our errors in QUnhandledException and lose their kind, so the worker hands
    // its failure back itself.
    // Started outside the co_await expression: g++ 12 mishandles temporaries of template
    // calls that take a lambda inside one.
    using Outcome = std::pair<QString, std::exception_ptr>;
    QFuture<Outcome> digest = QtConcurrent::run([path, algorithm]() -> Outcome {
        try {
            return {digestOf(path, algorithm), nullptr};
        } catch (...) {
            return {QString(), std::current_exception()};
        }
    });
    const Outcome outcome = co_await digest;
    if (outcome.second)
        std::rethrow_exception(outcome.second);
    co_return outcome.first;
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

    QCoro::Task<QString> hashing = fileDigestHex(path, *digest);
    const QString actual = co_await hashing;
    if (actual != expectedText.trimmed().toLower()) {
        throw StateError(variant == ChecksumVariant::singleStream
                             ? QStringLiteral("Checksum mismatch; partial file retained for inspection.")
                             : QStringLiteral("Checksum mismatch; partial file retained."));
    }
}
