#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Reading a file someone else prepared in a process of its own, held to
// limits of memory, time and output: a fault of the reading library then
// costs that process, never the program.
namespace exchange {

struct ChildLimits
{
    qint64 memoryBytes = 2048LL * 1024 * 1024; // address space of the child
    int seconds = 120;                          // wall time, and the child's processor time
    qint64 outputBytes = 1024LL * 1024 * 1024; // what it may send back
};

// Set by the child on itself before it reads anything. Under the address
// sanitizer, which reserves terabytes of address space, the memory limit is
// left out; the time limit holds there too.
void limitThisProcess(const ChildLimits &limits);

struct ChildOutcome
{
    enum class End { Finished, Failed, Crashed, TimedOut, TooMuchOutput };
    End end = End::Failed;
    int exitCode = -1;
    QByteArray output;
};

// Runs `program` with `arguments`, its standard input and error discarded,
// and collects its standard output; ends it at the first limit passed.
ChildOutcome runChild(const QString &program, const QStringList &arguments, const ChildLimits &limits);

// A helper executable installed beside the running one.
QString besideExecutable(const QString &name);

} // namespace exchange
