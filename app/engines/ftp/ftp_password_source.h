#pragma once

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// Where the FTP engine gets the password for a link that names a user: task id, host, port,
// user name → the password, or absent when none can be had (the run then ends paused, as a
// declined SFTP password does). The task database never holds it; whoever builds the engine
// decides where it comes from (the secret store, the terminal, the window).
using FtpPasswordSource = std::function<QCoro::Task<std::optional<QString>>(QString, QString, int, QString)>;

// Told the task id when the server refused a password that came from the source, so that the
// next run asks again instead of failing the same way forever.
using FtpPasswordRefused = std::function<void(QString)>;
