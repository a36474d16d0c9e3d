#pragma once

#include "engine/file_name_lookup.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The new-download dialog's question to a link's source about the name of what it downloads
// (a Metalink descriptor names its file). Only the answer for the link asked last is given:
// the user may have typed on meanwhile.
class SourceNameLookup : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The name lookup is made by the window's state.")

public:
    explicit SourceNameLookup(QObject *parent = nullptr);

    // Without a lookup nothing is ever found.
    void setLookup(FileNameLookup lookup) { m_lookup = std::move(lookup); }

    // Asks in the background; found() follows when the source names a file.
    Q_INVOKABLE void ask(const QString &link);

signals:
    // `folder`: the source makes a folder (a torrent of several files), not one file.
    void found(const QString &link, const QString &name, bool folder);

private:
    QCoro::Task<> _ask(QString link, quint64 question);

    FileNameLookup m_lookup;
    quint64 m_lastQuestion = 0;
};
