#pragma once

#include <QByteArray>
#include <atomic>
#include <mutex>
#include <thread>

// A stand-in for a ledger server on 127.0.0.1 with a free port: it declines
// TLS, asks for the password in clear text, refuses it and records every
// byte it receives. It stops by itself after 30 seconds, or when destroyed.
class StandInServer
{
public:
    StandInServer();
    ~StandInServer();
    StandInServer(const StandInServer &) = delete;
    StandInServer &operator=(const StandInServer &) = delete;

    // 0 when no port could be had.
    int port() const { return m_port; }
    QByteArray received() const;

private:
    void record(const QByteArray &bytes);
    void serve();
    bool readExactly(int client, QByteArray &out, qsizetype n);
    void talk(int client);

    int m_socket = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    mutable std::mutex m_mutex;
    QByteArray m_received;
};
