// The claim on a target among processes: exclusive while held, and its lock file gone once
// let go, so that the runtime folder does not fill with one file per target.

#include "files/target_lock.h"
#include "temp_folder.h"

#include <QFile>
#include <QTest>

class TargetLockTest : public QObject
{
    Q_OBJECT

private slots:
    void claimIsExclusiveAndLeavesNoFile();
};

void TargetLockTest::claimIsExclusiveAndLeavesNoFile()
{
    TempFolder folder;
    const QString target = folder.filePath(QStringLiteral("movie.mkv"));
    const QString lockFile = TargetLock::lockPathFor(target);
    {
        std::optional<TargetLock> first = TargetLock::tryTake(target);
        QVERIFY(first);
        QVERIFY(QFile::exists(lockFile));
        QVERIFY(!TargetLock::tryTake(target));
        // Another target is another claim.
        QVERIFY(TargetLock::tryTake(folder.filePath(QStringLiteral("other.mkv"))));
    }
    QVERIFY(!QFile::exists(lockFile));
    std::optional<TargetLock> again = TargetLock::tryTake(target);
    QVERIFY(again);
    QVERIFY(!TargetLock::tryTake(target));
}

QTEST_GUILESS_MAIN(TargetLockTest)
#include "tst_target_lock.moc"
