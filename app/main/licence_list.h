#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

// The open-source components the program ships, with their licence texts read from the
// "OpenSourceLicenses" folder beside the executable each time the licences page asks.
class LicenceList : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The licences are made by the window's state.")

public:
    struct Row
    {
        QString label;
        QString fileName;
    };

    // `folder` defaults to "OpenSourceLicenses" beside the running executable.
    explicit LicenceList(QString folder = {}, QObject *parent = nullptr);

    static const QList<Row> &rows();

    // One {label, text} map per row whose file exists, in table order; a missing file is
    // skipped. An unreadable file fails only this call.
    Q_INVOKABLE QVariantList entries() const;

    // The toolkit's own line for the page: its name and version.
    Q_INVOKABLE QString toolkit() const;

private:
    QString m_folder;
};
