#include "handoff/archive_handoff.h"
#include "coro_test.h"
#include "temp_folder.h"

#include <QtTest>

namespace {

const QString programName = QStringLiteral("veltridge_archive");

// Records every start: one line per run in "runs", and for the latest run its working
// folder, argument count and arguments in "marker" (written whole, then renamed into
// place, so a marker that exists is complete). It sets its own PATH because the tests
// give it one that holds nothing else.
const QByteArray recordingScript = R"(#!/bin/sh
PATH=/usr/bin:/bin
here=$(dirname "$0")
printf '%s\n' "$*" >> "$here/runs"
{ pwd -P; echo "$#"; for argument in "$@"; do printf '%s\n' "$argument"; done; } > "$here/marker.part"
mv "$here/marker.part" "$here/marker"
)";

// Puts PATH and the current folder back as they were, whatever the test did.
class EnvironmentGuard
{
public:
    EnvironmentGuard() : m_path(qgetenv("PATH")), m_current(QDir::currentPath()) {}
    ~EnvironmentGuard()
    {
        qputenv("PATH", m_path);
        QDir::setCurrent(m_current);
    }
    EnvironmentGuard(const EnvironmentGuard &) = delete;
    EnvironmentGuard &operator=(const EnvironmentGuard &) = delete;

private:
    QByteArray m_path;
    QString m_current;
};

void writeFile(const QString &path, const QByteArray &content, QFile::Permissions permissions)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
    file.close();
    QVERIFY(file.setPermissions(permissions));
}

constexpr QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
    | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
constexpr QFile::Permissions readable = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther;

void installProgram(const QString &folder, const QByteArray &script = recordingScript)
{
    writeFile(QDir(folder).filePath(programName), script, executable);
}

// Sets up one folder entry of a layout: "<folder>=<what>", where what is "program" (an
// executable script), "plain" (a file without execute permission), "folder" (a directory
// of that name, searchable), "link" (a symbolic link to a program elsewhere) or
// "dangling" (a link to nothing).
void place(const QDir &root, const QString &entry)
{
    const QString folderName = entry.section(u'=', 0, 0);
    const QString what = entry.section(u'=', 1);
    const QString folder = root.filePath(folderName);
    const QString target = QDir(folder).filePath(programName);
    QVERIFY(QDir().mkpath(folder));
    if (what == QLatin1String("program")) {
        installProgram(folder);
    } else if (what == QLatin1String("plain")) {
        writeFile(target, recordingScript, readable);
    } else if (what == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(target));
    } else if (what == QLatin1String("link")) {
        installProgram(root.filePath("elsewhere"));
        QVERIFY(QFile::link(QDir(root.filePath("elsewhere")).filePath(programName), target));
    } else if (what == QLatin1String("dangling")) {
        QVERIFY(QFile::link(root.filePath("nothing-here"), target));
    } else {
        QFAIL(qPrintable("unknown layout entry " + entry));
    }
}

QString expand(QString text, const QString &root)
{
    return text.replace(QLatin1String("{root}"), root);
}

struct Marker
{
    QString workingFolder;
    QStringList arguments;
};

