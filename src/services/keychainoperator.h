#pragma once

#include "keychainoperating.h"

#include <functional>

// The keychain of the session: the Secret Service over D-Bus, through our
// own client (through QtKeychain on KDE, where it keeps items in KWallet).
// Each service name holds one item under the program's account.
// Nothing returns late: a keyring that is slow, or waits for the user to
// unlock it, must not hold up the caller (the tray's thread). The calls are
// asynchronous D-Bus calls on the main thread, one at a time in the order
// made. A delete is remembered in the preferences until the keychain
// confirms it, so that a keyring that fails it, or is gone by then, does not
// bring a signed-out session back at the next start. Nothing is ever written
// anywhere else: without a usable keychain nothing is stored, and the
// program says why once per run (no Secret Service, a locked keyring, one
// that does not answer, or a save that failed): the keychain reports each
// reason once, the program's top layer tells the user.
class KeychainOperator : public KeychainOperating
{
public:
    // Why the keychain is of no use to the user.
    enum class Trouble {
        noService,    // no Secret Service on the session bus
        locked,       // the keyring is locked, or unlocking it was declined
        notAnswering, // a read has not been answered
        notSaved,     // a save did not take
    };
    // Called on the main thread, at most once per run and trouble, by every
    // instance. Set once by whoever owns the process, before the first call;
    // unset, the troubles go untold.
    static void setTroubleReporter(std::function<void(Trouble)> report);

    // The account of every item this program writes.
    static constexpr const char *kAccount = "it.wugg.wuggit";
    // A waited-for read the keychain has not answered by then counts as
    // failed (an unlock prompt left open, a hung daemon).
    static constexpr int kTimeoutMs = 30000;
    // A read left unanswered this long makes the program say so (and the
    // token store stop waiting for it); its answer still counts when it comes.
    static constexpr int kSlowAnswerMs = 5000;

    void saveKeychainData(const QByteArray &data, const QString &service) override;
    void readKeychainDataLater(const QString &service, std::function<void(std::optional<QByteArray>)> done) override;
    void deleteKeychainData(const QString &service) override;

    // For tests and tools: the same read, waited for in a local event loop,
    // at most kTimeoutMs; it comes after every call made before it.
    std::optional<QByteArray> readKeychainData(const QString &service);
};
