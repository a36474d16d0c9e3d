#include "task_list_model.h"

#include "handoff/archive_handoff.h"
#include "card_text.h"
#include "queue/download_controller.h"
#include "engine/download_errors.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QUrl>

namespace {

// Beyond this many separate runs of inserted or removed rows a reset is cheaper for the view.
constexpr std::size_t maxEdits = 32;

const QString allSection = QStringLiteral("all");
const QString activeSection = QStringLiteral("active");
const QString doneSection = QStringLiteral("done");

} // namespace

TaskListModel::Shown::Shown(const DownloadTask &task)
    : status(task.status), bytesDownloaded(task.bytesDownloaded), bytesTotal(task.bytesTotal), speed(task.speed),
      phase(task.phase), error(task.error), checksumDigests(task.checksumDigests), failureDetail(task.failureDetail),
      resumeRefused(task.resumeRefused), displayName(task.displayName), targetPath(task.targetPath), protocol(task.protocol)
{
}

bool TaskListModel::Shown::sameAs(const DownloadTask &task) const
{
    return status == task.status && bytesDownloaded == task.bytesDownloaded && bytesTotal == task.bytesTotal
           && speed == task.speed && phase == task.phase && error == task.error
           && checksumDigests == task.checksumDigests && failureDetail == task.failureDetail
           && resumeRefused == task.resumeRefused && displayName == task.displayName
           && targetPath == task.targetPath && protocol == task.protocol;
}

TaskListModel::TaskListModel(DownloadController &controller, Translate tr, ArchiveOpener opener, QObject *parent)
    : QAbstractListModel(parent), m_controller(controller), m_tr(std::move(tr)),
      m_openArchive(opener ? std::move(opener) : ArchiveOpener(&ArchiveHandoff::open))
{
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(progressDrawIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, &TaskListModel::drawProgress);
    connect(&controller, &DownloadController::progressed, this, &TaskListModel::onProgressed);
    connect(&controller, &DownloadController::changed, this, &TaskListModel::refresh);
    collectFiltered();
    m_rows.reserve(m_filtered.size());
    for (const TaskPtr *task : m_filtered)
        m_rows.push_back(Row{*task, Shown(**task)});
}

int TaskListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant TaskListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= count())
        return {};
    const DownloadTask &task = *m_rows[std::size_t(index.row())].task;
    switch (role) {
    case TaskIdRole:
        return task.id;
    case Qt::DisplayRole:
    case DisplayNameRole:
        return task.displayName;
    case ProtocolLabelRole:
        return task.protocol.toUpper();
    case StatusRole:
        return statusName(task.status);
    case StatusLineRole:
        return CardText::statusLine(task, m_tr);
    case ProgressRole:
        return CardText::progressFraction(task).value_or(-1.0);
    case ErrorTextRole:
        return CardText::errorText(task, m_tr);
    case TargetPathRole:
        return QDir::toNativeSeparators(task.targetPath);
    case CanPauseRole:
        return CardText::canPause(task);
    case CanResumeRole:
        return CardText::canResume(task);
    case MenuEntriesRole:
        return CardText::menuEntries(task);
    case ShowArchiveButtonRole:
        return CardText::showArchiveButton(task, m_archiveProgramFound);
    case ChecksumDetailsRole:
        return CardText::checksumDetails(task, m_tr);
    case FailureDetailsRole:
        return CardText::failureDetails(task, m_tr);
    default:
        return {};
    }
}

QHash<int, QByteArray> TaskListModel::roleNames() const
{
    return {
        {TaskIdRole, "taskId"},
        {DisplayNameRole, "displayName"},
        {ProtocolLabelRole, "protocolLabel"},
        {StatusRole, "status"},
        {StatusLineRole, "statusLine"},
        {ProgressRole, "progress"},
        {ErrorTextRole, "errorText"},
        {TargetPathRole, "targetPath"},
        {CanPauseRole, "canPause"},
        {CanResumeRole, "canResume"},
        {MenuEntriesRole, "menuEntries"},
        {ShowArchiveButtonRole, "showArchiveButton"},
        {ChecksumDetailsRole, "checksumDetails"},
        {FailureDetailsRole, "failureDetails"},
    };
}

void TaskListModel::setSection(const QString &section)
{
    if (section == m_section)
        return;
    if (section == allSection)
        m_filter = Filter::all;
    else if (section == activeSection)
        m_filter = Filter::active;
    else if (section == doneSection)
        m_filter = Filter::done;
    else
        return;
    m_section = section;
    if (m_refreshing) {
        // A view reacted to one of our signals; the running refresh picks the reset up.
        m_resetPending = true;
        m_refreshAgain = true;
    } else {
        resetRows();
    }
    emit sectionChanged();
}

