#pragma once

#include <QString>

// The English wording of the translation keys the command line shows: check failures,
// error keys, statuses and phases. An unknown key comes back unchanged.
QString englishText(const QString &key);
