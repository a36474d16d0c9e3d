#include "system_colour_scheme.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QEvent>
#include <QGuiApplication>
#include <QPalette>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString settingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearance = QStringLiteral("org.freedesktop.appearance");
const QString colourScheme = QStringLiteral("color-scheme");

// The portal answers a variant inside a variant; unwrap until a plain value remains.
QVariant unwrap(QVariant value)
{
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

SystemColourScheme::SystemColourScheme(QObject *parent)
    : QObject(parent)
{
    _readPalette();
    qApp->installEventFilter(this);
    _askPortal();
}

bool SystemColourScheme::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
        _readPalette();
    return QObject::eventFilter(watched, event);
}

void SystemColourScheme::_askPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(portalService, portalPath, settingsInterface, QStringLiteral("SettingChanged"), this,
                SLOT(_portalSettingChanged(QString, QString, QDBusVariant)));
    QDBusMessage read =
        QDBusMessage::createMethodCall(portalService, portalPath, settingsInterface, QStringLiteral("Read"));
    read << appearance << colourScheme;
    // Asked without waiting: start-up never stalls on a slow or missing portal.
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        QDBusPendingReply<QVariant> reply = *call;
        if (!reply.isError())
            _takePortalValue(reply.value());
    });
}

void SystemColourScheme::_portalSettingChanged(const QString &group, const QString &key, const QDBusVariant &value)
{
    if (group == appearance && key == colourScheme)
        _takePortalValue(value.variant());
}

// 1 means "prefer dark", 2 "prefer light", 0 "no preference" (then the palette decides).
void SystemColourScheme::_takePortalValue(const QVariant &value)
{
    bool ok = false;
    const uint scheme = unwrap(value).toUInt(&ok);
    if (!ok || (scheme != 1 && scheme != 2)) {
        _update(false, false, m_paletteDark);
        return;
    }
    _update(true, scheme == 1, m_paletteDark);
}

void SystemColourScheme::_readPalette()
{
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    _update(m_portalAnswered, m_portalDark, window.lightness() < 128);
}

void SystemColourScheme::_update(bool portalAnswered, bool portalDark, bool paletteDark)
{
    const bool before = dark();
    m_portalAnswered = portalAnswered;
    m_portalDark = portalDark;
    m_paletteDark = paletteDark;
    if (dark() != before)
        emit darkChanged();
}
