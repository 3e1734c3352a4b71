#include "keychainoperator.h"
#include "secretservice.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QSettings>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>
#include <utility>

namespace {

using Outcome = KeychainOutcome;
using Finish = std::function<void(Outcome, QByteArray)>;
using Abandon = SecretServiceClient::Abandon;
// Starts one call to the keychain, which ends by calling finish once, unless
// what it gives back abandons it first.
using StartJob = std::function<Abandon(const Finish &finish)>;

std::function<void(KeychainOperator::Trouble)> &troubleReporter()
{
    static std::function<void(KeychainOperator::Trouble)> report;
    return report;
}

// Reports once per run and reason why the keychain is of no use.
void tellOnce(Outcome why, bool saving)
{
    using Trouble = KeychainOperator::Trouble;
    // Main thread only.
    static bool toldNoService = false, toldLocked = false, toldSilent = false, toldNotSaved = false;
    Trouble trouble;
    switch (why) {
    case Outcome::noService:
        if (std::exchange(toldNoService, true))
            return;
        trouble = Trouble::noService;
        break;
    case Outcome::locked:
        if (std::exchange(toldLocked, true))
            return;
        trouble = Trouble::locked;
        break;
    case Outcome::silent:
    case Outcome::failed:
        if (saving) {
            if (std::exchange(toldNotSaved, true))
                return;
            trouble = Trouble::notSaved;
            break;
        }
        if (why == Outcome::failed || std::exchange(toldSilent, true))
            return;
        trouble = Trouble::notAnswering;
        break;
    default:
        return;
    }
    if (troubleReporter())
        troubleReporter()(trouble);
}

// QtKeychain says OtherError for "no such service on the bus" as well as for
// anything else; ask the bus which one it is.
bool keychainServiceMissing()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface())
        return true;
    for (const char *name : {"org.freedesktop.secrets", "org.kde.kwalletd5", "org.kde.kwalletd6"}) {
        if (bus.interface()->isServiceRegistered(QString::fromLatin1(name)).value())
            return false;
    }
    return true;
}

// D-Bus gives up on a service that stays silent after 25 s: that is no answer either.
constexpr qint64 kSilentMs = 20000;
// How long the end of the program waits for the saves and deletes it made.
constexpr int kDrainAtExitMs = 3000;

Outcome outcomeOf(QKeychain::Error error, qint64 elapsedMs)
{
    switch (error) {
    case QKeychain::NoError:
        return Outcome::done;
    case QKeychain::EntryNotFound:
        return Outcome::notFound;
    case QKeychain::NoBackendAvailable:
        return Outcome::noService;
    case QKeychain::AccessDenied:
    case QKeychain::AccessDeniedByUser:
        return Outcome::locked;
    case QKeychain::OtherError:
        if (elapsedMs >= kSilentMs)
            return Outcome::silent;
        return keychainServiceMissing() ? Outcome::noService : Outcome::failed;
    default:
        return Outcome::failed;
    }
}

// KDE keeps the sessions QtKeychain saved in KWallet's own store, which it
// prefers there; everywhere else QtKeychain used the Secret Service, which
// our own client speaks with the same items.
// Chosen once per process, as QtKeychain chooses its backend.
bool isKdeSession()
{
    static const bool kde = [] {
        const QByteArray desktop = qgetenv("XDG_CURRENT_DESKTOP");
        const QByteArray session = qgetenv("DESKTOP_SESSION");
        return desktop == "KDE" || session == "kde" || session == "kde4" || !qgetenv("KDE_FULL_SESSION").isEmpty();
    }();
    return kde;
}

// Deletes the keychain has not confirmed, by service, in the preferences.
QString pendingDeleteKey(const QString &service)
{
    return QStringLiteral("pendingKeychainDeletes/") + service;
}

bool deletePending(const QString &service)
{
    return QSettings().contains(pendingDeleteKey(service));
}

void setDeletePending(const QString &service, bool pending)
{
    QSettings settings;
    if (settings.contains(pendingDeleteKey(service)) == pending)
        return;
    if (pending)
        settings.setValue(pendingDeleteKey(service), true);
    else
        settings.remove(pendingDeleteKey(service));
    // Written at once: the program may be killed before it would write it.
    settings.sync();
}

StartJob readJob(const QString &service);
StartJob writeJob(const QString &service, const QByteArray &data);
StartJob removeJob(const QString &service);

// Every keychain call of the process, on the main thread, one at a time in
// the order made, however long one takes: a delete must not overtake the
// save before it. Only a delete gets ahead: the reads and saves of its item
// before it are dropped, and abandoned if they wait on the keyring without
// having changed it (an unlock prompt left open), since the delete makes
// them pointless. Owned by the application object, so nothing of it
// outlives the application.
class KeychainQueue : public QObject
{
public:
    enum class Kind { read, write, remove };

