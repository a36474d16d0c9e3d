#include "files/partial_owner.h"

#include "engine/download_errors.h"
#include "files/durable_file.h"
#include "files/side_files.h"
#include "files/strict_json.h"

#include <QFile>
#include <QFileInfo>

#include <optional>

namespace {

const QString writeFailure = QStringLiteral("Cannot record which download owns the partial file");

std::optional<QString> textMember(const StrictJson::Members &object, QStringView name)
{
    const auto value = StrictJson::member(object, name);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

// The recorded owner; none when there is no record or it cannot be read (then nobody can
// prove the data is theirs).
std::optional<PartialOwner> readOwner(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    try {
        const auto object = StrictJson::asObject(StrictJson::read(file.read(64 * 1024)));
        if (!object)
            return std::nullopt;
        const auto task = textMember(*object, u"task");
        const auto store = textMember(*object, u"store");
        if (!task || !store)
            return std::nullopt;
        return PartialOwner{*task, *store};
    } catch (const FormatError &) {
        return std::nullopt;
    }
}

bool occupied(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

} // namespace

bool PartialOwnership::hasSideData(const QString &targetPath)
{
    const QStringList suffixes = SideFile::cleanupSuffixes();
    return std::any_of(suffixes.cbegin(), suffixes.cend(), [&](const QString &suffix) {
        return suffix != SideFile::owner && occupied(SideFile::pathOf(targetPath, suffix));
    });
}

PartialOwnership::Standing PartialOwnership::standing(const QString &targetPath, const PartialOwner &me,
                                                      bool adoptUnrecorded)
{
    const QString recordPath = SideFile::pathOf(targetPath, SideFile::owner);
    if (!hasSideData(targetPath))
        return Standing::free;
    if (occupied(recordPath)) {
        const auto owner = readOwner(recordPath);
        return owner && *owner == me ? Standing::ours : Standing::others;
    }
    return adoptUnrecorded ? Standing::ours : Standing::others;
}

void PartialOwnership::record(const QString &targetPath, const PartialOwner &me)
{
    const StrictJson::Members members{{QStringLiteral("task"), me.taskId}, {QStringLiteral("store"), me.store}};
    static const DurableFile::Wording wording{writeFailure, writeFailure, writeFailure, writeFailure, writeFailure};
    const QString path = SideFile::pathOf(targetPath, SideFile::owner);
    DurableFile::replace(path, path + QStringLiteral(".pending"), StrictJson::write(QVariant::fromValue(members)),
                         wording);
}
