#pragma once

#include <QByteArray>
#include <QString>

// Argon2id password hashes in libsodium's self-describing string form (salt and cost inside).
namespace PasswordHash {

// Initialises libsodium once; false when the library cannot start (no usable random source).
bool initialise();

// The hash string to store, or an empty array when hashing failed (out of memory).
QByteArray hash(const QString &password);

// Whether the password matches the stored hash string; false for a malformed string.
bool verify(const QByteArray &storedHash, const QString &password);

} // namespace PasswordHash
