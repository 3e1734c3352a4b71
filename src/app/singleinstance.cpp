#include "singleinstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

// Who runs is settled by flock() on a lock file that is never removed: the
// kernel gives it to exactly one open file, however close two starts come,
// and takes it back when its holder dies, even by SIGKILL. Only the holder
// makes or removes the socket, so a socket file the holder finds is a dead
// copy's. Removing a stale socket and listening (QLocalServer alone) would
// let two starts both remove and both listen; a lock file that is removed
// would let two starts lock two different files.

namespace {

const QByteArray Request = QByteArrayLiteral("settings\n");
// A holder is listening within moments of taking the lock.
constexpr int AnswerWithinMs = 5000;
// A copy replacing itself after an update is still quitting.
constexpr int ReplacedWithinMs = 10000;

// Open without blocking on a FIFO or following a link; a folder fails to open.
int openLockFile(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    struct stat status = {};
    if (fd >= 0 && ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode))
        return fd;
    qWarning("Cannot use %s as a lock (%s); running without checking for another copy", qPrintable(path),
             fd < 0 ? std::strerror(errno) : "not a plain file");
    if (fd >= 0)
        ::close(fd);
    return -1;
}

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
    if (m_lock >= 0)
        ::close(m_lock);
}

QString SingleInstance::serverName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    // A digest: the folder's own path may not fit a socket address (108 bytes).
    const QString configuration = QFileInfo(QSettings().fileName()).absolutePath();
    const QByteArray digest = QCryptographicHash::hash(configuration.toUtf8(), QCryptographicHash::Sha256).toHex();
    return runtime + u'/' + QCoreApplication::applicationName() + u'-' + QString::fromLatin1(digest.left(16));
}

bool SingleInstance::acquire(std::function<void()> openSettings)
{
    const QString name = serverName();
    if (name.isEmpty()) {
        qWarning("No runtime folder; running without checking for another copy");
        return true;
    }
    m_lock = openLockFile(name + QStringLiteral(".lock"));
    if (m_lock < 0)
        return true;

    // A replacing copy waits for the old one to let go instead of asking it.
    const int waitMs = qEnvironmentVariableIsSet("WUGGIT_REPLACING") ? ReplacedWithinMs : 0;
    qunsetenv("WUGGIT_REPLACING");
    QElapsedTimer waited;
    waited.start();
    while (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            qWarning("Cannot lock %s.lock (%s); running without checking for another copy", qPrintable(name),
                     std::strerror(errno));
            return true;
        }
        if (waited.elapsed() >= waitMs && askToOpenSettings(name)) {
            ::close(std::exchange(m_lock, -1));
            return false;
        }
        if (waited.elapsed() >= waitMs + AnswerWithinMs) {
            qWarning("Another copy holds %s.lock but does not answer; not starting a second one", qPrintable(name));
            ::close(std::exchange(m_lock, -1));
            return false;
        }
        QThread::msleep(20);
    }
    listen(name, std::move(openSettings));
    return true;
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
