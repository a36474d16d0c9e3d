#pragma once

#include <QStringList>

// veltridge-get --sync-preview LINK...: for each link, what light sync would send about a task
// of that link ("shared", a tab, the summary as JSON) or why nothing would leave the machine
// ("withheld", a tab, the reason). Sends nothing and needs no account.
namespace SyncPreview {

inline const QString option = QStringLiteral("--sync-preview");

// The help text's paragraph about the option.
QString helpLine();

// The lines for the links, one each.
QStringList lines(const QStringList &links);

// Prints the lines; exit code 2 without any link.
int run(const QStringList &links);

} // namespace SyncPreview