Marker readMarker(const QString &folder)
{
    QFile file(QDir(folder).filePath("marker"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    lines.removeLast(); // after the final line break
    const QString workingFolder = lines.takeFirst();
    const int count = lines.takeFirst().toInt();
    return count == lines.size() ? Marker{workingFolder, lines} : Marker{workingFolder, {QStringLiteral("<bad count>")}};
}

QStringList readRuns(const QString &folder)
{
    QFile file(QDir(folder).filePath("runs"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    lines.removeLast();
    return lines;
}

bool hasMarker(const QString &folder)
{
    return QFile::exists(QDir(folder).filePath("marker"));
}

} // namespace

class ArchiveHandoffTest : public QObject
{
    Q_OBJECT

private slots:
    void findExecutable_data();
    void findExecutable();
    void open_data();
    void open();
    void open_withoutFileStartsNothing_data();
    void open_withoutFileStartsNothing();
    void open_withoutProgram();
    void open_programThatCannotStart();
};

void ArchiveHandoffTest::findExecutable_data()
{
    QTest::addColumn<QStringList>("layout"); // folders under the temporary root, see place()
    QTest::addColumn<QString>("path");       // the PATH variable; {root} is the temporary root
    QTest::addColumn<QString>("expected");   // empty when none may be found

    QTest::newRow("found") << QStringList{"a=program"} << "{root}/a" << "{root}/a/veltridge_archive";
    QTest::newRow("found after folders without it")
        << QStringList{"a=program", "b=program"} << "/nonexistent-folder:{root}:{root}/b"
        << "{root}/b/veltridge_archive";
    QTest::newRow("first in PATH order wins")
        << QStringList{"a=program", "b=program"} << "{root}/b:{root}/a" << "{root}/b/veltridge_archive";
    QTest::newRow("entry with a trailing slash") << QStringList{"a=program"} << "{root}/a/"
                                                 << "{root}/a/veltridge_archive";
    QTest::newRow("symbolic link to the program") << QStringList{"a=link"} << "{root}/a"
                                                  << "{root}/a/veltridge_archive";
    QTest::newRow("not on PATH") << QStringList{"a=program"} << "/nonexistent-folder:{root}" << "";
    QTest::newRow("PATH empty") << QStringList{"a=program"} << "" << "";
    // The current folder is the temporary root during these rows.
    QTest::newRow("relative entry ignored") << QStringList{"a=program"} << "a" << "";
    QTest::newRow("dot entry ignored") << QStringList{".=program"} << "." << "";
    QTest::newRow("empty entries ignored") << QStringList{".=program"} << "::/nonexistent-folder:" << "";
    QTest::newRow("relative entry skipped, absolute one found")
        << QStringList{"a=program", "b=program"} << "a:{root}/b" << "{root}/b/veltridge_archive";
    QTest::newRow("file without execute permission not taken") << QStringList{"a=plain"} << "{root}/a" << "";
    QTest::newRow("file without execute permission skipped")
        << QStringList{"a=plain", "b=program"} << "{root}/a:{root}/b" << "{root}/b/veltridge_archive";
    QTest::newRow("folder of that name not taken") << QStringList{"a=folder"} << "{root}/a" << "";
    QTest::newRow("folder of that name skipped")
        << QStringList{"a=folder", "b=program"} << "{root}/a:{root}/b" << "{root}/b/veltridge_archive";
    QTest::newRow("dangling link not taken") << QStringList{"a=dangling"} << "{root}/a" << "";
}

void ArchiveHandoffTest::findExecutable()
{
    QFETCH(QStringList, layout);
    QFETCH(QString, path);
    QFETCH(QString, expected);

    TempFolder folder;
    const QDir root(folder.path());
    for (const QString &entry : layout) {
        place(root, entry);
        if (QTest::currentTestFailed())
            return;
    }
    const EnvironmentGuard guard;
    QVERIFY(QDir::setCurrent(root.path()));
    qputenv("PATH", QFile::encodeName(expand(path, root.path())));

    const std::optional<QString> found = await(ArchiveHandoff::findExecutable());
    if (expected.isEmpty())
        QVERIFY2(!found, qPrintable(found.value_or(QString())));
    else
        QCOMPARE(found, std::optional<QString>(expand(expected, root.path())));
}

void ArchiveHandoffTest::open_data()
{
    QTest::addColumn<bool>("relative");
    QTest::newRow("absolute file path") << false;
    QTest::newRow("path relative to the current folder") << true;
}

// The program runs detached in its own folder with the archive's absolute path as its
// only argument, even when the caller named the archive relative to another folder.
void ArchiveHandoffTest::open()
{
    QFETCH(bool, relative);
    TempFolder folder;
    const QDir root(folder.path());
    const QString programFolder = root.filePath("program folder");
    installProgram(programFolder);
    const QString archive = root.filePath("downloads/my archive (1).zip");
    writeFile(archive, "PK", readable);
    if (QTest::currentTestFailed())
        return;

    const EnvironmentGuard guard;
    QVERIFY(QDir::setCurrent(root.filePath("downloads")));
    qputenv("PATH", QFile::encodeName("/nonexistent-folder:" + programFolder));

    const QString argument = relative ? QStringLiteral("my archive (1).zip") : archive;
    QVERIFY(await(ArchiveHandoff::open(argument)));

    QTRY_VERIFY_WITH_TIMEOUT(hasMarker(programFolder), 30000);
    const Marker marker = readMarker(programFolder);
    QCOMPARE(marker.workingFolder, QFileInfo(programFolder).canonicalFilePath());
    QCOMPARE(marker.arguments, QStringList{archive});
}

void ArchiveHandoffTest::open_withoutFileStartsNothing_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("file deleted after the download") << "gone.zip";
    QTest::newRow("folder instead of a file") << "a folder.zip";
}

// Proven by order: a second, valid hand-over is started after the refused one, and when
// its run is on record the refused one must have left no record before it.
void ArchiveHandoffTest::open_withoutFileStartsNothing()
{
    QFETCH(QString, name);
    TempFolder folder;
    const QDir root(folder.path());
    const QString programFolder = root.filePath("bin");
    installProgram(programFolder);
    QVERIFY(root.mkpath("a folder.zip"));
    const QString archive = root.filePath("present.zip");
    writeFile(archive, "PK", readable);
    if (QTest::currentTestFailed())
        return;
    const EnvironmentGuard guard;
    qputenv("PATH", QFile::encodeName(programFolder));

    QVERIFY(!await(ArchiveHandoff::open(root.filePath(name))));
    QVERIFY(await(ArchiveHandoff::open(archive)));

    QTRY_VERIFY_WITH_TIMEOUT(hasMarker(programFolder), 30000);
    QCOMPARE(readRuns(programFolder), QStringList{archive});
}

void ArchiveHandoffTest::open_withoutProgram()
{
    TempFolder folder;
    const QDir root(folder.path());
    // Present, but only where the search must not look: the current folder.
    installProgram(root.path());
    const QString archive = root.filePath("present.zip");
    writeFile(archive, "PK", readable);
    if (QTest::currentTestFailed())
        return;
    const EnvironmentGuard guard;
    QVERIFY(QDir::setCurrent(root.path()));
    qputenv("PATH", ":.:/nonexistent-folder");

    QVERIFY(!await(ArchiveHandoff::open(archive)));
}

// Found (a regular executable file) but the system cannot run it: its interpreter is missing.
void ArchiveHandoffTest::open_programThatCannotStart()
{
    TempFolder folder;
    const QDir root(folder.path());
    const QString programFolder = root.filePath("bin");
    installProgram(programFolder, "#!/nonexistent-folder/no-such-shell\nexit 0\n");
    const QString archive = root.filePath("present.zip");
    writeFile(archive, "PK", readable);
    if (QTest::currentTestFailed())
        return;
    const EnvironmentGuard guard;
    qputenv("PATH", QFile::encodeName(programFolder));

    QVERIFY(await(ArchiveHandoff::findExecutable()).has_value());
    QVERIFY(!await(ArchiveHandoff::open(archive)));
}

QTEST_GUILESS_MAIN(ArchiveHandoffTest)
#include "tst_archive_handoff.moc"
