#pragma once

#include <QString>

#include <exception>
#include <optional>

// The error for a curl run that did not succeed. curl's own exit codes tell a failed
// connection (network error) and a failed TLS set-up or certificate check (TLS handshake
// error) apart from everything else, which is a state error. The message is curl's error
// output, trimmed, or a fixed text when curl said nothing.
std::exception_ptr curlFailure(std::optional<int> exitCode, const QString &errorText);

inline const QString curlSilentFailureMessage = QStringLiteral("FTP server did not complete the transfer.");
