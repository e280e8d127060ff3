/*
 * Runs a helper program under limits on time, memory and output. The parent calls runChild, which
 * collects standard output and enforces wall time and size from outside; the child calls
 * limitThisProcess on itself before its risky work, so the kernel enforces the rest.
 */
#include "reader_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>

#include <sys/resource.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUTING_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUTING_ADDRESS_SANITIZER 1
#endif
#endif

namespace exchange {

void limitThisProcess(const ChildLimits &limits)
{
#ifndef LUTING_ADDRESS_SANITIZER
    // Left out under AddressSanitizer, which reserves far more address space than such a limit
    // would allow.
    const rlimit memory{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
    setrlimit(RLIMIT_AS, &memory);
#endif
    // A backstop should the parent be gone: processor time, a second more
    // than the wall time the parent allows.
    const rlimit processor{rlim_t(limits.seconds + 1), rlim_t(limits.seconds + 2)};
    // For 60 seconds the soft limit is 61, which raises SIGXCPU, and the hard limit 62, which
    // kills.
    setrlimit(RLIMIT_CPU, &processor);
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
}

ChildOutcome runChild(const QString &program, const QStringList &arguments, const ChildLimits &limits)
{
    ChildOutcome outcome;
    QProcess child;
    child.setProgram(program);
    child.setArguments(arguments);
    child.setStandardInputFile(QProcess::nullDevice());
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(QIODevice::ReadOnly);
    if (!child.waitForStarted(30000)) {
        outcome.end = ChildOutcome::End::Failed;
        return outcome;
    }
    const QDeadlineTimer deadline(std::chrono::seconds(limits.seconds));
    // Waits for the killed child to be gone before returning, and drops partial output so that no
    // caller decodes it.
    const auto stop = [&](ChildOutcome::End end) {
        child.kill();
        child.waitForFinished(-1);
        outcome.end = end;
        outcome.output.clear();
        return outcome;
    };
    while (child.state() != QProcess::NotRunning) {
        if (deadline.hasExpired())
            return stop(ChildOutcome::End::TimedOut);
        // Waits at most a second, or less near the deadline: with 300 ms left, 300 ms.
        const int wait = int(std::min<qint64>(deadline.remainingTime(), 1000));
        // A child that closed its output but runs on is waited for, not polled.
        if (!child.waitForReadyRead(wait) && child.state() != QProcess::NotRunning)
            child.waitForFinished(std::min(wait, 100));
        outcome.output += child.readAllStandardOutput();
        if (outcome.output.size() > limits.outputBytes)
            return stop(ChildOutcome::End::TooMuchOutput);
    }
    // A child that ended before the loop's first test has its output collected only here, so the
    // size is tested again.
    outcome.output += child.readAllStandardOutput();
    if (outcome.output.size() > limits.outputBytes)
        return stop(ChildOutcome::End::TooMuchOutput);
    // Death by a signal, such as the processor limit's, lands here; an exit code means something
    // only after a normal exit.
    if (child.exitStatus() != QProcess::NormalExit) {
        outcome.end = ChildOutcome::End::Crashed;
        return outcome;
    }
    outcome.end = ChildOutcome::End::Finished;
    outcome.exitCode = child.exitCode();
    return outcome;
}

QString besideExecutable(const QString &name)
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(name);
}

} // namespace exchange
