#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Asks the user to trust an SFTP host key: host, port, key type, fingerprint, changed (another
// key was trusted before). Absent means the user gave no answer.
using HostKeyPrompt = std::function<QCoro::Task<std::optional<bool>>(QString, int, QString, QString, bool)>;
// Asks the user for a password: host, port, user name. Absent means declined.
using PasswordPrompt = std::function<QCoro::Task<std::optional<QString>>(QString, int, QString)>;

// The questions engines may put to the user while they run. The window sets them when it
// opens and clears them when it closes; an absent prompt means nobody can answer.
struct UserPrompts
{
    HostKeyPrompt hostKey;
    PasswordPrompt password;    // SFTP
    PasswordPrompt ftpPassword; // FTP, for a link that names a user and no password
};
