#include "source_name_lookup.h"

#include "engine/download_errors.h"

#include <QPointer>

SourceNameLookup::SourceNameLookup(QObject *parent) : QObject(parent) {}

void SourceNameLookup::ask(const QString &link)
{
    _ask(link, ++m_lastQuestion);
}

QCoro::Task<> SourceNameLookup::_ask(QString link, quint64 question)
{
    if (!m_lookup)
        co_return;
    std::optional<LinkRoute> route;
    try {
        route = LinkRouter::route(link);
    } catch (const DownloadError &) {
        co_return; // the dialog says what is wrong with the link itself
    }
    const QPointer<SourceNameLookup> self(this);
    QCoro::Task<std::optional<SourceName>> asking = m_lookup(*route);
    const std::optional<SourceName> answer = co_await asking;
    // The window may have closed, or the user asked about another link meanwhile.
    if (!self || question != m_lastQuestion || !answer)
        co_return;
    emit found(link, answer->name, answer->folder);
}
