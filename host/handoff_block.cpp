/*
 * Writes and reads relay request blocks, each a 12-byte little-endian header of tag and data
 * length followed by the data. The checks are split so that a streaming reader can judge the
 * header before reading any data, while decodeHandoff applies all of them to a whole block.
 */
#include "handoff_block.h"

#include <QStringDecoder>
#include <QtEndian>

namespace HandoffBlock {

namespace {

QByteArray encode(quint64 tag, const QByteArray &data)
{
    // Uninitialized is fine here, since the two header fields overwrite all 12 bytes.
    QByteArray block(headerSize, Qt::Uninitialized);
    qToLittleEndian<quint64>(tag, block.data());
    // A 10-byte path plus its zero gives 11 bytes of data and a stored length of 11.
    qToLittleEndian<quint32>(quint32(data.size()), block.data() + 8);
    return block + data;
}

std::optional<QString> strictUtf8(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

QByteArray encodeHandoff(const QByteArray &pathUtf8)
{
    QByteArray data = pathUtf8;
    data.append('\0');
    return encode(handoffTag, data);
}

QByteArray encodeActivation()
{
    return encode(activationTag, {});
}

Header parseHeader(const QByteArray &bytes)
{
    Q_ASSERT(bytes.size() >= headerSize);
    return Header{qFromLittleEndian<quint64>(bytes.constData()),
                  qFromLittleEndian<quint32>(bytes.constData() + 8)};
}

bool acceptsHeader(const Header &header)
{
    if (header.tag == activationTag)
        return header.length == 0;
    return header.tag == handoffTag && header.length >= minLength && header.length <= maxLength;
}

std::optional<QString> pathOf(const QByteArray &data)
{
    if (data.isEmpty() || data.back() != '\0')
        return std::nullopt;
    // The final zero is dropped, so any zero still inside is an embedded one and is refused.
    const QByteArray path = data.chopped(1);
    if (path.contains('\0') || path.size() < minPathBytes || !path.endsWith(pathSuffix))
        return std::nullopt;
    return strictUtf8(path);
}

std::optional<QString> decodeHandoff(const QByteArray &block)
{
    if (block.size() < headerSize)
        return std::nullopt;
    const Header header = parseHeader(block);
    // The tag is tested first because acceptsHeader also passes activations; the size must match
    // exactly, so trailing bytes refuse the block.
    if (header.tag != handoffTag || !acceptsHeader(header) || block.size() != headerSize + qsizetype(header.length))
        return std::nullopt;
    return pathOf(block.mid(headerSize));
}

} // namespace HandoffBlock
