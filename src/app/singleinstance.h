#pragma once

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// One program per user configuration. The running copy holds a lock and
// listens on a local socket, both in the session's runtime folder and named
// after the configuration folder. A later start finds the lock held, asks
// the holder over the socket to open its settings window, and ends. The
// kernel lets go of the lock of a copy that died, however it died.
class SingleInstance
{
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // The socket's path; the lock is this path with ".lock" added. Empty
    // when the session has no runtime folder to offer.
    static QString serverName();

    // Takes the lock and, from then on, calls openSettings whenever a later
    // start asks. False when another copy holds it; that copy has been asked.
    bool acquire(std::function<void()> openSettings);

private:
    void listen(const QString &name, std::function<void()> openSettings);

    int m_lock = -1;
    std::unique_ptr<QLocalServer> m_server;
};
