#pragma once

#include <QString>

#include <optional>

// Where the desktop facilities of the design live on this platform.
namespace Platform {

// The per-user application-support folder ("net.veltridge/VELTRIDGE Download" under the
// user's data folder). Independent of the running program's own name, so every front end
// finds the same preferences.
QString appSupportFolder();

enum class UserFolder { downloads, documents, movies };

// The user's own folder of that kind, or none when the system names none.
std::optional<QString> userFolder(UserFolder kind);

} // namespace Platform
