#include "sftp_prompt_forwards.h"

namespace {

QCoro::Task<bool> forwardHostKey(const UserPrompts *prompts, QString host, int port, QString keyType,
                                 QString fingerprint, bool changed)
{
    // Copied: the window may clear or replace its prompt while this one waits for an answer.
    const HostKeyPrompt prompt = prompts->hostKey;
    if (!prompt)
        co_return false;
    QCoro::Task<std::optional<bool>> asking = prompt(host, port, keyType, fingerprint, changed);
    const std::optional<bool> answer = co_await asking;
    co_return answer.value_or(false);
}

QCoro::Task<std::optional<QString>> forwardPassword(const UserPrompts *prompts, QString host, int port, QString user)
{
    const PasswordPrompt prompt = prompts->password;
    if (!prompt)
        co_return std::nullopt;
    QCoro::Task<std::optional<QString>> asking = prompt(host, port, user);
    co_return co_await asking;
}

} // namespace

SftpPromptForwards sftpPromptForwards(const UserPrompts &prompts)
{
    const UserPrompts *source = &prompts;
    return {
        [source](QString host, int port, QString keyType, QString fingerprint, bool changed) {
            return forwardHostKey(source, host, port, keyType, fingerprint, changed);
        },
        [source](QString host, int port, QString user) { return forwardPassword(source, host, port, user); },
    };
}
