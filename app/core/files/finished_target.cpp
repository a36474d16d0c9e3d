#include "files/finished_target.h"

#include "engine/checksum_check.h"
#include "files/side_files.h"

#include <QFileInfo>

namespace {

// File systems keep modification times coarser than our clock (two seconds on FAT).
constexpr auto timestampSlack = std::chrono::seconds(2);

bool looksRenamedIntoPlace(const DownloadTask &task)
{
    if (!task.bytesTotal || QFileInfo::exists(SideFile::pathOf(task.targetPath, SideFile::partial)))
        return false;
    const QFileInfo target(task.targetPath);
    if (!target.isFile() || target.isSymLink() || target.size() != *task.bytesTotal)
        return false;
    const QDateTime written = target.lastModified();
    return written.isValid() && fromDateTime(written) >= task.createdAt - timestampSlack;
}

} // namespace

QCoro::Task<bool> FinishedTarget::isLeftByEarlierRun(DownloadTask task)
{
    if (!looksRenamedIntoPlace(task))
        co_return false;
    const QString expected = task.checksumExpected.value_or(QString()).trimmed().toLower();
    if (expected.isEmpty())
        co_return true;
    const auto algorithm = checksumAlgorithmFromName(task.checksumAlgorithm.value_or(QString()));
    if (!algorithm)
        co_return false;
    try {
        QCoro::Task<QString> hashing = fileDigestHex(task.targetPath, *algorithm);
        const QString actual = co_await hashing;
        co_return actual == expected;
    } catch (...) {
        co_return false; // unreadable: the engine's own check reports the target
    }
}
