#pragma once

#include "engine/user_prompts.h"
#include "translation_tables.h"

#include <QString>

class DownloadController;
class PromptBroker;

// The file-transfer engines' questions to the user, asked through the main window's dialogs:
// trust an SFTP host key, give an SFTP or FTP password. Without an attached window the key is
// not trusted and no password is given. A password passes straight through to the engine; it
// is neither kept nor logged here (the FTP engine's source keeps it in the secret store).
namespace SftpPrompts {

// "sftpHostKeyChanged" or "sftpHostKeyNew", a blank line, then host:port, the key type and
// the fingerprint on lines of their own.
QString hostKeyText(const Translate &translate, const QString &host, int port, const QString &keyType,
                    const QString &fingerprint, bool changed);

// The line above the password field: user@host:port.
QString passwordLine(const QString &host, int port, const QString &userName);

// Prompts bound to the broker; they hold only a guarded pointer to it, so a prompt that
// outlives the broker answers as if no window were attached.
HostKeyPrompt hostKeyPrompt(PromptBroker &broker, Translate translate);
PasswordPrompt passwordPrompt(PromptBroker &broker);
// The same question for an FTP link that names a user, in a dialog of its own kind.
PasswordPrompt ftpPasswordPrompt(PromptBroker &broker);

// Sets and clears the controller's prompt hooks.
void install(DownloadController &controller, PromptBroker &broker, Translate translate);
void uninstall(DownloadController &controller);

} // namespace SftpPrompts
