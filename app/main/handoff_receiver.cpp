#include "handoff_receiver.h"

#include "handoff/browser_handoff.h"
#include "new_download_flow.h"

#include <QFile>

namespace {

const QString receiveMethod = QStringLiteral("receive");
const QString takePendingMethod = QStringLiteral("takePending");

// The host's "receive" calls; anything else is answered with no result. Takes its arguments
// by value: the handler that started it may be removed while it waits.
QCoro::Task<QVariant> serve(QPointer<HandoffReceiver> receiver, QString method, QVariant argument)
{
    if (receiver && method == receiveMethod && argument.metaType() == QMetaType::fromType<QString>()) {
        QCoro::Task<> receiving = receiver->receive(argument.toString());
        co_await receiving;
    }
    co_return QVariant();
}

// The paths of the host's answer; an absent answer is an empty list.
QStringList pathsOf(const QVariant &answer)
{
    QStringList paths;
    for (const QVariant &item : answer.toList()) {
        if (item.metaType() == QMetaType::fromType<QString>())
            paths.append(item.toString());
    }
    return paths;
}

} // namespace

HandoffReceiver::HandoffReceiver(NewDownloadFlow &flow, Translate translate, QObject *parent)
    : QObject(parent)
    , m_flow(&flow)
    , m_translate(std::move(translate))
{
}

QCoro::Task<> HandoffReceiver::receive(QString path)
{
    QPointer<HandoffReceiver> self(this);
    const Translate translate = m_translate;
    try {
        QCoro::Task<BrowserHandoff> reading = BrowserHandoff::read(path);
        const BrowserHandoff handoff = co_await reading;
        // The handoff is ours now; a file that cannot be deleted is left behind.
        QFile::remove(path);
        if (!self || !self->m_flow)
            co_return;
        QCoro::Task<> adding = self->m_flow->addTask(handoff.source, handoff.displayName);
        co_await adding;
    } catch (...) {
        // The reader's own messages are not for the user.
        if (self)
            emit self->message(translate(QString::fromLatin1(QT_TRID_NOOP("errorUnsupported"))));
    }
}

void HandoffReceiver::install(MethodChannel::End &appEnd)
{
    m_end = &appEnd;
    // Served before asking for the queue, so nothing relayed in between is lost.
    appEnd.setHandler([receiver = QPointer<HandoffReceiver>(this)](QString method, QVariant argument) {
        return serve(receiver, std::move(method), std::move(argument));
    });
    _takePending(appEnd);
}

void HandoffReceiver::uninstall()
{
    if (m_end)
        m_end->setHandler({});
    m_end = nullptr;
}

void HandoffReceiver::receiveStartArgument(const QStringList &arguments)
{
    if (arguments.size() == 1)
        receive(arguments.constFirst());
}

QCoro::Task<> HandoffReceiver::_takePending(MethodChannel::End &appEnd)
{
    QPointer<HandoffReceiver> self(this);
    QVariant answer;
    try {
        QCoro::Task<QVariant> asking = appEnd.invoke(takePendingMethod);
        answer = co_await asking;
    } catch (...) {
        // A host that cannot answer leaves the queue where it is; the window works on.
        co_return;
    }
    // One dialog at a time, in the host's order; stop once the window is gone.
    for (const QString &path : pathsOf(answer)) {
        if (!self || !self->m_end)
            co_return;
        QCoro::Task<> receiving = self->receive(path);
        co_await receiving;
    }
}
