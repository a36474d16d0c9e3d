#pragma once

#include "ipc/method_channel.h"
#include "translation_tables.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>

class NewDownloadFlow;

// The application's side of browser handoffs: a ".veltload" file handed over at start, by
// the host's queue of early arrivals ("takePending") or pushed later ("receive") is read,
// deleted and opened as a prefilled new-download dialog. Nothing is downloaded before the
// user confirms that dialog. Every rejection ends in the same message.
class HandoffReceiver : public QObject
{
    Q_OBJECT

public:
    HandoffReceiver(NewDownloadFlow &flow, Translate translate, QObject *parent = nullptr);

    // Reads the file, deletes it, and waits until the dialog it opens has been dealt with.
    // A file that is refused stays where it is. Never throws.
    QCoro::Task<> receive(QString path);

    // Serves "receive" on the application's end of the handoff channel, then asks the host
    // for the handoffs it queued and handles them one after another. The channel must stay
    // alive until uninstall().
    void install(MethodChannel::End &appEnd);
    void uninstall();

    // The program's start arguments: exactly one is a handoff file; none or several are
    // ignored.
    void receiveStartArgument(const QStringList &arguments);

signals:
    // For the snack bar.
    void message(const QString &text);

private:
    QCoro::Task<> _takePending(MethodChannel::End &appEnd);

    QPointer<NewDownloadFlow> m_flow;
    Translate m_translate;
    MethodChannel::End *m_end = nullptr;
};