void TaskListModel::setArchiveProgramFound(bool found)
{
    if (found == m_archiveProgramFound)
        return;
    m_archiveProgramFound = found;
    // Only completed archives show the button; the flag changes nothing for other rows.
    std::vector<std::pair<int, int>> runs;
    for (int row = 0; row < count(); ++row) {
        const DownloadTask &task = *m_rows[std::size_t(row)].task;
        if (task.status != DownloadStatus::complete || !CardText::isArchive(task.targetPath))
            continue;
        if (!runs.empty() && runs.back().second == row - 1)
            runs.back().second = row;
        else
            runs.emplace_back(row, row);
    }
    emitRowRuns(runs, {ShowArchiveButtonRole});
    emit archiveProgramFoundChanged();
}

void TaskListModel::retranslate()
{
    if (!m_rows.empty())
        emit dataChanged(index(0), index(count() - 1), {StatusLineRole, ErrorTextRole, ChecksumDetailsRole, FailureDetailsRole});
}

bool TaskListModel::passes(const DownloadTask &task) const
{
    switch (m_filter) {
    case Filter::active:
        return task.status == DownloadStatus::downloading || task.status == DownloadStatus::queued;
    case Filter::done:
        return task.status == DownloadStatus::complete;
    case Filter::all:
        break;
    }
    return true;
}

void TaskListModel::onProgressed(const QString &taskId)
{
    // Only the counters of this one task moved; its row is drawn with the others gathered in
    // this interval. The changed() that follows this report carries nothing else.
    m_progressed.insert(taskId);
    m_progressJustReported = true;
    if (!m_progressTimer.isActive())
        m_progressTimer.start();
}

void TaskListModel::drawProgress()
{
    const QSet<QString> progressed = std::exchange(m_progressed, {});
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
        Row &entry = m_rows[row];
        if (!progressed.contains(entry.task->id) || entry.shown.sameAs(*entry.task))
            continue;
        entry.shown = Shown(*entry.task);
        const QModelIndex changed = index(int(row));
        emit dataChanged(changed, changed);
    }
}

void TaskListModel::refresh()
{
    if (std::exchange(m_progressJustReported, false))
        return;
    if (m_refreshing) {
        // Called again from a view's reaction to our own signals: finish this pass first.
        m_refreshAgain = true;
        return;
    }
    m_refreshing = true;
    do {
        m_refreshAgain = false;
        refreshOnce();
    } while (m_refreshAgain);
    m_refreshing = false;
}

void TaskListModel::refreshOnce()
{
    if (m_resetPending) {
        m_resetPending = false;
        resetRows();
        return;
    }
    collectFiltered();
    if (!sameMembership()) {
        const std::optional<std::vector<Edit>> edits = planEdits();
        if (!edits) {
            resetRows();
            return;
        }
        const int before = count();
        for (const Edit &edit : *edits)
            applyEdit(edit);
        if (count() != before)
            emit countChanged();
    }
    redrawChangedRows();
}

void TaskListModel::collectFiltered()
{
    m_filtered.clear(); // keeps its capacity
    for (const TaskPtr &task : m_controller.tasks()) {
        if (passes(*task))
            m_filtered.push_back(&task);
    }
}

bool TaskListModel::sameMembership() const
{
    if (m_filtered.size() != m_rows.size())
        return false;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].task != *m_filtered[i])
            return false;
    }
    return true;
}

std::optional<std::vector<TaskListModel::Edit>> TaskListModel::planEdits() const
{
    // The controller never reorders its tasks, so the rows kept are in the same order in both
    // lists and one walk over both finds the runs to remove and to insert.
    QSet<const DownloadTask *> before;
    QSet<const DownloadTask *> after;
    before.reserve(qsizetype(m_rows.size()));
    after.reserve(qsizetype(m_filtered.size()));
    for (const Row &row : m_rows)
        before.insert(row.task.get());
    for (const TaskPtr *task : m_filtered)
        after.insert(task->get());

    std::vector<Edit> edits;
    std::size_t oldAt = 0;
    std::size_t newAt = 0;
    int row = 0;
    while (oldAt < m_rows.size() || newAt < m_filtered.size()) {
        if (oldAt < m_rows.size() && newAt < m_filtered.size() && m_rows[oldAt].task == *m_filtered[newAt]) {
            ++oldAt, ++newAt, ++row;
            continue;
        }
        Edit edit;
        edit.row = row;
        for (; oldAt < m_rows.size() && !after.contains(m_rows[oldAt].task.get()); ++oldAt)
            ++edit.removeCount;
        for (; newAt < m_filtered.size() && !before.contains(m_filtered[newAt]->get()); ++newAt)
            edit.inserted.push_back(*m_filtered[newAt]);
        if (edit.removeCount == 0 && edit.inserted.empty())
            return std::nullopt; // the order changed
        row += int(edit.inserted.size());
        edits.push_back(std::move(edit));
        if (edits.size() > maxEdits)
            return std::nullopt;
    }
    return edits;
}

