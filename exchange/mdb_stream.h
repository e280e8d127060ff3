#pragma once

#include <QDataStream>

// What the Access reader's process writes to its standard output: the
// marker, then `tables` and the count and tables, or `refused` and the
// message of a file it would not read.
namespace exchange::mdbStream {

constexpr quint32 marker = 0x4c54'4d31; // "LTM1"
constexpr qint8 tables = 1;
constexpr qint8 refused = 2;

inline void prepare(QDataStream &stream)
{
    stream.setVersion(QDataStream::Qt_6_0);
}

} // namespace exchange::mdbStream
