#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringView>

#include <variant>
#include <vector>

// Bencode, the encoding of torrent metadata: byte strings, integers, lists and dictionaries.
namespace Bencode {

struct Value;
using List = std::vector<Value>;

// Text keys in the order they were first stored; storing a known key replaces its value and
// keeps its place.
class Dictionary
{
public:
    void insert(const QString &key, Value value);
    const Value *find(QStringView key) const;

    qsizetype size() const { return qsizetype(m_keys.size()); }
    const QString &keyAt(qsizetype index) const { return m_keys[size_t(index)]; }
    const Value &valueAt(qsizetype index) const;

private:
    std::vector<QString> m_keys;
    std::vector<Value> m_values;
    QHash<QString, qsizetype> m_index;
};

// A decoded value. A default-constructed value holds nothing and cannot be encoded.
struct Value
{
    std::variant<std::monostate, qint64, QByteArray, List, Dictionary> data;

    const qint64 *integer() const { return std::get_if<qint64>(&data); }
    const QByteArray *bytes() const { return std::get_if<QByteArray>(&data); }
    const List *list() const { return std::get_if<List>(&data); }
    const Dictionary *dictionary() const { return std::get_if<Dictionary>(&data); }
};

inline const Value &Dictionary::valueAt(qsizetype index) const
{
    return m_values[size_t(index)];
}

// Bytes as UTF-8 text; each malformed byte becomes U+FFFD, and a leading byte-order mark is
// kept, since it is part of the key or name.
QString decodeText(QByteArrayView bytes);

// Reads values from bencoded bytes, one at a time from the current position. Dictionary keys
// need not be sorted or unique; integers may have leading zeros or be "-0". Throws
// FormatError "Invalid metadata" for nesting deeper than maxDepth, more than maxValues values
// in one document, truncated input, an unterminated list, dictionary or integer, a length
// that is negative or runs past the end, a malformed number and a key that is not a byte
// string.
class Decoder
{
public:
    explicit Decoder(QByteArrayView input) : m_input(input) {}

    // One value from the current position (its nesting depth is `depth`); the position moves
    // past it.
    Value read(int depth = 0);
    qsizetype position() const { return m_position; }

    static constexpr int maxDepth = 32;
    static constexpr int maxValues = 100000;

private:
    List _readList(int depth);
    Dictionary _readDictionary(int depth);
    qint64 _readInteger();
    QByteArray _readBytes();
    bool _atEnd() const { return m_position >= m_input.size(); }

    QByteArrayView m_input;
    qsizetype m_position = 0;
    int m_valuesRead = 0;
};

// The bencoded bytes of a value, dictionary keys in ascending order of their UTF-16 code
// units, each written as its UTF-8 bytes. Throws FormatError "Invalid torrent metadata" for
// a value that holds nothing.
QByteArray encode(const Value &value);

} // namespace Bencode