    // None without an application object.
    static KeychainQueue *instance()
    {
        QCoreApplication *app = QCoreApplication::instance();
        if (!app)
            return nullptr;
        if (QObject *queue = app->findChild<QObject *>(QLatin1String(kName), Qt::FindDirectChildrenOnly))
            return static_cast<KeychainQueue *>(queue);
        return new KeychainQueue(app);
    }

    // finish gets the result on the main thread, never from inside this call.
    void add(Kind kind, const QString &service, StartJob job, Finish finish);

    SecretServiceClient &secretService()
    {
        if (!m_secretService)
            m_secretService = new SecretServiceClient(QDBusConnection::sessionBus(), this);
        return *m_secretService;
    }

private:
    static constexpr const char *kName = "keychainQueue";

    struct Call
    {
        Kind kind;
        QString service;
        StartJob job;
        Finish finish;
        Abandon abandon = {};
        bool started = false;
    };

    explicit KeychainQueue(QCoreApplication *app) : QObject(app)
    {
        setObjectName(QLatin1String(kName));
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { drain(); });
    }

    bool removing(const QString &service) const
    {
        return std::any_of(m_calls.cbegin(), m_calls.cend(), [&](const std::shared_ptr<Call> &call) {
            return call->kind == Kind::remove && call->service == service;
        });
    }

    // Drops the calls before a delete of service, or all reads at the end;
    // reads dropped for a delete answer as nothing stored.
    void drop(const QString &service, bool quitting);
    void runFirst();
    void finished(const std::shared_ptr<Call> &call, Outcome outcome, QByteArray data);
    void deliver(Finish finish, Outcome outcome, QByteArray data = {})
    {
        QMetaObject::invokeMethod(
            this, [finish = std::move(finish), outcome, data = std::move(data)] { finish(outcome, data); },
            Qt::QueuedConnection);
    }
    // A save or delete made just before quitting still reaches a keyring
    // that answers; reads no longer matter.
    void drain();

    std::deque<std::shared_ptr<Call>> m_calls; // the first one runs
    SecretServiceClient *m_secretService = nullptr;
    std::function<void()> m_whenEmpty;
};

void KeychainQueue::add(Kind kind, const QString &service, StartJob job, Finish finish)
{
    if (kind == Kind::remove)
        drop(service, false);
    // A delete left unconfirmed by an earlier run is made again first.
    if (kind == Kind::read && deletePending(service) && !removing(service))
        m_calls.push_back(std::make_shared<Call>(Call{Kind::remove, service, removeJob(service),
                                                      [](Outcome outcome, const QByteArray &) {
                                                          tellOnce(outcome, false);
                                                      }}));
    m_calls.push_back(std::make_shared<Call>(Call{kind, service, std::move(job), std::move(finish)}));
    runFirst();
}

void KeychainQueue::drop(const QString &service, bool quitting)
{
    for (auto it = m_calls.begin(); it != m_calls.end();) {
        const std::shared_ptr<Call> call = *it;
        const bool dropped = quitting ? call->kind == Kind::read
                                      : call->service == service && call->kind != Kind::remove;
        if (!dropped || (call->started && !(call->abandon && call->abandon()))) {
            ++it;
            continue;
        }
        it = m_calls.erase(it);
        if (!quitting && call->kind == Kind::read)
            deliver(call->finish, Outcome::notFound);
    }
    runFirst();
}

void KeychainQueue::runFirst()
{
    while (!m_calls.empty() && !m_calls.front()->started) {
        const std::shared_ptr<Call> call = m_calls.front();
        call->started = true;
        if (call->kind == Kind::read && deletePending(call->service)) {
            // The delete before it failed: what the keychain still holds
            // was signed out of.
            m_calls.pop_front();
            deliver(call->finish, Outcome::notFound);
            continue;
        }
        call->abandon = call->job([queue = QPointer(this), call](Outcome outcome, QByteArray data) {
            if (queue)
                queue->finished(call, outcome, std::move(data));
        });
        return;
    }
    if (m_calls.empty() && m_whenEmpty)
        m_whenEmpty();
}

void KeychainQueue::finished(const std::shared_ptr<Call> &call, Outcome outcome, QByteArray data)
{
    const auto it = std::find(m_calls.begin(), m_calls.end(), call);
    if (it == m_calls.end())
        return; // dropped meanwhile
    m_calls.erase(it);
    // The item is gone, or replaced by a save: a sign-out before is done,
    // unless another delete follows.
    const bool confirmed = outcome == Outcome::done || (call->kind == Kind::remove && outcome == Outcome::notFound);
    if (call->kind != Kind::read && confirmed && !removing(call->service))
        setDeletePending(call->service, false);
    deliver(call->finish, outcome, std::move(data));
    runFirst();
}

void KeychainQueue::drain()
{
    drop({}, true);
    if (m_calls.empty())
        return;
    QEventLoop loop;
    m_whenEmpty = [&loop] { loop.quit(); };
    QTimer::singleShot(kDrainAtExitMs, &loop, &QEventLoop::quit);
    loop.exec();
    m_whenEmpty = nullptr;
}

