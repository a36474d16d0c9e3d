/*
 * Decodes each argument after argv[0] as strict UTF-8, leaving an empty string where decoding
 * fails.
 */
#include "command_line.h"

#include <QStringDecoder>

QStringList readCommandLineUtf8(int argc, const char *const *argv)
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        // A new decoder for each argument, so hasError reports this argument alone.
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        QString argument = decoder.decode(QByteArrayView(argv[i]));
        arguments.append(decoder.hasError() ? QString() : argument);
    }
    return arguments;
}
