/*
 * Speaks the Secret Service over D-Bus to read, write and remove the item of an account and
 * service, each call as a shared Job passed through chained asynchronous calls whose reply lambdas
 * hold the job. A job opens a plain session when it needs one, unlocks locked items or collections
 * through prompts, and ends through Job::finish, which calls its done at most once. begin() starts
 * a job and returns an Abandon that can stop a read, or a write or remove waiting on a prompt.
 * Running jobs are kept weakly so that a service leaving the bus ends them all as failed. Items
 * follow QtKeychain's schema, binary data stored as base64.
 */
#include "secretservice.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QPointer>

#include <limits>
#include <mutex>

namespace {

const QString kServiceName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kItemInterface = QStringLiteral("org.freedesktop.Secret.Item");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
// The default collection is addressed through its alias path; when that alias does not exist, a
// write falls back to createCollection.
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");

// QtKeychain's item schema: binary data is stored base64 under type "base64",
// text as it is under "plaintext".
const QString kSchema = QStringLiteral("org.qt.keychain");
// Reads try the binary type first and then text, while writes always store the binary type, so the
// base64 encoding in createItem and the decoding in readFirst must stay paired.
const QString kBinaryType = QStringLiteral("base64");
const QString kTextType = QStringLiteral("plaintext");

using Attributes = QMap<QString, QString>;

// The Secret Service secret, marshalled as (oayays): session, parameters, value, content type; the
// operators below must keep this field order.
struct Secret
{
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

QDBusArgument &operator<<(QDBusArgument &argument, const Secret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, Secret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

// The service answers "/" where no object applies (no prompt needed, no collection made); an empty
// path is treated the same way.
bool isNone(const QDBusObjectPath &path)
{
    return path.path().isEmpty() || path.path() == QLatin1String("/");
}

QDBusMessage method(const QString &path, const QString &interface, const QString &name)
{
    return QDBusMessage::createMethodCall(kServiceName, path, interface, name);
}

// Maps an error reply to an outcome: Secret Service error names first, then failed activation,
// then QtDBus error types. A call that gets no reply gives silent, an unknown service gives
// noService, anything unlisted gives failed.
KeychainOutcome outcomeOf(const QDBusMessage &error)
{
    const QString name = error.errorName();
    if (name == QLatin1String("org.freedesktop.Secret.Error.IsLocked"))
        return KeychainOutcome::locked;
    if (name == QLatin1String("org.freedesktop.Secret.Error.NoSuchObject"))
        return KeychainOutcome::notFound;
    if (name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")))
        return KeychainOutcome::noService; // activation failed
    switch (QDBusError(error).type()) {
    case QDBusError::NoReply:
    case QDBusError::Timeout:
    case QDBusError::TimedOut:
        return KeychainOutcome::silent;
    case QDBusError::ServiceUnknown:
    case QDBusError::NoServer:
    case QDBusError::Disconnected:
        return KeychainOutcome::noService;
    default:
        return KeychainOutcome::failed;
    }
}

// True when the object addressed does not exist, by the service's NoSuchObject or QtDBus's
// UnknownObject; used to skip items deleted meanwhile and to notice a missing default collection.
bool isGone(const QDBusMessage &error)
{
    return error.errorName() == QLatin1String("org.freedesktop.Secret.Error.NoSuchObject")
        || QDBusError(error).type() == QDBusError::UnknownObject;
}

} // namespace

// Waits for one prompt's Completed signal. QtDBus delivers signals only to
// slots, hence this small receiver. It takes the signal whatever its
// signature: one that does not match must end the wait as well.
class PromptReceiver : public QObject
{
    Q_OBJECT
public:
    // Not called for a malformed signal: then failed is.
    std::function<void(bool dismissed, const QVariant &result)> completed;
    std::function<void()> failed;

public Q_SLOTS:
    // Both callbacks are taken out before either runs, so a second signal on the same receiver
    // does nothing, and the receiver schedules its own deletion after the first signal whatever
    // its shape.
    void onCompleted(const QDBusMessage &message)
    {
        auto then = std::exchange(completed, nullptr);
        auto fail = std::exchange(failed, nullptr);
        if (message.signature() != QLatin1String("bv")) {
            if (fail)
                fail();
        } else if (then) {
            // Argument 0 is the dismissed flag; argument 1 is the result, wrapped in a
            // QDBusVariant that is unwrapped here.
            then(message.arguments().value(0).toBool(), message.arguments().value(1).value<QDBusVariant>().variant());
        }
        deleteLater();
    }
};

// Lets Secret travel in QVariant and through qdbus_cast, as GetSecret's reply and CreateItem's
// argument need; the constructor registers it with QtDBus.
Q_DECLARE_METATYPE(Secret)

struct SecretServiceClient::Job
{
    enum class Kind { read, write, remove };
    Kind kind;
    QString account;
    QString service;
    QByteArray data;
    Done done;
    // Set once a NoSession error has started the job over, so fail() restarts a job at most once.
    bool restarted = false;
    // The receiver of the prompt the job waits for, if any, and the prompt.
    QPointer<PromptReceiver> prompt = nullptr;
    QDBusObjectPath promptPath = {};

    // A job counts as finished once done is cleared, by finish or by an abandon; replies arriving
    // after that are dropped in call().
    bool finished() const { return !done; }

    // Drops any prompt receiver and calls done at most once, since done is taken out before it
    // runs; later calls do nothing.
    void finish(KeychainOutcome outcome, QByteArray result = {})
    {
        if (prompt)
            prompt->deleteLater();
        if (auto then = std::exchange(done, nullptr))
            then(outcome, std::move(result));
    }

    // user holds the account and server the service, plus type when one is given; without a type a
    // search matches items of every type, as removeAll needs.
    Attributes attributes(const QString &type = {}) const
    {
        Attributes attributes{{QStringLiteral("user"), account}, {QStringLiteral("server"), service}};
        if (!type.isEmpty())
            attributes.insert(QStringLiteral("type"), type);
        return attributes;
    }
};

SecretServiceClient::SecretServiceClient(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Registered once per process, however many clients are made, before any Secret or attribute
    // map is marshalled.
    static std::once_flag registered;
    std::call_once(registered, [] {
        qDBusRegisterMetaType<Secret>();
        qDBusRegisterMetaType<Attributes>();
    });
    // A service that leaves the bus, or hands its name over, answers none
    // of the calls and prompts still open with it: they end now.
    auto *owner = new QDBusServiceWatcher(kServiceName, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &old) {
        // An empty old owner means the service has only just appeared and holds nothing of ours;
        // otherwise the session is forgotten so the next job opens a new one, and each job still
        // alive finishes as failed.
        if (old.isEmpty())
            return;
        m_session = {};
        const auto running = std::exchange(m_running, {});
        for (const std::weak_ptr<Job> &weak : running) {
            if (const auto job = weak.lock())
                job->finish(KeychainOutcome::failed);
        }
    });
}

// Sends message with no timeout and hands then the reply, or an error message standing for it;
// then runs only while the job has not finished.
void SecretServiceClient::call(const std::shared_ptr<Job> &job, QDBusMessage message, const char *signature,
                               Reply then)
{
    // Without a bus QtDBus gives a call that never finishes: answer it from
    // the event loop all the same, so every job ends the same way.
    if (!m_bus.isConnected()) {
        QMetaObject::invokeMethod(
            this,
            [then = std::move(then)] {
                then(QDBusMessage::createError(QDBusError::Disconnected, QStringLiteral("no session bus")));
            },
            Qt::QueuedConnection);
        return;
    }
    // No timeout: a keyring that answers late, however late, is still heard
    // (the caller stops waiting on its own), and the calls queued behind
    // one keep their order.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message, std::numeric_limits<int>::max()), this);
    const QString member = message.member();
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [watcher, job, signature, member, then = std::move(then)] {
        watcher->deleteLater();
        // Ended meanwhile, by a service that left.
        if (job->finished())
            return;
        // A successful reply of another signature than the one expected, e.g. GetSecret answering
        // without (oayays), becomes an InvalidSignature error, which outcomeOf maps to failed.
        const QDBusMessage reply = watcher->reply();
        // An answer of another shape is no answer: reading it would make up data.
        if (reply.type() == QDBusMessage::ReplyMessage && reply.signature() != QLatin1String(signature))
            return then(QDBusMessage::createError(
                QDBusError::InvalidSignature,
                QStringLiteral("%1 answered with signature \"%2\"").arg(member, reply.signature())));
        then(reply);
    });
}

void SecretServiceClient::fail(const std::shared_ptr<Job> &job, const QDBusMessage &error)
{
    // The service forgot our session (it was restarted): open a new one and
    // run the same job again, so that a service losing every session ends
    // it after this one more try instead of starting it anew for ever. A
    // removal uses no session.
    if (error.errorName() == QLatin1String("org.freedesktop.Secret.Error.NoSession") && !job->restarted
        && job->kind != Job::Kind::remove) {
        job->restarted = true;
        // Cleared so that withSession opens a new session instead of reusing the one the service
        // forgot.
        m_session = {};
        return start(job);
    }
    // Every other error ends the job with outcomeOf's mapping.
    job->finish(outcomeOf(error));
}

void SecretServiceClient::start(const std::shared_ptr<Job> &job)
{
    // Expired entries are pruned on each start, so m_running holds only jobs still alive; held
    // weakly, it does not keep a job alive.
    std::erase_if(m_running, [](const std::weak_ptr<Job> &weak) { return weak.expired(); });
    m_running.push_back(job);
    switch (job->kind) {
    case Job::Kind::read:
        // Binary items first: what this program writes.
        return withSession(job, [this, job] { readOfType(job, {kBinaryType, kTextType}); });
    case Job::Kind::write:
        return withSession(job, [this, job] { createItem(job, kDefaultCollection, false); });
    case Job::Kind::remove:
        return removeAll(job);
    }
}

// Reuses the open session when there is one; otherwise opens one with the plain algorithm, whose
// path is the second value of the (variant, object) reply.
void SecretServiceClient::withSession(const std::shared_ptr<Job> &job, std::function<void()> then)
{
    if (!m_session.path().isEmpty())
        return then();
    QDBusMessage open = method(kServicePath, kServiceInterface, QStringLiteral("OpenSession"));
    // The plain algorithm takes an empty string as its input.
    open << QStringLiteral("plain") << QVariant::fromValue(QDBusVariant(QString()));
    call(job, open, "vo", [this, job, then = std::move(then)](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(job, reply);
        m_session = reply.arguments().value(1).value<QDBusObjectPath>();
        then();
    });
}

void SecretServiceClient::prompt(const std::shared_ptr<Job> &job, const QDBusObjectPath &path,
                                 std::function<void(const QVariant &)> then)
{
    // Listening before the prompt is shown, so that no answer is missed.
    auto *receiver = new PromptReceiver;
    // Parented to the client, so a receiver whose signal never comes is freed with the client.
    receiver->setParent(this);
    receiver->completed = [job, then = std::move(then)](bool dismissed, const QVariant &result) {
        // The prompt is over: cleared so that finish and an abandon no longer treat the job as
        // waiting on it; a dismissed prompt ends the job as locked.
        job->prompt = nullptr;
        if (dismissed)
            return job->finish(KeychainOutcome::locked);
        then(result);
    };
    receiver->failed = [job] { job->finish(KeychainOutcome::failed); };
    // If the signal cannot be subscribed, the job fails at once instead of waiting for a Completed
    // it would never receive.
    if (!m_bus.connect(kServiceName, path.path(), kPromptInterface, QStringLiteral("Completed"), receiver,
                       SLOT(onCompleted(QDBusMessage)))) {
        delete receiver;
        return job->finish(KeychainOutcome::failed);
    }
    job->prompt = receiver;
    job->promptPath = path;
    QDBusMessage show = method(path.path(), kPromptInterface, QStringLiteral("Prompt"));
    show << QString(); // no parent window
    // Prompt answers with no values, hence the empty signature.
    call(job, show, "", [this, job](const QDBusMessage &reply) {
        if (reply.type() == QDBusMessage::ReplyMessage)
            return; // the answer comes with Completed
        fail(job, reply); // which drops the receiver
    });
}

// The reply lists the objects unlocked at once and a prompt path; when a prompt is needed, its
// result carries the unlocked list instead.
void SecretServiceClient::unlock(const std::shared_ptr<Job> &job, const QList<QDBusObjectPath> &objects,
                                 std::function<void(QList<QDBusObjectPath>)> then)
{
    QDBusMessage message = method(kServicePath, kServiceInterface, QStringLiteral("Unlock"));
    message << QVariant::fromValue(objects);
    call(job, message, "aoo", [this, job, then = std::move(then)](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(job, reply);
        const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
        const auto promptPath = reply.arguments().value(1).value<QDBusObjectPath>();
        if (isNone(promptPath))
            return then(unlocked);
        prompt(job, promptPath, [then](const QVariant &result) {
            then(qdbus_cast<QList<QDBusObjectPath>>(result));
        });
    });
}

SecretServiceClient::Abandon SecretServiceClient::begin(std::shared_ptr<Job> job)
{
    start(job);
    return [client = QPointer(this), weak = std::weak_ptr(job)] {
        const std::shared_ptr<Job> running = weak.lock();
        if (!running || running->finished())
            return true;
        // A write or remove not waiting on a prompt may already be changing the keyring, so false
        // keeps it running to its end.
        if (running->kind != Job::Kind::read && !running->prompt)
            return false;
        // Clearing done makes the job finished, so later replies and prompt results are ignored
        // and its caller is never answered.
        running->done = nullptr;
        if (running->prompt && client) {
            // Otherwise the unlock dialog stays up for an answer nobody wants.
            client->m_bus.send(method(running->promptPath.path(), kPromptInterface, QStringLiteral("Dismiss")));
            running->prompt->deleteLater();
        }
        return true;
    };
}

SecretServiceClient::Abandon SecretServiceClient::read(const QString &account, const QString &service, Done done)
{
    return begin(std::make_shared<Job>(Job{Job::Kind::read, account, service, {}, std::move(done)}));
}

// Searches with the first type left: with {base64, plaintext} and no binary item it searches again
// for text, and when that too finds nothing the empty list finishes the job as notFound.
void SecretServiceClient::readOfType(const std::shared_ptr<Job> &job, const QStringList &types)
{
    if (types.isEmpty())
        return job->finish(KeychainOutcome::notFound);
    QDBusMessage search = method(kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(job->attributes(types.first()));
    call(job, search, "aoao", [this, job, types](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(job, reply);
        const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
        const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
        if (unlocked.isEmpty() && locked.isEmpty())
            return readOfType(job, types.mid(1));
        // Unlocked matches are read directly; only when every match is locked does it ask to
        // unlock them, and an unlock that yields none counts as locked.
        if (!unlocked.isEmpty())
            return readFirst(job, unlocked, types.first());
        unlock(job, locked, [this, job, type = types.first()](const QList<QDBusObjectPath> &now) {
            if (now.isEmpty())
                return job->finish(KeychainOutcome::locked);
            readFirst(job, now, type);
        });
    });
}

// Reads only the first item found, even if several match; the value is base64-decoded only for a
// binary item, and text items come back as stored.
void SecretServiceClient::readFirst(const std::shared_ptr<Job> &job, const QList<QDBusObjectPath> &items,
                                    const QString &type)
{
    QDBusMessage get = method(items.first().path(), kItemInterface, QStringLiteral("GetSecret"));
    // The session from withSession; with the plain algorithm the secret comes back unencrypted,
    // with empty parameters.
    get << QVariant::fromValue(m_session);
    call(job, get, "(oayays)", [this, job, type](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(job, reply);
        const Secret secret = qdbus_cast<Secret>(reply.arguments().value(0));
        job->finish(KeychainOutcome::done,
                    type == kBinaryType ? QByteArray::fromBase64(secret.value) : secret.value);
    });
}

SecretServiceClient::Abandon SecretServiceClient::write(const QString &account, const QString &service,
                                                        const QByteArray &data, Done done)
{
    return begin(std::make_shared<Job>(Job{Job::Kind::write, account, service, data, std::move(done)}));
}

// Writes data under the binary type and QtKeychain's schema, labelled with the service name, into
// collection.
void SecretServiceClient::createItem(const std::shared_ptr<Job> &job, const QString &collection, bool retried)
{
    Attributes attributes = job->attributes(kBinaryType);
    attributes.insert(QStringLiteral("xdg:schema"), kSchema);
    const QVariantMap properties{
        {QStringLiteral("org.freedesktop.Secret.Item.Label"), job->service},
        {QStringLiteral("org.freedesktop.Secret.Item.Attributes"), QVariant::fromValue(attributes)},
    };
    QDBusMessage create = method(collection, kCollectionInterface, QStringLiteral("CreateItem"));
    // The value is the base64 text of data, hence the text/plain content type; parameters stay
    // empty for the plain session.
    create << properties << QVariant::fromValue(Secret{m_session, {}, job->data.toBase64(), QStringLiteral("text/plain")})
           << true; // replace the item of the same attributes
    call(job, create, "oo", [this, job, collection, retried](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage) {
            // A locked collection is unlocked once and the create tried again with retried set, so
            // one still locked then fails as locked instead of looping.
            if (!retried && reply.errorName() == QLatin1String("org.freedesktop.Secret.Error.IsLocked")) {
                return unlock(job, {QDBusObjectPath(collection)}, [this, job, collection](const auto &unlocked) {
                    if (unlocked.isEmpty())
                        return job->finish(KeychainOutcome::locked);
                    createItem(job, collection, true);
                });
            }
            // A keyring without a default collection yet: make one, as every
            // other client of the service does.
            if (!retried && collection == kDefaultCollection && isGone(reply))
                return createCollection(job);
            return fail(job, reply);
        }
        // CreateItem answers with the item path and a prompt path; a prompt's result is not
        // needed, only that it completed without being dismissed.
        const auto promptPath = reply.arguments().value(1).value<QDBusObjectPath>();
        if (isNone(promptPath))
            return job->finish(KeychainOutcome::done);
        prompt(job, promptPath, [job](const QVariant &) { job->finish(KeychainOutcome::done); });
    });
}

// Creates a collection labelled Login under the default alias; the service returns it at once or
// only after a prompt whose result carries its path. The item is then created with retried set, so
// no second collection is attempted.
void SecretServiceClient::createCollection(const std::shared_ptr<Job> &job)
{
    QDBusMessage create = method(kServicePath, kServiceInterface, QStringLiteral("CreateCollection"));
    create << QVariantMap{{QStringLiteral("org.freedesktop.Secret.Collection.Label"), QStringLiteral("Login")}}
           << QStringLiteral("default");
    call(job, create, "oo", [this, job](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(job, reply);
        const auto collection = reply.arguments().value(0).value<QDBusObjectPath>();
        if (!isNone(collection))
            return createItem(job, collection.path(), true);
        prompt(job, reply.arguments().value(1).value<QDBusObjectPath>(), [this, job](const QVariant &result) {
            createItem(job, result.value<QDBusObjectPath>().path(), true);
        });
    });
}

SecretServiceClient::Abandon SecretServiceClient::remove(const QString &account, const QString &service, Done done)
{
    return begin(std::make_shared<Job>(Job{Job::Kind::remove, account, service, {}, std::move(done)}));
}

// Finds every item of the account and service, whatever its type, and deletes each; all locked
// ones must be unlocked first, e.g. 3 locked and only 2 unlocked by the prompt finishes as locked
// with none deleted.
void SecretServiceClient::removeAll(const std::shared_ptr<Job> &job)
{
    QDBusMessage search = method(kServicePath, kServiceInterface, QStringLiteral("SearchItems"));
    search << QVariant::fromValue(job->attributes()); // of every type
    call(job, search, "aoao", [this, job](const QDBusMessage &reply) {
        if (reply.type() != QDBusMessage::ReplyMessage)
            return fail(job, reply);
        const auto unlocked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(0));
        const auto locked = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().value(1));
        if (locked.isEmpty())
            return deleteEach(job, unlocked);
        unlock(job, locked, [this, job, unlocked, count = locked.size()](const QList<QDBusObjectPath> &now) {
            if (now.size() < count)
                return job->finish(KeychainOutcome::locked);
            deleteEach(job, unlocked + now);
        });
    });
}

// Deletes one item at a time, in order, going on with the rest after each reply or prompt; an
// empty list finishes the job as done, so a remove that matches nothing also succeeds.
void SecretServiceClient::deleteEach(const std::shared_ptr<Job> &job, QList<QDBusObjectPath> items)
{
    if (items.isEmpty())
        return job->finish(KeychainOutcome::done);
    const QDBusObjectPath item = items.takeFirst();
    call(job, method(item.path(), kItemInterface, QStringLiteral("Delete")), "o",
         [this, job, items](const QDBusMessage &reply) {
             if (reply.type() != QDBusMessage::ReplyMessage) {
                 if (isGone(reply)) // deleted meanwhile
                     return deleteEach(job, items);
                 return fail(job, reply);
             }
             // Delete answers with a prompt path only; "/" means the item was deleted at once.
             const auto promptPath = reply.arguments().value(0).value<QDBusObjectPath>();
             if (isNone(promptPath))
                 return deleteEach(job, items);
             prompt(job, promptPath, [this, job, items](const QVariant &) { deleteEach(job, items); });
         });
}

#include "secretservice.moc"
