#include "file_list_rows.h"

#include "card_text.h"

#include <QVariantMap>

QVariantList fileListRows(const QList<ListedFile> &files)
{
    QVariantList rows;
    rows.reserve(files.size());
    for (const ListedFile &file : files)
        rows.append(QVariantMap{{QStringLiteral("name"), file.name}, {QStringLiteral("size"), CardText::formatSize(file.size)}});
    return rows;
}