void TaskListModel::applyEdit(const Edit &edit)
{
    const auto at = m_rows.begin() + edit.row;
    if (edit.removeCount > 0) {
        beginRemoveRows({}, edit.row, edit.row + edit.removeCount - 1);
        m_rows.erase(at, at + edit.removeCount);
        endRemoveRows();
    }
    if (!edit.inserted.empty()) {
        beginInsertRows({}, edit.row, edit.row + int(edit.inserted.size()) - 1);
        std::vector<Row> added;
        added.reserve(edit.inserted.size());
        for (const TaskPtr &task : edit.inserted)
            added.push_back(Row{task, Shown(*task)});
        m_rows.insert(m_rows.begin() + edit.row, std::make_move_iterator(added.begin()),
                      std::make_move_iterator(added.end()));
        endInsertRows();
    }
}

void TaskListModel::resetRows()
{
    const int before = count();
    beginResetModel();
    m_rows.clear();
    collectFiltered();
    m_rows.reserve(m_filtered.size());
    for (const TaskPtr *task : m_filtered)
        m_rows.push_back(Row{*task, Shown(**task)});
    endResetModel();
    if (count() != before)
        emit countChanged();
}

void TaskListModel::redrawChangedRows()
{
    m_changedRuns.clear();
    for (int row = 0; row < count(); ++row) {
        Row &entry = m_rows[std::size_t(row)];
        if (entry.shown.sameAs(*entry.task))
            continue;
        entry.shown = Shown(*entry.task);
        if (!m_changedRuns.empty() && m_changedRuns.back().second == row - 1)
            m_changedRuns.back().second = row;
        else
            m_changedRuns.emplace_back(row, row);
    }
    emitRowRuns(m_changedRuns, {});
}

void TaskListModel::emitRowRuns(const std::vector<std::pair<int, int>> &runs, const QList<int> &roles)
{
    for (const auto &[first, last] : runs) {
        // A view's reaction to an earlier signal may have reset the rows meanwhile.
        if (last >= count())
            return;
        emit dataChanged(index(first), index(last), roles);
    }
}

TaskPtr TaskListModel::taskById(const QString &taskId) const
{
    for (const TaskPtr &task : m_controller.tasks()) {
        if (task->id == taskId)
            return task;
    }
    return nullptr;
}

void TaskListModel::pause(const QString &taskId)
{
    runCommand(&DownloadController::pause, taskId);
}

void TaskListModel::resume(const QString &taskId)
{
    runCommand(&DownloadController::resume, taskId);
}

void TaskListModel::restart(const QString &taskId)
{
    runCommand(&DownloadController::restart, taskId);
}

void TaskListModel::cancel(const QString &taskId)
{
    runCommand(&DownloadController::cancel, taskId);
}

void TaskListModel::remove(const QString &taskId)
{
    runCommand(&DownloadController::remove, taskId);
}

void TaskListModel::runCommand(Command command, const QString &taskId)
{
    if (TaskPtr task = taskById(taskId))
        awaitCommand(this, m_controller, command, std::move(task)); // runs on by itself
}

QCoro::Task<> TaskListModel::awaitCommand(QPointer<TaskListModel> self, DownloadController &controller,
                                          Command command, TaskPtr task)
{
    const bool restarting = command == &DownloadController::restart;
    try {
        QCoro::Task<> running = (controller.*command)(task);
        co_await running;
    } catch (const FileSystemError &) {
        // A restart that could not delete the old data changed nothing; say so. Other
        // commands' failures are already recorded in the task by the controller.
        if (restarting && self)
            self->reportFileAccessFailure();
    } catch (...) {
        // Recorded by the controller; nothing may escape into the event loop.
    }
}

void TaskListModel::openFolder(const QString &taskId)
{
    const TaskPtr task = taskById(taskId);
    if (!task)
        return;
    // Without a file manager the system says no: the user is told so and shown the path.
    const QString folder = QFileInfo(task->targetPath).absolutePath();
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder)))
        emit folderNotOpened(QDir::toNativeSeparators(folder));
}

void TaskListModel::openArchive(const QString &taskId)
{
    if (const TaskPtr task = taskById(taskId))
        awaitArchive(this, m_openArchive, task->targetPath); // runs on by itself
}

QCoro::Task<> TaskListModel::awaitArchive(QPointer<TaskListModel> self, ArchiveOpener opener, QString path)
{
    bool opened = false;
    try {
        QCoro::Task<bool> opening = opener(path);
        opened = co_await opening;
    } catch (...) {
        opened = false;
    }
    if (!opened && self)
        self->reportFileAccessFailure();
}

void TaskListModel::reportFileAccessFailure()
{
    emit message(m_tr(QStringLiteral("errorFileAccess")));
}
