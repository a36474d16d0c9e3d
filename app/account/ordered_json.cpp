#include "ordered_json.h"

#include <QJsonArray>
#include <QJsonDocument>

QByteArray orderedJsonObject(const QList<std::pair<QString, QJsonValue>> &members)
{
    QByteArray text = "{";
    for (const auto &[key, value] : members) {
        if (text.size() > 1)
            text += ',';
        // A one-element array encodes the key and the value exactly as an object would.
        const QByteArray pair = QJsonDocument(QJsonArray{key, value}).toJson(QJsonDocument::Compact);
        const QByteArray encodedKey = QJsonDocument(QJsonArray{key}).toJson(QJsonDocument::Compact);
        const qsizetype keyLength = encodedKey.size() - 2;
        text += pair.mid(1, keyLength) + ':' + pair.mid(2 + keyLength, pair.size() - 3 - keyLength);
    }
    return text + '}';
}
