#pragma once

#include <instancelock.h>

#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// One program per user configuration. The running copy holds the instance
// lock and listens on a local socket beside it. A later start finds the lock
// held, asks the holder over the socket to open its settings window, and
// ends.
class SingleInstance
{
public:
    SingleInstance();
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // Takes the lock and, from then on, calls openSettings whenever a later
    // start asks. False when another copy holds it; that copy has been asked.
    bool acquire(std::function<void()> openSettings);
    // The same with a lock the launcher has already taken (held or unchecked).
    void adopt(InstanceLock lock, std::function<void()> openSettings);

private:
    void listen(const QString &name, std::function<void()> openSettings);

    InstanceLock m_lock;
    std::unique_ptr<QLocalServer> m_server;
};
