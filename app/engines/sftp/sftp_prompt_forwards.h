#pragma once

#include "engine/user_prompts.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

// What the SFTP engine asks through. Each call reads the user's prompts at that moment, so a
// window that opens after the engine was made still answers, and a closed one answers as
// nobody: an untrusted key and no password.
struct SftpPromptForwards
{
    // host, port, key type, fingerprint, changed → trusted. No prompt or no answer: false.
    std::function<QCoro::Task<bool>(QString, int, QString, QString, bool)> hostKey;
    // host, port, user name → the password, absent when there is no prompt or it was declined.
    std::function<QCoro::Task<std::optional<QString>>(QString, int, QString)> password;
};

// The prompts must outlive the forwards (the engine registry owns both).
SftpPromptForwards sftpPromptForwards(const UserPrompts &prompts);
