/*
 * Runs the service as a child process and follows it through three states. start() moves to
 * Starting, the first line of output that names an address moves to Running, and the end of the
 * process or a failed launch moves back to Stopped. Each move emits stateChanged after the fields
 * are set, so listeners can read them at once.
 */
#include "check_service_process.h"

#include <QCoreApplication>
#include <QDir>
#include <QRegularExpression>
#include <csignal>
#include <sys/prctl.h>

namespace {
// What it says it may say: a few lines; more is not read.
constexpr int largestOutput = 64 * 1024;
} // namespace

CheckServiceProcess::CheckServiceProcess(QObject *parent)
    : QObject(parent), program(QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("luting-serve")))
{
    // A program that ends without stopping it (killed, crashed) takes the service with it.
    m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    connect(&m_process, &QProcess::readyReadStandardOutput, this, &CheckServiceProcess::readOutput);
    connect(&m_process, &QProcess::readyReadStandardError, this, [this] {
        m_err += m_process.readAllStandardError();
        // Keeps the newest 64 KiB, where the reason for an exit is to be found.
        m_err = m_err.right(largestOutput);
    });
    connect(&m_process, &QProcess::finished, this, &CheckServiceProcess::finished);
    // QProcess does not emit finished for a program that could not be launched, so the return to
    // Stopped is made here. Other errors, such as a crash, are left to finished().
    connect(&m_process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            m_failure = QStringLiteral("无法启动 %1：%2").arg(program, m_process.errorString());
            m_state = State::Stopped;
            emit stateChanged();
        }
    });
}

CheckServiceProcess::~CheckServiceProcess()
{
    // Must come before stop(): otherwise the process ending would call finished() and emit
    // stateChanged from an object being destroyed.
    m_process.disconnect(this);
    stop();
}

void CheckServiceProcess::start(const QStringList &arguments)
{
    if (m_state != State::Stopped)
        return;
    m_out.clear();
    m_err.clear();
    m_failure.clear();
    m_address.clear();
    // Set before the launch, because a failed launch may be reported from within QProcess::start
    // and its Stopped must not be overwritten.
    m_state = State::Starting;
    m_process.start(program, arguments);
    emit stateChanged();
}

void CheckServiceProcess::stop()
{
    // Blocks the caller for up to 10 seconds after SIGTERM and 5 more after the kill. The state
    // changes in finished(), not here.
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void CheckServiceProcess::readOutput()
{
    m_out += m_process.readAllStandardOutput();
    m_out = m_out.right(largestOutput);
    static const QRegularExpression listening(QStringLiteral("^listening on (https?://\\S+)$"));
    // Output comes in pieces of any size, so nothing is matched until the first line is complete.
    if (m_state != State::Starting || !m_out.contains('\n'))
        return;
    const QRegularExpressionMatch match = listening.match(QString::fromUtf8(m_out.left(m_out.indexOf('\n'))).trimmed());
    if (match.hasMatch()) {
        m_address = match.captured(1);
        m_state = State::Running;
        emit stateChanged();
    }
}

void CheckServiceProcess::finished()
{
    // Takes what was written just before the exit and has not yet been read.
    m_err += m_process.readAllStandardError();
    const QString said = QString::fromUtf8(m_err).trimmed();
    if (m_state == State::Starting)
        m_failure = said.isEmpty() ? QStringLiteral("扫码点检服务没有启动。") : said.right(2000);
    else if (m_process.exitStatus() != QProcess::NormalExit || m_process.exitCode() != 0)
        m_failure = QStringLiteral("扫码点检服务已意外停止：") + said.right(2000);
    m_state = State::Stopped;
    m_address.clear();
    emit stateChanged();
}
