#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

class DownloadPreferences;

// The settings rows of the account section: theme, list layout, default folder and the number
// of concurrent downloads. Shows the preferences' current values and writes a choice through
// them; a failed write shows as the panel's error key "syncStorage".
class SettingsPanel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString theme READ theme NOTIFY preferencesChanged)
    Q_PROPERTY(QString layout READ layout NOTIFY preferencesChanged)
    Q_PROPERTY(QString directory READ directory NOTIFY preferencesChanged)
    Q_PROPERTY(int maxConcurrent READ maxConcurrent NOTIFY preferencesChanged)
    Q_PROPERTY(QString panelError READ panelError NOTIFY panelErrorChanged)

public:
    explicit SettingsPanel(DownloadPreferences &prefs, QObject *parent = nullptr);

    QString theme() const;
    QString layout() const;
    QString directory() const;
    int maxConcurrent() const;
    QString panelError() const { return m_panelError; }

    // Stores one preference; "max_concurrent" takes an integer.
    Q_INVOKABLE void set(const QString &key, const QVariant &value);

signals:
    void preferencesChanged();
    void panelErrorChanged();

private:
    void _setError(const QString &key);

    DownloadPreferences &m_prefs;
    QString m_panelError;
};
