#include "prefs/download_preferences.h"

#include "files/private_files.h"

#include "engine/download_errors.h"
#include "files/durable_file.h"
#include "files/unique_fd.h"
#include "prefs/preference_validation.h"
#include "files/platform.h"
#include "files/strict_json.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QPromise>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <system_error>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

// The file reader hands objects over in the form that validation takes.
static_assert(std::is_same_v<PreferenceEntries, StrictJson::Members>);

namespace {

const QString languageFileName = QStringLiteral("interface_language_v1");

bool isDeviceId(const QVariant &value)
{
    if (value.typeId() != QMetaType::QString)
        return false;
    const QString text = value.toString();
    return text.size() == 32
        && std::all_of(text.cbegin(), text.cend(), [](QChar c) {
               return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
           });
}

QString newDeviceId()
{
    std::array<quint32, 4> words;
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    const QByteArray bytes(reinterpret_cast<const char *>(words.data()), sizeof(words));
    return QString::fromLatin1(bytes.toHex());
}

// Any failure to read or understand the file throws; the caller falls back to defaults.
StrictJson::Members readDocument(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("Cannot read the preferences file."), path);
    const auto document = StrictJson::asObject(StrictJson::read(file.readAll()));
    if (!document)
        throw FormatError(QStringLiteral("The preferences file is not a JSON object."));
    return *document;
}

// ---- Writing, on the writer thread -----------------------------------------------------

void createFolder(const QString &folder)
{
    PrivateFiles::createFolder(folder, QStringLiteral("Cannot create the preferences folder."));
}

// Makes the rename itself durable. The new file is already in place, so a folder that
// cannot be synced is no reason to report the write as failed.
void syncFolder(const QString &folder)
{
    UniqueFd directory(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
}

// Readers see the old file or the new one, never a part of either.
void replaceFile(const QString &path, const QByteArray &text)
{
    const QString folder = QFileInfo(path).absolutePath();
    createFolder(folder);
    static const DurableFile::Wording wording{
        QStringLiteral("Cannot replace the pending preferences file."),
        QStringLiteral("Cannot create the pending preferences file."), QStringLiteral("Cannot write the preferences file."),
        QStringLiteral("Cannot flush the preferences file."), QStringLiteral("Cannot replace the preferences file.")};
    DurableFile::replace(path, path + QStringLiteral(".pending"), text, wording);
    syncFolder(folder);
}

// One step of the write chain, on the writer thread. With one thread taking tasks first in
// first out the previous step has normally ended already; waiting for it keeps the order
// explicit. Its failure was reported to its own caller and does not stop this write.
// QFuture continuations (then/onFailed) are not used: chained on a thread pool they crash
// intermittently on Qt 6.4.
void writeAfter(QPromise<void> &promise, QFuture<void> previous, QString path, QByteArray text)
{
    try {
        previous.waitForFinished();
    } catch (...) {
    }
    try {
        replaceFile(path, text);
    } catch (...) {
        promise.setException(std::current_exception());
    }
}

} // namespace

// ---- DownloadPreferences --------------------------------------------------------------

DownloadPreferences::DownloadPreferences(QString file, QObject *parent)
    : QObject(parent), m_file(std::move(file)), m_preferences(defaults()),
      m_writeChain(QtFuture::makeReadyFuture())
{
    // One thread keeps the writes in queue order even apart from the chain.
    m_writer.setMaxThreadCount(1);
}

DownloadPreferences::~DownloadPreferences()
{
    m_writer.waitForDone();
}

const QStringList &DownloadPreferences::keys()
{
    static const QStringList list{QStringLiteral("theme"),     QStringLiteral("language"),
                                  QStringLiteral("layout"),    QStringLiteral("directory"),
                                  QStringLiteral("max_concurrent"), QStringLiteral("notifications")};
    return list;
}

PreferenceEntries DownloadPreferences::defaults()
{
    return {{QStringLiteral("theme"), QStringLiteral("dark")},
            {QStringLiteral("language"), QStringLiteral("zh_CN")},
            {QStringLiteral("layout"), QStringLiteral("comfortable")},
            {QStringLiteral("directory"), QStringLiteral("downloads")},
            {QStringLiteral("max_concurrent"), 2},
            {QStringLiteral("notifications"), false}};
}

