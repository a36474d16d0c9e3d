#pragma once

#include <QString>
#include <QUrl>

#include <exception>
#include <optional>

// The error for a curl run that did not succeed. curl's own exit codes tell a failed
// connection (network error) and a failed TLS set-up or certificate check (TLS handshake
// error) apart from the server's refusals (a login, a missing file, TLS not offered), which
// are server failures; anything else is a state error that its words classify. The message is
// curl's error output, trimmed, or a fixed text when curl said nothing; the detail shown to the
// user is a short text of ours where curl's words would not tell a user what to do.
std::exception_ptr curlFailure(std::optional<int> exitCode, const QString &errorText, const QUrl &url = QUrl());

inline const QString curlSilentFailureMessage = QStringLiteral("FTP server did not complete the transfer.");
