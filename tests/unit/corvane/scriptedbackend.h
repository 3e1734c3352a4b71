/*
 * Provides two loopback servers for the HTTP client tests. ScriptedBackend answers every request
 * through QHttpServer's missing handler: it appends a Received record, then asks the optional
 * script for an Answer, so a script can inspect the request it answers and tests can read received
 * afterwards. RawServer speaks raw TCP in a behaviour chosen at construction. For the streaming
 * behaviours it writes the headers on the first read, then refills from bytesWritten through feed
 * until bytesToStream bytes are queued, and hangs up once everything is flushed. Both bind an
 * OS-chosen localhost port in listen, which must succeed before baseUrl is used.
 */
#pragma once

// Loopback servers for the HTTP client's tests: a scripted HTTP backend that
// records what it received, and a raw TCP server that misbehaves on purpose.

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>

#include <atomic>
#include <functional>

class ScriptedBackend
{
public:
    struct Received
    {
        QByteArray method;
        QString path;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        // Every value of a header (case-insensitive name), in arrival order.
        QList<QByteArray> values(const QByteArray &name) const
        {
            // Names are compared case-insensitively, so "content-type" matches "Content-Type".
            // Duplicates are all kept in arrival order, which lets a test check that a header went
            // out exactly once.
            QList<QByteArray> found;
            for (const auto &[key, value] : headers)
                if (key.compare(name, Qt::CaseInsensitive) == 0)
                    found << value;
            return found;
        }
        // Returns an empty QByteArray when the header is absent, so a missing header and an empty
        // one look the same here.
        QByteArray value(const QByteArray &name) const { return values(name).value(0); }
    };
    // Used as is when no script is set: status 200 with an empty JSON object.
    struct Answer
    {
        int status = 200;
        QByteArray body = QByteArrayLiteral("{}");
    };

    ScriptedBackend()
    {
        // No routes are registered, so every path and method lands in this handler.
        m_server.setMissingHandler([this](const QHttpServerRequest &request, QHttpServerResponder &&responder) {
            using M = QHttpServerRequest::Method;
            const M m = request.method();
            // Methods other than GET, POST and PUT are all recorded as OTHER.
            const QByteArray method = m == M::Get ? "GET" : m == M::Post ? "POST" : m == M::Put ? "PUT" : "OTHER";
            received << Received{method, request.url().path(), request.headers(), request.body()};
            // The record is appended before the script runs, so received.last() is the request
            // being answered and received.size() inside the script already counts it.
            const Answer answer = script ? script(received.last()) : Answer{};
            // The int status is cast straight to the enum, so any code the script sets, such as
            // 426, goes out unchanged; the content type is always JSON, even for an HTML body.
            responder.write(answer.body, QByteArrayLiteral("application/json"),
                            static_cast<QHttpServerResponder::StatusCode>(answer.status));
        });
    }
    // Port 0 lets the OS pick. listen returns 0 on failure, which m_port then keeps and the result
    // reports as false.
    bool listen() { return (m_port = m_server.listen(QHostAddress::LocalHost, 0)) != 0; }
    QUrl baseUrl(const QString &prefix = {}) const
    {
        return QUrl(QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(prefix));
    }
    quint16 port() const { return m_port; }

    // Left empty, every request gets the default Answer.
    std::function<Answer(const Received &)> script;
    QList<Received> received;

private:
    QHttpServer m_server;
    quint16 m_port = 0;
};

class RawServer : public QObject
{
public:
    enum class Behaviour {
        silent,  // accepts and never answers
        garbage, // answers with something that is not HTTP, then hangs up
        endless, // a 200 without Content-Length, streaming bytesToStream bytes
        chunked, // the same, in chunks
    };

    explicit RawServer(Behaviour behaviour, qint64 bytesToStream = 0)
        : m_bytesToStream(bytesToStream), m_chunked(behaviour == Behaviour::chunked)
    {
        QObject::connect(&m_server, &QTcpServer::newConnection, this, [this, behaviour] {
            // Drains every pending connection, since one newConnection signal can stand for
            // several.
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                ++connections;
                // Parenting ties each socket's lifetime to this object and keeps it in the same
                // thread after moveToThread.
                socket->setParent(this);
                // Set on any disconnect, including the ones this server starts itself.
                connect(socket, &QTcpSocket::disconnected, this, [this] { clientHungUp = true; });
                if (behaviour == Behaviour::garbage) {
                    connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                        socket->readAll();
                        socket->write("SPEAK FRIEND\r\n\x01\x02\x03\r\n\r\n");
                        socket->disconnectFromHost();
                    });
                } else if (behaviour != Behaviour::silent) {
                    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                        socket->readAll();
                        // m_queued is shared by all connections: once a response has started,
                        // later reads, from the same request or a new connection, get no answer.
                        if (m_queued > 0)
                            return;
                        // The plain answer has no Content-Length and opens a JSON array, so the
                        // client can find the body's end only when the connection closes.
                        socket->write(m_chunked ? "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                : "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n[");
                        // Counts as one byte toward bytesToStream, standing for the opening
                        // bracket, and marks the response as started for the guard above.
                        m_queued = 1;
                        feed(socket);
                    });
                    connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket](qint64 written) {
                        // Counts every byte the socket reports written, then tops the queue up
                        // again as it drains.
                        bytesHandedOver += written;
                        feed(socket);
                    });
                }
            }
        });
    }
    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort())); }

    int connections = 0;
    std::atomic<qint64> bytesHandedOver = 0; // body bytes the kernel accepted, for endless
    std::atomic<bool> clientHungUp = false; // atomic: served from another thread, for endless

private:
    // Writes pieces of at most 256 KiB of '1' bytes while less than one piece is pending and the
    // total is under bytesToStream. With 200 MiB to stream, that comes to about 800 pieces, each
    // sent only as the client reads.
    void feed(QTcpSocket *socket)
    {
        // Keep a little queued so the kernel, not this buffer, sets the pace.
        constexpr qint64 chunk = 256 * 1024;
        while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < chunk
               && m_queued < m_bytesToStream) {
            const qint64 n = std::min(chunk, m_bytesToStream - m_queued);
            // A chunked piece is framed as its length in hex, CRLF, the data, CRLF; a full piece's
            // length line is 40000.
            socket->write(m_chunked ? QByteArray::number(n, 16) + "\r\n" + QByteArray(n, '1') + "\r\n" : QByteArray(n, '1'));
            m_queued += n;
        }
        // Disconnects only when everything is both queued and flushed. With bytesToStream 0, the
        // one byte counted for the headers already meets the total, so the connection closes right
        // after them.
        if (m_queued >= m_bytesToStream && socket->bytesToWrite() == 0)
            socket->disconnectFromHost();
    }

    QTcpServer m_server{this}; // a child, so it moves with this to a thread
    qint64 m_bytesToStream = 0;
    // Bytes queued so far, across all connections; a non-zero value means a response has begun.
    qint64 m_queued = 0;
    bool m_chunked = false;
};
