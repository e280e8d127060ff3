/*
 * Plays the server's side of a PostgreSQL login up to the refusal, on a thread of its own. The
 * constructor listens before it starts the thread, so a client can connect as soon as a port is
 * known. serve() takes one connection at a time and hands it to talk(), which reads with
 * readExactly() and passes what it got to record(). The mutex guards those bytes, as received()
 * may be called from the test's thread meanwhile.
 */
#include "stand_in_server.h"

#include <QtEndian>
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

StandInServer::StandInServer()
{
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    // The zeroed address asks for port 0, so the system picks a free one and getsockname() reads
    // it back. On failure m_port stays 0 and no thread starts.
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) != 0
        || ::listen(m_socket, 4) != 0 || ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
        return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
}

StandInServer::~StandInServer()
{
    // The thread is joined before the socket is closed, because serve() polls and accepts on it
    // until it ends.
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_socket >= 0)
        ::close(m_socket);
}

QByteArray StandInServer::received() const
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_received;
}

void StandInServer::record(const QByteArray &bytes)
{
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_received += bytes;
}

void StandInServer::serve()
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!m_stop && std::chrono::steady_clock::now() < deadline) {
        // The 100 ms limit lets the loop notice m_stop and the deadline when no client comes.
        pollfd waiting = {m_socket, POLLIN, 0};
        if (::poll(&waiting, 1, 100) <= 0)
            continue;
        const int client = ::accept4(m_socket, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        talk(client);
        ::close(client);
    }
}

// Reads `n` bytes, waiting at most two seconds for each part.
bool StandInServer::readExactly(int client, QByteArray &out, qsizetype n)
{
    out.clear();
    char buffer[4096];
    while (out.size() < n) {
        pollfd waiting = {client, POLLIN, 0};
        if (::poll(&waiting, 1, 2000) <= 0)
            return false;
        // Asks for no more than is still missing, so bytes of the next message stay in the socket.
        const ssize_t got = ::recv(client, buffer, size_t(std::min<qsizetype>(n - out.size(), sizeof buffer)), 0);
        if (got <= 0)
            return false;
        out.append(buffer, got);
    }
    return true;
}

void StandInServer::talk(int client)
{
    QByteArray head;
    QByteArray rest;
    while (true) {
        if (!readExactly(client, head, 8))
            return;
        record(head);
        // The first packet has no type byte: a big-endian length that counts itself, then a code.
        const quint32 length = qFromBigEndian<quint32>(head.constData());
        const quint32 code = qFromBigEndian<quint32>(head.constData() + 4);
        // TLS and GSSAPI encryption requests: declined.
        if (length == 8 && (code == 80877103 || code == 80877104)) {
            ::send(client, "N", 1, MSG_NOSIGNAL);
            // The client may go on unencrypted on this connection, so a new head is read.
            continue;
        }
        if (length < 8 || length > 10000 || !readExactly(client, rest, length - 8))
            return;
        record(rest);
        break;
    }
    // The length 8 counts itself and the method number 3, but not the type byte 'R'.
    const char askCleartext[] = {'R', 0, 0, 0, 8, 0, 0, 0, 3};
    ::send(client, askCleartext, sizeof askCleartext, MSG_NOSIGNAL);
    if (!readExactly(client, head, 5))
        return;
    record(head);
    // Here a type byte comes first, so the length starts at offset 1. An eight-byte password with
    // its closing zero gives 13, of which 9 bytes are still to be read.
    const quint32 length = qFromBigEndian<quint32>(head.constData() + 1);
    if (length >= 4 && length < 10000 && readExactly(client, rest, length - 4))
        record(rest);
    // The literal's own closing zero is counted by sizeof and ends the field list, after the zero
    // that ends the last field.
    static const char refused[] = "SFATAL\0C28P01\0Mpassword authentication failed for user \"clerk\"\0";
    QByteArray error("E");
    const quint32 size = qToBigEndian<quint32>(quint32(4 + sizeof refused));
    error.append(reinterpret_cast<const char *>(&size), 4).append(refused, sizeof refused);
    ::send(client, error.constData(), size_t(error.size()), MSG_NOSIGNAL);
}
