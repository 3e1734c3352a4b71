/*
 * Takes and gives up the per-user lock that settles which copy runs. take() reads the path from
 * serverName() once, keeps the open descriptor in m_fd across tries, and asks flock() again only
 * while the lock is busy. A held or unchecked state stays until release(), which closes the
 * descriptor and goes back to untried. The move operations hand over descriptor, state and name
 * and leave the source untried with no descriptor, so only one object ever closes it.
 */
#include "instancelock.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace {

// Open without blocking on a FIFO or following a link; a folder fails to open.
int openLockFile(const QString &path)
{
    // O_CREAT with mode 0600: the first start makes the file, open to its owner only; later starts
    // open that same file.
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

} // namespace

InstanceLock::InstanceLock(InstanceLock &&other) noexcept
    : m_state(std::exchange(other.m_state, State::untried))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_name(std::exchange(other.m_name, {}))
{
}

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept
{
    if (this != &other) {
        // Drops any lock this object holds before taking over the other's, so its descriptor is
        // not left open.
        release();
        m_state = std::exchange(other.m_state, State::untried);
        m_fd = std::exchange(other.m_fd, -1);
        m_name = std::exchange(other.m_name, {});
    }
    return *this;
}

InstanceLock::~InstanceLock()
{
    release();
}

QString InstanceLock::serverName()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return {};
    // A digest: the folder's own path may not fit a socket address (108 bytes).
    const QString configuration = QFileInfo(QSettings().fileName()).absolutePath();
    // Only the first 16 hex digits, 64 bits of the digest, go into the name, keeping the path
    // short.
    const QByteArray digest = QCryptographicHash::hash(configuration.toUtf8(), QCryptographicHash::Sha256).toHex();
    return runtime + u'/' + QCoreApplication::applicationName() + u'-' + QString::fromLatin1(digest.left(16));
}

InstanceLock::State InstanceLock::take()
{
    if (m_state == State::held || m_state == State::unchecked)
        return m_state;
    if (m_fd < 0) {
        m_name = serverName();
        if (m_name.isEmpty()) {
            qWarning("No runtime folder; running without checking for another copy");
            return m_state = State::unchecked;
        }
        m_fd = openLockFile(m_name + QStringLiteral(".lock"));
        if (m_fd < 0)
            return m_state = State::unchecked;
    }
    // LOCK_NB makes a lock another copy holds fail at once with EWOULDBLOCK instead of waiting.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0)
        return m_state = State::held;
    // Busy keeps m_fd open, so the next take() tries flock() again on the same file without
    // reopening it.
    if (errno == EWOULDBLOCK || errno == EINTR)
        return m_state = State::busy;
    // Any other error gives up for good: the descriptor is closed and the state becomes unchecked.
    qWarning("Cannot lock %s.lock (%s); running without checking for another copy", qPrintable(m_name),
             std::strerror(errno));
    ::close(std::exchange(m_fd, -1));
    return m_state = State::unchecked;
}

void InstanceLock::release()
{
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_state = State::untried;
}
