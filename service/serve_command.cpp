#include "serve_command.h"

#include "account_service.h"

#include <QCoreApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslKey>
#include <QTimer>

namespace ServeCommand {

namespace {

struct Options
{
    QHostAddress address;
    quint16 port = 0;
    QString certificate;
    QString key;
};

std::optional<Options> parse(const QStringList &arguments)
{
    Options options;
    for (qsizetype i = 0; i + 1 < arguments.size(); i += 2) {
        const QString &name = arguments.at(i);
        const QString &value = arguments.at(i + 1);
        if (name == QLatin1String("--listen")) {
            const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            const uint port = value.mid(colon + 1).toUInt(&ok);
            QString host = value.left(colon);
            if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
                host = host.mid(1, host.size() - 2);
            if (colon < 0 || !ok || port > 65535 || !options.address.setAddress(host))
                return std::nullopt;
            options.port = quint16(port);
        } else if (name == QLatin1String("--cert")) {
            options.certificate = value;
        } else if (name == QLatin1String("--key")) {
            options.key = value;
        } else {
            return std::nullopt;
        }
    }
    if (arguments.size() % 2 != 0 || options.address.isNull() || options.certificate.isEmpty() || options.key.isEmpty())
        return std::nullopt;
    return options;
}

std::optional<QSslConfiguration> tlsConfiguration(const Options &options, QTextStream &err)
{
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(options.certificate);
    QFile keyFile(options.key);
    if (chain.isEmpty() || !keyFile.open(QIODevice::ReadOnly)) {
        err << "serve: cannot read the certificate or the key\n";
        return std::nullopt;
    }
    const QByteArray pem = keyFile.readAll();
    QSslKey key(pem, QSsl::Rsa);
    if (key.isNull())
        key = QSslKey(pem, QSsl::Ec);
    if (key.isNull()) {
        err << "serve: the key is not an RSA or EC key in PEM form\n";
        return std::nullopt;
    }
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain(chain);
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    configuration.setProtocol(QSsl::TlsV1_2OrLater);
    return configuration;
}

} // namespace

int run(ServiceStore &store, const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    const auto options = parse(arguments);
    if (!options) {
        err << "usage: serve --listen ADDR:PORT --cert FILE --key FILE\n";
        return 2;
    }
    const auto tls = tlsConfiguration(*options, err);
    if (!tls)
        return 1;
    ServiceSettings settings;
    AccountService service(store, settings);
    if (!service.listen(options->address, options->port, *tls)) {
        err << "serve: cannot listen on " << options->address.toString() << ":" << options->port << "\n";
        return 1;
    }
    // Old failures, challenges and tickets are removed now and then; the checks never rely on it.
    QTimer prune;
    QObject::connect(&prune, &QTimer::timeout, [&store, &settings] {
        store.pruneExpired(settings.clock() - settings.failureWindowMs);
    });
    prune.start(10 * 60 * 1000);
    out << "listening on " << options->address.toString() << ":" << service.port() << Qt::endl;
    return QCoreApplication::exec();
}

} // namespace ServeCommand
