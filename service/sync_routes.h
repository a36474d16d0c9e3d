#pragma once

class QHttpServer;
class RouteContext;

// Light sync: merges the user's preferences key by key (validated like the application's own)
// and keeps each device's task entries; answers with the merged preferences and the newest
// task entries of all the user's devices.
//
// A request the service cannot take is answered 400 with "error": "preferences_invalid"
// (a key or value the preferences do not allow), "tasks_invalid" (not a list of objects with a
// "task_id"), "device_invalid" or "invalid_request"; the application shows these as "sync unavailable".
namespace SyncRoutes {
void install(QHttpServer &server, const RouteContext &context);
}
