#include "sync_routes.h"

#include "prefs/account_failure.h"
#include "prefs/preference_validation.h"
#include "route_context.h"

#include <QHttpServer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace SyncRoutes {

namespace {

using Status = QHttpServerResponse::StatusCode;

struct TaskEntry
{
    QString taskId;
    qint64 updatedAt = 0;
    QByteArray json;
};

// The changed preferences as validated entries, or none when any is not allowed.
std::optional<PreferenceEntries> validPreferences(const QJsonObject &preferences)
{
    PreferenceEntries entries;
    for (auto it = preferences.begin(); it != preferences.end(); ++it)
        entries.append({it.key(), it.value().toVariant()});
    try {
        return validatePreferences(entries);
    } catch (const AccountFailure &) {
        return std::nullopt;
    }
}

// The entries to keep, each stamped with the device; none when the list is malformed. An entry's
// time is its "updated_at" when that is a whole number no later than now, otherwise now.
std::optional<QList<TaskEntry>> validTasks(const QJsonArray &tasks, const QString &deviceId, qint64 now, int max)
{
    if (tasks.size() > max)
        return std::nullopt;
    QList<TaskEntry> entries;
    for (const QJsonValue &value : tasks) {
        QJsonObject task = value.toObject();
        const QString taskId = task[QStringLiteral("task_id")].toString();
        if (!value.isObject() || taskId.isEmpty() || taskId.size() > 128)
            return std::nullopt;
        const QJsonValue updated = task[QStringLiteral("updated_at")];
        const double stamp = updated.toDouble(-1);
        const qint64 updatedAt = updated.isDouble() && stamp >= 0 && stamp <= double(now) && stamp == qint64(stamp)
            ? qint64(stamp)
            : now;
        task.insert(QStringLiteral("device_id"), deviceId);
        entries.append({taskId, updatedAt, QJsonDocument(task).toJson(QJsonDocument::Compact)});
    }
    return entries;
}

bool store(const RouteContext &context, const QString &user, const QString &deviceId,
           const PreferenceEntries &preferences, const QList<TaskEntry> &tasks)
{
    ServiceStore &store = context.store();
    if (!store.begin())
        return false;
    bool ok = true;
    for (const auto &[key, value] : preferences) {
        const QByteArray json = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
        ok = ok && store.setPreference(user, key, json);
    }
    for (const TaskEntry &task : tasks)
        ok = ok && store.putTaskEntry(user, deviceId, task.taskId, task.updatedAt, task.json);
    ok = ok && store.dropTaskEntriesBefore(user, context.now() - context.settings().taskEntryLifetimeMs);
    if (ok && store.commit())
        return true;
    store.rollback();
    return false;
}

std::optional<QJsonObject> mergedPreferences(const RouteContext &context, const QString &user)
{
    const auto stored = context.store().preferences(user);
    if (!stored)
        return std::nullopt;
    QJsonObject preferences;
    for (const auto &[key, json] : *stored)
        preferences.insert(key, QJsonDocument::fromJson(json).array().at(0));
    return preferences;
}

std::optional<QJsonArray> recentTasks(const RouteContext &context, const QString &user)
{
    const auto stored = context.store().taskEntries(user, context.settings().maxTaskEntries);
    if (!stored)
        return std::nullopt;
    QJsonArray tasks;
    for (const QByteArray &json : *stored)
        tasks.append(QJsonDocument::fromJson(json).object());
    return tasks;
}

QHttpServerResponse sync(const RouteContext &context, const QHttpServerRequest &request)
{
    const auto user = context.authenticate(request);
    if (!user)
        return RouteContext::failure(Status::Unauthorized, "authentication_required");
    const auto body = RouteContext::jsonBody(request);
    if (!body)
        return RouteContext::failure(Status::BadRequest, "invalid_request");
    static const QRegularExpression devicePattern(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));
    const QString deviceId = (*body)[QStringLiteral("device_id")].toString();
    if (!devicePattern.match(deviceId).hasMatch())
        return RouteContext::failure(Status::BadRequest, "device_invalid");
    const QJsonValue preferencesValue = (*body)[QStringLiteral("preferences")];
    const auto preferences = preferencesValue.isUndefined() ? PreferenceEntries{}
        : preferencesValue.isObject()                       ? validPreferences(preferencesValue.toObject())
                                                            : std::nullopt;
    if (!preferences)
        return RouteContext::failure(Status::BadRequest, "preferences_invalid");
    const QJsonValue tasksValue = (*body)[QStringLiteral("tasks")];
    const qint64 now = context.now();
    const auto tasks = tasksValue.isUndefined() ? QList<TaskEntry>{}
        : tasksValue.isArray() ? validTasks(tasksValue.toArray(), deviceId, now, context.settings().maxTaskEntries)
                               : std::nullopt;
    if (!tasks)
        return RouteContext::failure(Status::BadRequest, "tasks_invalid");
    if (!store(context, *user, deviceId, *preferences, *tasks))
        return RouteContext::storeFailure();
    const auto merged = mergedPreferences(context, *user);
    const auto recent = recentTasks(context, *user);
    if (!merged || !recent)
        return RouteContext::storeFailure();
    return RouteContext::success({{QStringLiteral("preferences"), *merged}, {QStringLiteral("tasks"), *recent}});
}

} // namespace

void install(QHttpServer &server, const RouteContext &context)
{
    const RouteContext *c = &context;
    server.route(QStringLiteral("/api/account/download/sync"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return sync(*c, request); });
}

} // namespace SyncRoutes
