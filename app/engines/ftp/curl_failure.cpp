#include "curl_failure.h"

#include "engine/download_errors.h"

#include <array>
#include <algorithm>

namespace {

// Could not resolve proxy or host, could not connect, timed out, send or receive failed.
constexpr std::array networkCodes{5, 6, 7, 28, 55, 56};
// TLS connect error, peer certificate not trusted, TLS required but refused, issuer check,
// pinned key mismatch, certificate status invalid.
constexpr std::array tlsCodes{35, 60, 64, 83, 90, 91};

bool isOneOf(int code, const auto &codes)
{
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

} // namespace

std::exception_ptr curlFailure(std::optional<int> exitCode, const QString &errorText)
{
    const QString text = errorText.trimmed();
    const QString message = text.isEmpty() ? curlSilentFailureMessage : text;
    if (exitCode && isOneOf(*exitCode, networkCodes))
        return std::make_exception_ptr(NetworkError(message));
    if (exitCode && isOneOf(*exitCode, tlsCodes))
        return std::make_exception_ptr(TlsError(message));
    return std::make_exception_ptr(StateError(message));
}
