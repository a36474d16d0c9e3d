#pragma once

#include <QCoroTask>
#include <QString>
#include <QVariant>

#include <exception>
#include <functional>

// A failure answered by the other side of a method channel: a code and a message.
class MethodChannelError : public std::exception
{
public:
    MethodChannelError(QString code, QString message);
    const QString &code() const { return m_code; }
    const QString &message() const { return m_message; }
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QString m_code;
    QString m_message;
    QByteArray m_what;
};

// The other side has no handler, or its handler does not know the method.
class MethodNotImplemented : public std::exception
{
public:
    const char *what() const noexcept override { return "not implemented"; }
};

// One named channel between the host and the application in the same process. Each end
// installs the handler for the calls that the other end makes; a call runs the other end's
// handler and yields its result, its MethodChannelError, or MethodNotImplemented when that
// end has no handler (or its handler throws MethodNotImplemented for an unknown method).
class MethodChannel
{
public:
    using Handler = std::function<QCoro::Task<QVariant>(QString method, QVariant argument)>;

    class End
    {
    public:
        // An empty handler removes the current one.
        void setHandler(Handler handler) { m_handler = std::move(handler); }
        bool hasHandler() const { return bool(m_handler); }
        // Calls the other end's handler.
        QCoro::Task<QVariant> invoke(QString method, QVariant argument = {});
        // Calls the other end without waiting for or looking at the answer.
        void send(QString method, QVariant argument = {});

    private:
        friend class MethodChannel;
        End *m_peer = nullptr;
        Handler m_handler;
    };

    explicit MethodChannel(QString name);
    MethodChannel(const MethodChannel &) = delete;
    MethodChannel &operator=(const MethodChannel &) = delete;

    const QString &name() const { return m_name; }
    End &host() { return m_host; }
    End &app() { return m_app; }

    static inline const QString browserHandoffName = QStringLiteral("net.veltridge.download/browserHandoff");

private:
    QString m_name;
    End m_host;
    End m_app;
};
