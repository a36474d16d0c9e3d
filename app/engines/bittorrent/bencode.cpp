#include "bencode.h"

#include "engine/download_errors.h"

#include <QStringDecoder>

#include <algorithm>
#include <limits>
#include <optional>

namespace Bencode {

namespace {

[[noreturn]] void fail()
{
    throw FormatError(QStringLiteral("Invalid metadata"));
}

// An optional minus sign and one or more ASCII digits that fit in 64 bits; nothing else.
std::optional<qint64> parseDecimal(QByteArrayView text)
{
    const bool negative = text.startsWith('-');
    const QByteArrayView digits = negative ? text.sliced(1) : text;
    if (digits.isEmpty())
        return std::nullopt;
    // Counted towards the sign's side so that the smallest integer fits too.
    const qint64 limit = negative ? std::numeric_limits<qint64>::min() : -std::numeric_limits<qint64>::max();
    qint64 value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        const int digit = c - '0';
        if (value < (limit + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    return negative ? value : -value;
}

void encodeInto(const Value &value, QByteArray &out);

void encodeBytes(QByteArrayView bytes, QByteArray &out)
{
    out += QByteArray::number(bytes.size());
    out += ':';
    out += bytes;
}

void encodeDictionary(const Dictionary &dictionary, QByteArray &out)
{
    std::vector<qsizetype> order(size_t(dictionary.size()));
    for (qsizetype i = 0; i < dictionary.size(); ++i)
        order[size_t(i)] = i;
    // QString orders by UTF-16 code units.
    std::sort(order.begin(), order.end(),
              [&](qsizetype a, qsizetype b) { return dictionary.keyAt(a) < dictionary.keyAt(b); });
    out += 'd';
    for (const qsizetype i : order) {
        encodeBytes(dictionary.keyAt(i).toUtf8(), out);
        encodeInto(dictionary.valueAt(i), out);
    }
    out += 'e';
}

void encodeInto(const Value &value, QByteArray &out)
{
    if (const qint64 *integer = value.integer()) {
        out += 'i';
        out += QByteArray::number(*integer);
        out += 'e';
    } else if (const QByteArray *bytes = value.bytes()) {
        encodeBytes(*bytes, out);
    } else if (const List *list = value.list()) {
        out += 'l';
        for (const Value &element : *list)
            encodeInto(element, out);
        out += 'e';
    } else if (const Dictionary *dictionary = value.dictionary()) {
        encodeDictionary(*dictionary, out);
    } else {
        throw FormatError(QStringLiteral("Invalid torrent metadata"));
    }
}

} // namespace

void Dictionary::insert(const QString &key, Value value)
{
    const auto known = m_index.constFind(key);
    if (known != m_index.cend()) {
        m_values[size_t(*known)] = std::move(value);
        return;
    }
    m_index.insert(key, size());
    m_keys.push_back(key);
    m_values.push_back(std::move(value));
}

const Value *Dictionary::find(QStringView key) const
{
    for (size_t i = 0; i < m_keys.size(); ++i) {
        if (m_keys[i] == key)
            return &m_values[i];
    }
    return nullptr;
}

QString decodeText(QByteArrayView bytes)
{
    // Stateless: a sequence cut off at the end is replaced too, not held back for more input.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

Value Decoder::read(int depth)
{
    if (depth > maxDepth || ++m_valuesRead > maxValues || _atEnd())
        fail();
    const char kind = m_input[m_position++];
    Value value;
    if (kind == 'l') {
        value.data = _readList(depth);
    } else if (kind == 'd') {
        value.data = _readDictionary(depth);
    } else if (kind == 'i') {
        value.data = _readInteger();
    } else {
        --m_position;
        value.data = _readBytes();
    }
    return value;
}

List Decoder::_readList(int depth)
{
    List list;
    while (!_atEnd() && m_input[m_position] != 'e')
        list.push_back(read(depth + 1));
    if (_atEnd())
        fail();
    ++m_position;
    return list;
}

Dictionary Decoder::_readDictionary(int depth)
{
    Dictionary dictionary;
    while (!_atEnd() && m_input[m_position] != 'e') {
        const Value key = read(depth + 1);
        const QByteArray *keyBytes = key.bytes();
        if (!keyBytes)
            fail();
        Value value = read(depth + 1);
        dictionary.insert(decodeText(*keyBytes), std::move(value));
    }
    if (_atEnd())
        fail();
    ++m_position;
    return dictionary;
}

qint64 Decoder::_readInteger()
{
    const qsizetype end = m_input.indexOf('e', m_position);
    if (end < 0)
        fail();
    const std::optional<qint64> value = parseDecimal(m_input.sliced(m_position, end - m_position));
    if (!value)
        fail();
    m_position = end + 1;
    return *value;
}

QByteArray Decoder::_readBytes()
{
    const qsizetype colon = m_input.indexOf(':', m_position);
    if (colon < 0)
        fail();
    const std::optional<qint64> length = parseDecimal(m_input.sliced(m_position, colon - m_position));
    if (!length || *length < 0 || *length > m_input.size() - (colon + 1))
        fail();
    m_position = colon + 1 + *length;
    return m_input.sliced(colon + 1, *length).toByteArray();
}

QByteArray encode(const Value &value)
{
    QByteArray out;
    encodeInto(value, out);
    return out;
}

} // namespace Bencode
