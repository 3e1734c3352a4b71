#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// Secret items of the user's keychain, one per service name. Nothing waits
// for the keychain, and every call reaches it in the order made. A failed
// save leaves things as they were; a failed read reads as nothing stored; a
// delete holds even when the keychain fails it: until it is confirmed, the
// item reads as nothing stored, and the delete is made again.
class KeychainOperating
{
public:
    virtual ~KeychainOperating() = default;

    virtual void saveKeychainData(const QByteArray &data, const QString &service) = 0;
    // done gets the stored data, or none, on the main thread, whenever the
    // keychain answers (never, if it never does). Calls made after it are
    // queued behind it, but a delete does not wait for it: a read before
    // the delete then answers none.
    virtual void readKeychainDataLater(const QString &service,
                                       std::function<void(std::optional<QByteArray>)> done) = 0;
    virtual void deleteKeychainData(const QString &service) = 0;
};
