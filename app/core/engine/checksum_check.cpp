#include "engine/checksum_check.h"

#include "engine/download_errors.h"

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

namespace {

struct ChecksumWording
{
    QString unsupported;
    QString mismatch;
};

ChecksumWording wordingOf(ChecksumVariant variant)
{
    switch (variant) {
    case ChecksumVariant::singleStream:
        return {QStringLiteral("Unsupported checksum algorithm"),
                QStringLiteral("Checksum mismatch; partial file retained for inspection.")};
    case ChecksumVariant::segmented:
        return {QStringLiteral("Unsupported checksum algorithm"), QStringLiteral("Checksum mismatch; partial file retained.")};
    case ChecksumVariant::fileTransfer:
        return {QStringLiteral("Unsupported checksum algorithm."), QStringLiteral("Checksum mismatch; partial file retained.")};
    case ChecksumVariant::stream:
        break;
    }
    return {QStringLiteral("HLS SHA-256 mismatch."), QStringLiteral("HLS SHA-256 mismatch.")};
}

std::optional<QCryptographicHash::Algorithm> digestFor(const std::optional<QString> &algorithm, ChecksumVariant variant)
{
    if (!algorithm)
        return std::nullopt;
    if (variant == ChecksumVariant::stream) {
        // Only the one plain name: "sha-256" is not taken here.
        if (algorithm->toLower() != QLatin1String("sha256"))
            return std::nullopt;
        return QCryptographicHash::Sha256;
    }
    return checksumAlgorithmFromName(*algorithm);
}

} // namespace

QCoro::Task<> verifyChecksum(QString path, std::optional<QString> algorithm, std::optional<QString> expected,
                             ChecksumVariant variant)
{
    const QString expectedText = expected.value_or(QString());
    const bool onlyEmptySkips = variant == ChecksumVariant::segmented || variant == ChecksumVariant::stream;
    if (onlyEmptySkips ? expectedText.isEmpty() : expectedText.trimmed().isEmpty())
        co_return;

    const ChecksumWording wording = wordingOf(variant);
    const auto digest = digestFor(algorithm, variant);
    if (!digest)
        throw StateError(wording.unsupported);

    QCoro::Task<QString> hashing = fileDigestHex(path, *digest);
    const QString actual = co_await hashing;
    // The stream variant compares the expected text as given, without trimming.
    const QString wanted = variant == ChecksumVariant::stream ? expectedText.toLower() : expectedText.trimmed().toLower();
    if (actual != wanted)
        throw ChecksumMismatch(wording.mismatch, wanted, actual);
}
