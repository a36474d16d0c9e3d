#pragma once

#include "new_download_form.h"

#include <QObject>
#include <QVariant>

// The state behind a new-download dialog the window shows. Fails the test (through the
// caller's use of it) only after saying which dialog had none.
inline NewDownloadForm *formOf(const QObject *dialog)
{
    NewDownloadForm *form = dialog ? dialog->property("form").value<NewDownloadForm *>() : nullptr;
    if (!form)
        qFatal("the new-download dialog %s has no form", dialog ? qPrintable(dialog->objectName()) : "(none)");
    return form;
}
