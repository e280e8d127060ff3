#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

// luting-serve run by this program for its ledger file: started with the
// settings of 扫码点检服务, told apart from a start that failed by the line
// it prints once it accepts requests, and stopped (SIGTERM, then kill) when
// asked and when the program ends.
class CheckServiceProcess : public QObject
{
    Q_OBJECT

public:
    explicit CheckServiceProcess(QObject *parent = nullptr);
    ~CheckServiceProcess() override;

    // luting-serve beside this program's executable; a test names its own.
    QString program;

    enum class State { Stopped, Starting, Running };
    State state() const { return m_state; }
    // Where it listens once running: http(s)://ADDRESS:PORT/.
    QString address() const { return m_address; }
    // What it said when it stopped or could not start.
    QString failure() const { return m_failure; }

    void start(const QStringList &arguments);
    // Waits a few seconds for it to finish its requests.
    void stop();

signals:
    void stateChanged();

private:
    void readOutput();
    void finished();

    QProcess m_process;
    State m_state = State::Stopped;
    QString m_address;
    QString m_failure;
    QByteArray m_out;
    QByteArray m_err;
};
