#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <utility>

// Compact JSON of an object whose members keep the given order (QJsonObject sorts its keys).
QByteArray orderedJsonObject(const QList<std::pair<QString, QJsonValue>> &members);