const QStringList &DownloadPreferences::languages()
{
    static const QStringList list{QStringLiteral("zh_CN"), QStringLiteral("zh_TW"), QStringLiteral("en"),
                                  QStringLiteral("ja"),    QStringLiteral("ko"),    QStringLiteral("fr"),
                                  QStringLiteral("th"),    QStringLiteral("de")};
    return list;
}

QVariant DownloadPreferences::value(const QString &key) const
{
    for (const auto &[name, stored] : m_preferences) {
        if (name == key)
            return stored;
    }
    return {};
}

QCoro::Task<> DownloadPreferences::load()
{
    if (_readFile())
        co_return;
    if (!QFileInfo::exists(m_file))
        _migrateLanguage();
    m_deviceId = newDeviceId();
    co_await persist();
}

void DownloadPreferences::read()
{
    _readFile();
}

// True when the file gave valid preferences and a well-formed identifier. Valid preferences
// are kept even when the identifier is not.
bool DownloadPreferences::_readFile()
{
    try {
        const StrictJson::Members document = readDocument(m_file);
        const auto stored = StrictJson::asObject(StrictJson::member(document, u"preferences").value_or(QVariant()));
        if (!stored)
            return false;
        _merge(validatePreferences(*stored));
        const QVariant id = StrictJson::member(document, u"device_id").value_or(QVariant());
        if (!isDeviceId(id))
            return false;
        m_deviceId = id.toString();
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

// Carries the language over from installations that kept only the language index. With no
// language file at all this is a first start: the system's language, when one is given.
void DownloadPreferences::_migrateLanguage()
{
    QFile file(QFileInfo(m_file).dir().filePath(languageFileName));
    if (!file.exists() && m_firstStartLanguage && languages().contains(*m_firstStartLanguage)) {
        _merge({{QStringLiteral("language"), *m_firstStartLanguage}});
        return;
    }
    if (!file.open(QIODevice::ReadOnly))
        return;
    bool isNumber = false;
    const int index = QString::fromUtf8(file.read(64)).trimmed().toInt(&isNumber);
    if (isNumber && index >= 0 && index < languages().size())
        _merge({{QStringLiteral("language"), languages().at(index)}});
}

QCoro::Task<> DownloadPreferences::set(QString key, QVariant value)
{
    return apply({{std::move(key), std::move(value)}});
}

QCoro::Task<> DownloadPreferences::apply(PreferenceEntries entries)
{
    _merge(validatePreferences(entries));
    const QPointer<DownloadPreferences> self(this);
    co_await persist();
    if (self)
        emit changed();
}

QFuture<void> DownloadPreferences::persist()
{
    m_writeChain = QtConcurrent::run(&m_writer, writeAfter, m_writeChain, m_file, _encode());
    return m_writeChain;
}

QCoro::Task<std::optional<QString>> DownloadPreferences::logicalDirectory()
{
    const QString directory = value(QStringLiteral("directory")).toString();
    if (directory == QLatin1String("movies"))
        co_return Platform::userFolder(Platform::UserFolder::movies);
    if (directory == QLatin1String("documents"))
        co_return Platform::userFolder(Platform::UserFolder::documents);
    co_return Platform::userFolder(Platform::UserFolder::downloads);
}

// Known keys keep their position; the entries are validated, so no new key appears.
void DownloadPreferences::_merge(const PreferenceEntries &entries)
{
    for (const auto &[key, newValue] : entries) {
        for (auto &[name, stored] : m_preferences) {
            if (name == key)
                stored = newValue;
        }
    }
}

QByteArray DownloadPreferences::_encode() const
{
    const StrictJson::Members document{{QStringLiteral("device_id"), m_deviceId},
                                       {QStringLiteral("preferences"), QVariant::fromValue(m_preferences)}};
    return StrictJson::write(QVariant::fromValue(document));
}
