#include "prompt_broker.h"

#include "queue/wakeup.h"

#include <QJSValue>

#include <utility>

namespace {

// The wake-up is released from the event loop: its owner may go away inside the very
// resumption that the wake-up delivers.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};

// What QML hands over: JS objects may arrive wrapped, and null stands for "no answer".
QVariant plainValue(const QVariant &value)
{
    if (value.metaType() == QMetaType::fromType<QJSValue>())
        return plainValue(value.value<QJSValue>().toVariant());
    if (value.metaType() == QMetaType::fromType<std::nullptr_t>())
        return {};
    return value;
}

} // namespace

struct PromptBroker::OpenPrompt
{
    std::unique_ptr<Wakeup, DeleteLater> wakeup{new Wakeup};
    QVariant value;
};

PromptBroker::PromptBroker(QObject *parent)
    : QObject(parent)
{
}

PromptBroker::~PromptBroker()
{
    _dismissAll();
}

void PromptBroker::setAttached(bool attached)
{
    if (attached == m_attached)
        return;
    m_attached = attached;
    if (!attached)
        _dismissAll();
    emit attachedChanged();
}

QCoro::Task<QVariant> PromptBroker::ask(QString kind, QVariantMap fields)
{
    if (!m_attached)
        co_return QVariant();
    const int promptId = ++m_lastId;
    // The coroutine keeps its own share of the prompt: once the answer is in, it touches
    // nothing of the broker, which may be gone by then.
    auto prompt = std::make_shared<OpenPrompt>();
    m_open.emplace(promptId, prompt);
    emit openPromptsChanged();
    emit promptRequested(promptId, kind, fields);
    co_await prompt->wakeup->wait();
    co_return std::move(prompt->value);
}

void PromptBroker::answer(int promptId, const QVariant &value)
{
    _resolve(promptId, plainValue(value));
}

void PromptBroker::_resolve(int promptId, QVariant value)
{
    const auto found = m_open.find(promptId);
    if (found == m_open.end())
        return;
    const std::shared_ptr<OpenPrompt> prompt = found->second;
    m_open.erase(found);
    prompt->value = std::move(value);
    prompt->wakeup->wake();
    emit openPromptsChanged();
}

void PromptBroker::_dismissAll()
{
    while (!m_open.empty())
        _resolve(m_open.begin()->first, QVariant());
}
