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
using TaskEntry = ServiceStore::TaskEntry;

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

// The writes of one sync, inside the sync's transaction.
bool store(const RouteContext &context, const QString &user, const QString &deviceId,
           const PreferenceEntries &preferences, const QList<TaskEntry> &tasks)
{
    ServiceStore &store = context.store();
    bool ok = true;
    for (const auto &[key, value] : preferences) {
        const QByteArray json = QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
        ok = ok && store.setPreference(user, key, json);
    }
    ok = ok && store.putTaskEntries(user, deviceId, tasks);
    return ok && store.dropTaskEntriesBefore(user, context.now() - context.settings().taskEntryLifetimeMs);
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

// The answer with the stored task entries spliced in as they are: this service wrote each one as
// a compact JSON object, so reading them back into objects only to write them out again would
// be most of a sync's JSON work.
QHttpServerResponse answer(const QJsonObject &preferences, const QList<QByteArray> &tasks)
{
    QByteArray body = R"({"ok":true,"preferences":)" + QJsonDocument(preferences).toJson(QJsonDocument::Compact)
        + R"(,"tasks":[)";
    body += tasks.join(',');
    body += "]}";
    QHttpServerResponse response("application/json", body);
    response.addHeader("Cache-Control", "no-store");
    return response;
}

// `failed` is set when the database failed, so that nothing of the request is kept.
QHttpServerResponse syncSteps(const RouteContext &context, const QHttpServerRequest &request, bool &failed)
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
    const bool stored = store(context, *user, deviceId, *preferences, *tasks);
    const auto merged = stored ? mergedPreferences(context, *user) : std::nullopt;
    const auto recent = stored ? context.store().taskEntries(*user, context.settings().maxTaskEntries) : std::nullopt;
    if (!merged || !recent) {
        failed = true;
        return RouteContext::storeFailure();
    }
    return answer(*merged, *recent);
}

// A sync is one transaction, the session's touch included: one commit per sync (one flush on
// PostgreSQL) instead of two. A refused request commits the touch alone; a database failure
// keeps nothing.
QHttpServerResponse sync(const RouteContext &context, const QHttpServerRequest &request)
{
    ServiceStore &store = context.store();
    if (!store.begin())
        return RouteContext::storeFailure();
    bool failed = false;
    QHttpServerResponse response = syncSteps(context, request, failed);
    if (!failed && store.commit())
        return response;
    store.rollback();
    return RouteContext::storeFailure();
}

} // namespace

void install(QHttpServer &server, const RouteContext &context)
{
    const RouteContext *c = &context;
    server.route(QStringLiteral("/api/account/download/sync"), QHttpServerRequest::Method::Post,
                 [c](const QHttpServerRequest &request) { return sync(*c, request); });
}

} // namespace SyncRoutes
