#include "settings_panel.h"

#include "prefs/download_preferences.h"

#include <QCoroTask>
#include <QPointer>

namespace {

QCoro::Task<> store(QPointer<SettingsPanel> panel, DownloadPreferences &prefs, QString key, QVariant value,
                    std::function<void()> onFailure)
{
    try {
        QCoro::Task<> write = prefs.set(std::move(key), std::move(value));
        co_await write;
    } catch (...) {
        if (panel)
            onFailure();
    }
}

} // namespace

SettingsPanel::SettingsPanel(DownloadPreferences &prefs, QObject *parent)
    : QObject(parent)
    , m_prefs(prefs)
{
    connect(&m_prefs, &DownloadPreferences::changed, this, &SettingsPanel::preferencesChanged);
}

QString SettingsPanel::theme() const
{
    return m_prefs.value(QStringLiteral("theme")).toString();
}

QString SettingsPanel::layout() const
{
    return m_prefs.value(QStringLiteral("layout")).toString();
}

QString SettingsPanel::directory() const
{
    return m_prefs.value(QStringLiteral("directory")).toString();
}

int SettingsPanel::maxConcurrent() const
{
    return m_prefs.maxConcurrent();
}

void SettingsPanel::set(const QString &key, const QVariant &value)
{
    // QML hands numbers over as doubles; the preference holds an integer.
    QVariant stored = value;
    if (key == QStringLiteral("max_concurrent"))
        stored = QVariant(value.toInt());
    else
        stored = QVariant(value.toString());
    QPointer<SettingsPanel> self(this);
    store(self, m_prefs, key, stored, [self] { self->_setError(QStringLiteral("syncStorage")); });
}

void SettingsPanel::_setError(const QString &key)
{
    m_panelError = key;
    emit panelErrorChanged();
}
