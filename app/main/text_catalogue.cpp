#include "text_catalogue.h"

#include "translation_tables.h"

TextCatalogue::TextCatalogue(int languageIndex, QObject *parent)
    : QTranslator(parent)
    , m_language(languageIndex)
{
}

void TextCatalogue::setLanguage(int languageIndex)
{
    m_language = languageIndex;
}

QString TextCatalogue::translate(const char *context, const char *sourceText, const char *disambiguation,
                                 int n) const
{
    Q_UNUSED(disambiguation);
    Q_UNUSED(n);
    // qsTrId asks without a context; the toolkit's catalogues always name one.
    if ((context && *context) || !sourceText)
        return {};
    const QString id = QString::fromUtf8(sourceText);
    if (!Translations::texts().contains(id))
        return {};
    return Translations::lookup(id, m_language);
}