// Runs a QtKeychain job and finishes with its outcome; readData gives the
// result of a successful one.
void runQtKeychainJob(QKeychain::Job *job, const Finish &finish,
                      std::function<QByteArray(QKeychain::Job *)> readData = {})
{
    job->setInsecureFallback(false); // never a plaintext copy
    job->setAutoDelete(true);
    // Without Qt's GLib dispatcher (QT_NO_GLIB) nothing iterates the context
    // libsecret answers on, and a job through it would never finish.
    if (!QAbstractEventDispatcher::instance()->inherits("QEventDispatcherGlib")) {
        delete job;
        return finish(Outcome::noService, {});
    }
    QElapsedTimer clock;
    clock.start();
    QObject::connect(job, &QKeychain::Job::finished, job, [finish, readData, clock](QKeychain::Job *j) {
        const Outcome outcome = outcomeOf(j->error(), clock.elapsed());
        finish(outcome, outcome == Outcome::done && readData ? readData(j) : QByteArray());
    });
    job->start();
}

// The jobs of the three calls, through our Secret Service client, or
// through QtKeychain on KDE. QtKeychain runs its jobs in order itself and
// cannot stop one: a read is abandoned by ignoring its answer, and nothing
// else is.
StartJob readJob(const QString &service)
{
    const QString account = QString::fromLatin1(KeychainOperator::kAccount);
    if (!isKdeSession())
        return [service, account](const Finish &finish) {
            return KeychainQueue::instance()->secretService().read(account, service, finish);
        };
    return [service, account](const Finish &finish) -> Abandon {
        auto *job = new QKeychain::ReadPasswordJob(service);
        job->setKey(account);
        runQtKeychainJob(job, finish,
                         [](QKeychain::Job *j) { return static_cast<QKeychain::ReadPasswordJob *>(j)->binaryData(); });
        return [] { return true; };
    };
}

StartJob writeJob(const QString &service, const QByteArray &data)
{
    const QString account = QString::fromLatin1(KeychainOperator::kAccount);
    if (!isKdeSession())
        return [service, account, data](const Finish &finish) {
            return KeychainQueue::instance()->secretService().write(account, service, data, finish);
        };
    return [service, account, data](const Finish &finish) -> Abandon {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setKey(account);
        job->setBinaryData(data);
        runQtKeychainJob(job, finish);
        return {};
    };
}

StartJob removeJob(const QString &service)
{
    const QString account = QString::fromLatin1(KeychainOperator::kAccount);
    if (!isKdeSession())
        return [service, account](const Finish &finish) {
            return KeychainQueue::instance()->secretService().remove(account, service, finish);
        };
    return [service, account](const Finish &finish) -> Abandon {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setKey(account);
        runQtKeychainJob(job, finish);
        return {};
    };
}

} // namespace

void KeychainOperator::setTroubleReporter(std::function<void(Trouble)> report)
{
    troubleReporter() = std::move(report);
}

void KeychainOperator::saveKeychainData(const QByteArray &data, const QString &service)
{
    // The Secret Service replaces an item whose attributes (service, account)
    // equal those of the new one: a save over an existing item is its update.
    // Binary data: the bytes come back exactly as given.
    if (KeychainQueue *queue = KeychainQueue::instance())
        queue->add(KeychainQueue::Kind::write, service, writeJob(service, data),
                   [](Outcome outcome, const QByteArray &) { tellOnce(outcome, true); });
}

void KeychainOperator::readKeychainDataLater(const QString &service,
                                             std::function<void(std::optional<QByteArray>)> done)
{
    KeychainQueue *queue = KeychainQueue::instance();
    if (!queue)
        return;
    auto answered = std::make_shared<bool>(false);
    queue->add(KeychainQueue::Kind::read, service, readJob(service),
               [answered, done = std::move(done)](Outcome outcome, const QByteArray &data) {
                   *answered = true;
                   tellOnce(outcome, false);
                   done(outcome == Outcome::done ? std::optional(data) : std::nullopt);
               });
    QTimer::singleShot(kSlowAnswerMs, queue, [answered] {
        if (!*answered)
            tellOnce(Outcome::silent, false);
    });
}

void KeychainOperator::deleteKeychainData(const QString &service)
{
    // Remembered before it is asked for: the keyring may never answer.
    setDeletePending(service, true);
    if (KeychainQueue *queue = KeychainQueue::instance())
        queue->add(KeychainQueue::Kind::remove, service, removeJob(service),
                   [](Outcome outcome, const QByteArray &) { tellOnce(outcome, false); });
}

std::optional<QByteArray> KeychainOperator::readKeychainData(const QString &service)
{
    if (!QCoreApplication::instance())
        return std::nullopt;
    auto answer = std::make_shared<std::optional<std::optional<QByteArray>>>();
    QEventLoop loop;
    readKeychainDataLater(service, [answer, waiting = QPointer(&loop)](std::optional<QByteArray> data) {
        *answer = std::move(data);
        if (waiting)
            waiting->quit();
    });
    QTimer::singleShot(kTimeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return answer->value_or(std::nullopt);
}
