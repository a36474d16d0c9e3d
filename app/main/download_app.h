#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class DownloadController;
class DownloadPreferences;
class FileListLookup;
class HandoffReceiver;
class LicenceList;
class Localisation;
class MethodChannel;
class NewDownloadFlow;
class PromptBroker;
class SettingsPanel;
class SourceNameLookup;
class SystemColourScheme;
class TaskListModel;

// The main window's state: which section is shown, the theme and layout, whether the archive
// program exists, and the view-models the QML window reads. It wires the dialogs to the
// controller's prompts and takes browser handoffs from the host; it makes no decision about
// downloads itself.
class DownloadApp : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString section READ section WRITE setSection NOTIFY sectionChanged)
    Q_PROPERTY(bool darkTheme READ darkTheme NOTIFY themeChanged)
    Q_PROPERTY(bool compactLayout READ compactLayout NOTIFY layoutChanged)
    Q_PROPERTY(bool archiveProgramFound READ archiveProgramFound NOTIFY archiveProgramFoundChanged)
    Q_PROPERTY(QObject *localisation READ localisationObject CONSTANT)
    Q_PROPERTY(QObject *tasks READ tasksObject CONSTANT)
    Q_PROPERTY(QObject *newDownload READ newDownloadObject CONSTANT)
    Q_PROPERTY(QObject *sourceNames READ sourceNamesObject CONSTANT)
    Q_PROPERTY(QObject *fileLists READ fileListsObject CONSTANT)
    Q_PROPERTY(QObject *prompts READ promptsObject CONSTANT)
    Q_PROPERTY(QObject *settings READ settingsObject CONSTANT)
    Q_PROPERTY(QObject *licences READ licencesObject CONSTANT)

public:
    DownloadApp(DownloadController &controller, DownloadPreferences &prefs, QString supportFolder,
                QObject *parent = nullptr);
    ~DownloadApp() override;

    // Starts the window's life: SFTP prompts, handoffs (the start argument after the first
    // frame, then the channel), and the archive-program search in the background.
    void init(const QStringList &startArguments, MethodChannel *browserHandoff);
    // The window's first frame was drawn: a single start argument is handled now.
    void firstFrameShown();
    // Undoes init: prompts and the channel handler are removed.
    void dispose();

    QString section() const { return m_section; }
    void setSection(const QString &section);
    bool darkTheme() const;
    bool compactLayout() const;
    bool archiveProgramFound() const { return m_archiveProgramFound; }

    DownloadController &controller() { return m_controller; }
    DownloadPreferences &preferences() { return m_prefs; }
    Localisation &localisation() { return *m_localisation; }
    TaskListModel &tasks() { return *m_tasks; }
    NewDownloadFlow &newDownload() { return *m_newDownload; }
    SourceNameLookup &sourceNames() { return *m_sourceNames; }
    FileListLookup &fileLists() { return *m_fileLists; }
    PromptBroker &prompts() { return *m_prompts; }
    HandoffReceiver &handoffs() { return *m_handoffs; }

    static const QStringList &sections();

signals:
    void sectionChanged();
    void themeChanged();
    void layoutChanged();
    void archiveProgramFoundChanged();
    void message(const QString &text);

private:
    QObject *localisationObject() const;
    QObject *tasksObject() const;
    QObject *newDownloadObject() const;
    QObject *sourceNamesObject() const;
    QObject *fileListsObject() const;
    QObject *promptsObject() const;
    QObject *settingsObject() const;
    QObject *licencesObject() const;
    void _searchArchiveProgram();
    void _setArchiveProgramFound(bool found);

    DownloadController &m_controller;
    DownloadPreferences &m_prefs;
    QString m_section = QStringLiteral("all");
    bool m_archiveProgramFound = false;
    QStringList m_startArguments;
    MethodChannel *m_channel = nullptr;
    bool m_initialised = false;
    bool m_firstFrameShown = false;

    Localisation *m_localisation;
    SystemColourScheme *m_colourScheme;
    PromptBroker *m_prompts;
    TaskListModel *m_tasks;
    NewDownloadFlow *m_newDownload;
    SourceNameLookup *m_sourceNames;
    FileListLookup *m_fileLists;
    HandoffReceiver *m_handoffs;
    SettingsPanel *m_settings;
    LicenceList *m_licences;
};
