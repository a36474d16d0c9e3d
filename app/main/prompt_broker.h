#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <map>
#include <memory>

class Wakeup;

// How C++ asks the QML interface something and waits for the answer. Each question is a
// prompt with an id: ask() announces it through promptRequested, the interface shows its
// dialog and calls answer() with the same id once the dialog closes. An invalid QVariant (or
// JS undefined/null) means the dialog was dismissed.
//
// While no window with dialogs is attached nothing is asked: ask() yields "dismissed" at
// once. Detaching (and destroying the broker) dismisses every prompt still open.
//
// Kinds and fields: "newDownload" {source, name, folder}; "p2pNotice" {}; "hostKey" {text};
// "password" {line}; "ftpPassword" {line}; "username" {}; "folderPath" {text, path}.
class PromptBroker : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The prompts are made by the window's state.")
    Q_PROPERTY(bool attached READ attached WRITE setAttached NOTIFY attachedChanged)
    // How many questions wait for an answer, that is how many of its dialogs are open.
    Q_PROPERTY(int openPrompts READ openPrompts NOTIFY openPromptsChanged)

public:
    explicit PromptBroker(QObject *parent = nullptr);
    ~PromptBroker() override;

    bool attached() const { return m_attached; }
    void setAttached(bool attached);

    // The interface's answer; an invalid value when the prompt was not known or is gone.
    QCoro::Task<QVariant> ask(QString kind, QVariantMap fields);

    // Answers an open prompt. Later answers to the same id, and answers to unknown ids, are
    // ignored.
    Q_INVOKABLE void answer(int promptId, const QVariant &value);

    // How many prompts wait for an answer.
    int openPrompts() const { return int(m_open.size()); }

signals:
    void attachedChanged();
    void openPromptsChanged();
    void promptRequested(int promptId, const QString &kind, const QVariantMap &fields);

private:
    struct OpenPrompt;
    void _resolve(int promptId, QVariant value);
    void _dismissAll();

    bool m_attached = false;
    int m_lastId = 0;
    std::map<int, std::shared_ptr<OpenPrompt>> m_open;
};
