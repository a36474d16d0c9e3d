#pragma once

#include <QString>

// The shape of the account's session token and how the account's e-mail is shown.
namespace SessionToken {

inline constexpr int minLength = 48;
inline constexpr int maxLength = 256;

// 48 to 256 characters of the URL-safe Base64 alphabet (A-Z, a-z, 0-9, "_" and "-").
bool isValid(const QString &token);

// True for a byte of that alphabet.
bool isAlphabetByte(unsigned char byte);

// The e-mail as the account panel shows it: the first character, "***", then everything from
// the first at sign on, when that at sign comes after the first character; else empty.
QString maskEmail(const QString &email);

} // namespace SessionToken
