#pragma once

#include <QDBusVariant>
#include <QObject>

// Whether the desktop prefers a dark appearance. Asks the desktop portal's appearance setting
// (and follows its changes); without a portal, judges the application palette's window colour.
class SystemColourScheme : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool dark READ dark NOTIFY darkChanged)

public:
    explicit SystemColourScheme(QObject *parent = nullptr);

    bool dark() const { return m_portalAnswered ? m_portalDark : m_paletteDark; }

signals:
    void darkChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    void _portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value);

private:
    void _askPortal();
    void _takePortalValue(const QVariant &value);
    void _readPalette();
    void _update(bool portalAnswered, bool portalDark, bool paletteDark);

    bool m_portalAnswered = false;
    bool m_portalDark = false;
    bool m_paletteDark = false;
};
