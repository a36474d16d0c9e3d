#pragma once

#include <QString>

#include <exception>

// A failure of the account client, the sync service or preference validation. Its only
// field is a translation key; nothing else reaches the user.
class AccountFailure : public std::exception
{
public:
    explicit AccountFailure(QString code) : m_code(std::move(code)), m_what(m_code.toUtf8()) {}
    const QString &code() const { return m_code; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QByteArray m_what;
};
