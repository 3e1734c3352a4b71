#include "singleinstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <sys/stat.h>

#include <utility>

// Only the holder of the lock makes or removes the socket, so a socket file
// the holder finds is a dead copy's. Removing a stale socket and listening
// (QLocalServer alone) would let two starts both remove and both listen.

namespace {

const QByteArray Request = QByteArrayLiteral("settings\n");
// A holder is listening within moments of taking the lock.
constexpr int AnswerWithinMs = 5000;
// A copy replacing itself after an update is still quitting.
constexpr int ReplacedWithinMs = 10000;

bool askToOpenSettings(const QString &name)
{
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(1000) || socket.write(Request) != Request.size())
        return false;
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return sent;
}

} // namespace

SingleInstance::SingleInstance() = default;

SingleInstance::~SingleInstance()
{
    // The socket goes first: closing it removes its file, which after the
    // lock's release could already be the next copy's.
    m_server.reset();
    m_lock.release();
}

bool SingleInstance::acquire(std::function<void()> openSettings)
{
    // A replacing copy waits for the old one to let go instead of asking it.
    const int waitMs = qEnvironmentVariableIsSet("WUGGIT_REPLACING") ? ReplacedWithinMs : 0;
    QElapsedTimer waited;
    waited.start();
    while (m_lock.take() == InstanceLock::State::busy) {
        const QString &name = m_lock.name();
        if (waited.elapsed() >= waitMs && askToOpenSettings(name)) {
            m_lock.release();
            return false;
        }
        if (waited.elapsed() >= waitMs + AnswerWithinMs) {
            qWarning("Another copy holds %s.lock but does not answer; not starting a second one", qPrintable(name));
            m_lock.release();
            return false;
        }
        QThread::msleep(20);
    }
    adopt(std::move(m_lock), std::move(openSettings));
    return true;
}

void SingleInstance::adopt(InstanceLock lock, std::function<void()> openSettings)
{
    qunsetenv("WUGGIT_REPLACING");
    m_lock = std::move(lock);
    if (m_lock.state() == InstanceLock::State::held)
        listen(m_lock.name(), std::move(openSettings));
}

void SingleInstance::listen(const QString &name, std::function<void()> openSettings)
{
    struct stat status = {};
    if (::lstat(QFile::encodeName(name).constData(), &status) == 0) {
        if (!S_ISSOCK(status.st_mode)) {
            qWarning("Cannot listen at %s (not a socket); later starts will not reach this copy", qPrintable(name));
            return;
        }
        QLocalServer::removeServer(name);
    }
    m_server = std::make_unique<QLocalServer>();
    if (!m_server->listen(name)) {
        qWarning("Cannot listen at %s (%s); later starts will not reach this copy", qPrintable(name),
                 qPrintable(m_server->errorString()));
        m_server.reset();
        return;
    }
    QLocalServer *server = m_server.get();
    QObject::connect(server, &QLocalServer::newConnection, server, [server, openSettings = std::move(openSettings)] {
        while (QLocalSocket *socket = server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, openSettings] {
                if (socket->canReadLine()) {
                    if (socket->readLine() == Request)
                        openSettings();
                    socket->disconnectFromServer();
                } else if (socket->bytesAvailable() > Request.size()) {
                    socket->abort();
                }
            });
        }
    });
}
