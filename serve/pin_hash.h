#pragma once

#include <QByteArray>
#include <QString>

// A driver's PIN kept only as a salted slow hash (libsodium's Argon2id
// string, which carries its salt and costs).
namespace pinHash {

// 4 to 12 digits.
bool acceptable(const QString &pin);
// Raises an AppError when the PIN is not acceptable or memory runs short.
QByteArray make(const QString &pin);
// False for a wrong PIN and for a hash that is not one of ours. At most a
// few run at once, each holding its working memory.
bool verify(const QByteArray &hash, const QString &pin);

} // namespace pinHash
