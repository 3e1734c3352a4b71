#pragma once

#include <QString>

// The lock that settles which copy of the program runs for a user
// configuration: flock() on a file in the session's runtime folder, named
// after the configuration folder. The kernel gives it to exactly one open
// file, however close two starts come, and takes it back when its holder
// dies, even by SIGKILL. The file is never removed: a removed lock file
// would let two starts lock two different files.
class InstanceLock
{
public:
    enum class State {
        untried,
        held,
        // Another copy holds it.
        busy,
        // No usable lock here (said once); the program runs unchecked.
        unchecked,
    };

    InstanceLock() = default;
    InstanceLock(InstanceLock &&other) noexcept;
    InstanceLock &operator=(InstanceLock &&other) noexcept;
    ~InstanceLock();

    // The running copy's socket path; the lock is this path with ".lock"
    // added. Empty when the session has no runtime folder to offer.
    static QString serverName();

    // One try, without waiting; a held or unchecked lock stays so.
    State take();
    State state() const { return m_state; }
    // serverName() as read at the first try, so that a copy waiting on a
    // busy lock does not read the preferences again on each try.
    const QString &name() const { return m_name; }
    // Lets go of the lock (or of the try), as a copy that ends does.
    void release();

private:
    State m_state = State::untried;
    int m_fd = -1;
    QString m_name;
};
