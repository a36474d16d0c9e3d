#include "ed2k_link_check.h"

#include "file_link_check.h"

std::optional<QString> ed2kLinkProblem(const QString &link)
{
    // The same check the worker makes first, from the same library.
    const ed2k::Result<ed2k::Link> checked = ed2k::checkedFileLink(link);
    if (checked)
        return std::nullopt;
    return checked.error();
}
