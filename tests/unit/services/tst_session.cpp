// The program's side of the backend API against the loopback stand-in: what
// each request sends, how a renewal ends, and what sign-in and sign-out
// leave behind.

#include <backendstandin.h>
#include <memorykeychain.h>
#include <settledtask.h>

#include <analyticscollecting.h>
#include <applicationstateobserver.h>
#include <authservice.h>
#include <backend.h>
#include <contentservice.h>
#include <keychainoperating.h>
#include <metadataservice.h>
#include <resolver.h>
#include <tokenrefresher.h>
#include <tokenstorage.h>
#include <userservice.h>

#include <QCoro/QCoroTask>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QTcpServer>
#include <QTest>

using Kind = corvane::CorvaneError::Kind;
// Registers Kind with Qt's meta-type system so QTest::addColumn<Kind> and QFETCH can carry it in
// the data rows of refusedRenewal and renewalThatKeepsTheSession.
Q_DECLARE_METATYPE(Kind)

namespace {

// Records every tracked event with its properties, in order, so tests can count
// TokenRefreshFailure events and read the last event's "error" property; the distinct id is a
// plain field that a test can change.
class RecordingAnalytics : public AnalyticsCollecting
{
public:
    // An event without properties is stored with an empty map, so failureEvents and
    // events.last().second handle both overloads the same way.
    void track(const QString &event) override { events.append({event, {}}); }
    void track(const QString &event, const QMap<QString, QString> &properties) override
    {
        events.append({event, properties});
    }
    QString distinctId() const override { return id; }

    // theTokenGoesOnlyWhereItBelongs sets this to "distinct-2" partway through, yet expects every
    // request header to carry "distinct-1", because init builds the headers from this value.
    QString id = QStringLiteral("distinct-1");
    QList<QPair<QString, QMap<QString, QString>>> events;
};

// Runs the task to completion through settle and returns its value; a recorded failure is
// rethrown, so an unexpected error leaves the test function as that exception instead of yielding
// an empty value to compare.
template<class T>
typename SettledTask<T>::Value await(QCoro::Task<T> task)
{
    auto settled = settle(std::move(task));
    if (settled.failure)
        std::rethrow_exception(settled.failure);
    // Reached only when no failure was recorded, so the value is dereferenced only for a task that
    // succeeded.
    return *settled.value;
}

// The CorvaneError the task threw; none (and a warning) otherwise.
template<class T>
std::optional<corvane::CorvaneError> failureOf(QCoro::Task<T> task)
{
    try {
        // The failure is rethrown inside the try so the catch clauses can sort it by type; a task
        // that succeeds falls through to the warning and returns nullopt, which the callers'
        // QVERIFY(error) then rejects.
        if (auto failure = settle(std::move(task)).failure)
            std::rethrow_exception(failure);
        qWarning("the task did not fail");
    } catch (const corvane::CorvaneError &e) {
        return e;
    } catch (const std::exception &e) {
        // Any other std::exception is logged with its what() text and also yields nullopt;
        // exceptions not derived from std::exception are not caught here.
        qWarning("not a CorvaneError: %s", e.what());
    }
    return std::nullopt;
}

QJsonObject object(std::initializer_list<std::pair<const char *, QString>> fields)
{
    QJsonObject out;
    for (const auto &[key, value] : fields)
        out.insert(QLatin1String(key), value);
    return out;
}

} // namespace

class TestSession : public QObject
{
    Q_OBJECT

private:
    // Started once in initTestCase; init clears only its record of requests.
    BackendStandIn m_backend;
    // Created once and shared with the Resolver and each HTTPService. renewalThatKeepsTheSession
    // gives it a proxy and then resets it, so later tests connect directly.
    std::shared_ptr<QNetworkAccessManager> m_network;
    std::shared_ptr<RecordingAnalytics> m_analytics;
    std::shared_ptr<MemoryKeychain> m_keychain;
    std::shared_ptr<TokenStorage> m_tokens;
    std::shared_ptr<ApplicationStateObserver> m_state;
    std::shared_ptr<TokenRefresher> m_refresher;
    std::shared_ptr<corvane::HTTPService> m_http;
    std::shared_ptr<AuthService> m_auth;
    // Counts every emission of the refresher's tokenRefreshFailure stream, not analytics events.
    // refusedRenewal expects 2 here while failureEvents gives 1.
    int m_failures = 0;
    // init clears this at the start of every test. That releases the sinks stored by the previous
    // test, several of which capture that test's locals by reference.
    streams::Cancellables m_subscriptions;

    corvane::AuthenticationResponse signInAtBackend()
    {
        const auto issued = m_backend.issueTokens();
        const corvane::AuthenticationResponse tokens{issued.accessToken.toStdString(), issued.refreshToken.toStdString(),
                                                     corvane::LoginMethod::email};
        m_tokens->saveTokens(tokens);
        return tokens;
    }

    int failureEvents() const
    {
        return int(std::count_if(m_analytics->events.cbegin(), m_analytics->events.cend(),
                                 [](const auto &e) { return e.first == QLatin1String("TokenRefreshFailure"); }));
    }

    void scriptRenewal(int status, const QByteArray &body)
    {
        BackendStandIn::Answer answer;
        answer.status = status;
        answer.body = body;
        if (status == 302)
            answer.headers.insert(QStringLiteral("Location"), m_backend.url().toString() + QStringLiteral("auth/refresh"));
        m_backend.script(QStringLiteral("auth/refresh"), answer);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_backend.listen());
        qputenv("WUGGIT_BACKEND_URL", m_backend.url().toString().toUtf8());
        m_network = std::make_shared<QNetworkAccessManager>();
        Resolver::main().setRegistrationRoutine([this](Resolver &r) {
            r.register_<QNetworkAccessManager>([this] { return m_network; });
        });
    }

    // A fresh object graph for each test keeps tokens, keychain items, analytics events and
    // failure counts from carrying over from one test to the next.
    void init()
    {
        m_backend.clearRequests();
        m_analytics = std::make_shared<RecordingAnalytics>();
        m_keychain = std::make_shared<MemoryKeychain>();
        m_tokens = std::make_shared<TokenStorage>(m_keychain);
        m_state = std::make_shared<ApplicationStateObserver>();
        m_refresher = std::make_shared<TokenRefresher>(m_tokens, m_analytics, m_state);
        // The common headers are computed here, once per test, from the analytics id at this
        // moment.
        m_http = std::make_shared<corvane::HTTPService>(m_refresher, m_tokens, backend::commonHeaders(*m_analytics),
                                                        m_network);
        m_auth = std::make_shared<AuthService>(m_http, m_tokens, m_state);
        m_failures = 0;
        m_subscriptions.clear();
        // Subscribed after the clear above, so this counter stays attached for the whole test.
        m_refresher->tokenRefreshFailure().sink([this](streams::Void) { ++m_failures; }).store(m_subscriptions);
    }

    void contentRequestsSendTheirBodies()
    {
        signInAtBackend();
        ContentService content(m_http);
        await(content.fix(QStringLiteral("Teh cat")));
        await(content.rephrase(QStringLiteral("one"), std::nullopt));
        await(content.rephrase(QStringLiteral("two"), QStringLiteral("shorter")));
        await(content.translate(QStringLiteral("three"), QStringLiteral("Brazilian Portuguese")));

        const auto fix = m_backend.requestsTo(QStringLiteral("content/fix"));
        QCOMPARE(fix.size(), 1);
        QCOMPARE(fix[0].method, QStringLiteral("POST"));
        QCOMPARE(fix[0].json, object({{"input", "Teh cat"}}));
        const auto rephrase = m_backend.requestsTo(QStringLiteral("content/rephrase"));
        QCOMPARE(rephrase.size(), 2);
        // A rephrase without a prompt still sends customPrompt, as an empty string, rather than
        // omitting it.
        QCOMPARE(rephrase[0].json, object({{"input", "one"}, {"customPrompt", ""}}));
        QCOMPARE(rephrase[1].json, object({{"input", "two"}, {"customPrompt", "shorter"}}));
        // The language goes exactly as typed, under "customPrompt", and nowhere else.
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/translate")).value(0).json,
                 object({{"input", "three"}, {"customPrompt", "Brazilian Portuguese"}}));
    }

    // Seven requests in all: fix, metadata, profile, request-otp, verify-otp, logout, and metadata
    // again after the id change.
    void theTokenGoesOnlyWhereItBelongs()
    {
        const auto tokens = signInAtBackend();
        ContentService content(m_http);
        MetadataService metadata(m_http);
        await(content.fix(QStringLiteral("x")));
        QVERIFY(!await(metadata.fetchMetadata()).latestVersion.empty());
        QCOMPARE(await(UserService(m_http).fetchProfile()).provider, corvane::LoginMethod::email);
        await(m_auth->requestOTP(QStringLiteral("ann@example.org")));
        await(m_auth->verifyOTP(QStringLiteral("ann@example.org"), m_backend.otpFor(QStringLiteral("ann@example.org"))));
        await(m_auth->logout());
        // The distinct id stays as first read.
        m_analytics->id = QStringLiteral("distinct-2");
        await(metadata.fetchMetadata());

        const QStringList withToken{"content/fix", "user/profile", "auth/logout"};
        const QStringList withoutToken{"metadata/info", "auth/request-otp", "auth/verify-otp"};
        const auto requests = m_backend.requests();
        // The count matches the seven calls above, each recorded exactly once.
        QCOMPARE(requests.size(), 7);
        for (const auto &request : requests) {
            QVERIFY2(withToken.contains(request.path) || withoutToken.contains(request.path), qPrintable(request.path));
            const QString authorization = request.headers.value(QStringLiteral("authorization"));
            // Comparing the two booleans makes both a missing token and an unexpected token fail,
            // with the path as the message.
            QVERIFY2(authorization.startsWith(QLatin1String("Bearer ")) == withToken.contains(request.path),
                     qPrintable(request.path));
            // The client headers go on every request, including those sent without a token.
            QCOMPARE(request.headers.value(QStringLiteral("x-client-type")), QStringLiteral("macOS"));
            QCOMPARE(request.headers.value(QStringLiteral("x-app-version")), QStringLiteral("1.0.0"));
            QCOMPARE(request.headers.value(QStringLiteral("x-distinct-id")), QStringLiteral("distinct-1"));
        }
        // requests[0] is content/fix, sent with the access token that signInAtBackend stored.
        QCOMPARE(requests[0].headers.value(QStringLiteral("authorization")),
                 QStringLiteral("Bearer ") + QString::fromStdString(tokens.accessToken));
    }

    void signInBodyIsTheUsersObject()
    {
        const OauthProviderUser user{"Ann Lee", "id-token-1", "ann@example.org", corvane::LoginMethod::google};
        // A social sign-in posts the four user fields to auth/token, with the provider written as
        // "google", then stores the returned access token and remembers google as the last social
        // provider.
        const auto response = await(m_auth->login(user));
        const auto sent = m_backend.requestsTo(QStringLiteral("auth/token"));
        QCOMPARE(sent.size(), 1);
        QCOMPARE(sent[0].json, object({{"name", "Ann Lee"}, {"idToken", "id-token-1"},
                                       {"email", "ann@example.org"}, {"provider", "google"}}));
        QVERIFY(m_tokens->lastSocialLoginProvider() == corvane::LoginMethod::google);
        QCOMPARE(m_tokens->accessToken().value_or(QString()), QString::fromStdString(response.accessToken));
    }

    // Once its access token has expired, the first fix is rejected, one renewal runs, and the fix
    // is sent again, so two fix requests surround one refresh request.
    void expiredAccessTokenIsRenewedAndRepeated()
    {
        const auto before = signInAtBackend();
        m_backend.expireAccessTokens();
        QCOMPARE(QString::fromStdString(await(ContentService(m_http).fix(QStringLiteral("teh"))).output),
                 QStringLiteral("the"));
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).size(), 2);
        const auto renewal = m_backend.requestsTo(QStringLiteral("auth/refresh"));
        QCOMPARE(renewal.size(), 1);
        QCOMPARE(renewal[0].json, object({{"token", QString::fromStdString(before.refreshToken)}}));
        // The renewal request goes without the distinct id header but still declares a JSON body.
        QVERIFY(!renewal[0].headers.contains(QStringLiteral("x-distinct-id")));
        QCOMPARE(renewal[0].headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
        QVERIFY(m_tokens->accessToken() != QString::fromStdString(before.accessToken));
        // A successful renewal emits no failure and tracks no analytics event.
        QCOMPARE(m_failures, 0);
        QVERIFY(m_analytics->events.isEmpty());
    }

    void refusedRenewal_data()
    {
        // 401 gives unauthorized whatever its body; another refusal with an "error" field gives
        // api carrying that text; without that field it gives invalidErrorBody.
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<Kind>("thrown");
        QTest::newRow("401 unread body") << 401 << QByteArray("not json") << Kind::unauthorized;
        QTest::newRow("403 with error") << 403 << QByteArray(R"({"error":"Down for maintenance"})") << Kind::api;
        QTest::newRow("400 without error") << 400 << QByteArray(R"({"message":"Down"})") << Kind::invalidErrorBody;
    }

    // Refused: the session ends, and the failure is counted twice, tracked once.
    void refusedRenewal()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(Kind, thrown);
        const auto tokens = signInAtBackend();
        QList<bool> loggedIn;
        int wiped = 0;
        // The first recorded value, true, is the state at subscription because tokens were already
        // saved; false follows when they are wiped.
        m_tokens->isLoggedIn().sink([&](bool v) { loggedIn << v; }).store(m_subscriptions);
        m_tokens->tokensWiped().sink([&](streams::Void) { ++wiped; }).store(m_subscriptions);
        QList<ApplicationState> states;
        // The first recorded state, idle, is the value at subscription time.
        m_state->applicationStatePublisher().sink([&](const ApplicationState &s) { states << s; }).store(m_subscriptions);
        scriptRenewal(status, body);
        QElapsedTimer clock;
        clock.start();
        // The clock starts before the refresh, so the measured delay includes the request itself.
        const auto error = failureOf(m_refresher->refresh());
        QVERIFY(error);
        QCOMPARE(error->kind(), thrown);
        if (thrown == Kind::api) {
            QCOMPARE(error->message(), QStringLiteral("Down for maintenance"));
            QCOMPARE(error->status(), status);
        }
        QVERIFY(!m_tokens->accessToken());
        QCOMPARE(loggedIn, (QList<bool>{true, false}));
        QCOMPARE(wiped, 1);
        QCOMPARE(m_failures, 2);
        QCOMPARE(failureEvents(), 1);
        const QString description = m_analytics->events.last().second.value(QStringLiteral("error"));
        // The tracked error description must not be empty and must not contain the refresh token,
        // so the secret never reaches analytics.
        QVERIFY(!description.isEmpty() && !description.contains(QString::fromStdString(tokens.refreshToken)));
        // The session-expired state turns unauthenticated three seconds later.
        if (status != 401)
            return;
        // Waits up to 5000 ms for the third state; a limit of 2900 ms rather than 3000 leaves 100
        // ms of slack for timer precision.
        QTRY_COMPARE_WITH_TIMEOUT(states.size(), 3, 5000);
        QVERIFY(clock.elapsed() >= 2900);
        QCOMPARE(states, (QList<ApplicationState>{ApplicationState::idle(),
                                                  ApplicationState::error(ApplicationStateError::SessionExpired),
                                                  ApplicationState::unauthenticated()}));
    }

    void renewalThatKeepsTheSession_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Empty: the stand-in; "gone": nobody listens; else a base URL the
        // renewal must refuse, with the stand-in as the network's proxy.
        QTest::addColumn<QString>("backend");
        QTest::addColumn<Kind>("thrown");
        QTest::addColumn<QString>("says"); // in the error's message
        // The redirect is not followed, so the 302 ends as an unknown error.
        QTest::newRow("302") << 302 << QByteArray() << "" << Kind::unknown << "";
        QTest::newRow("500") << 500 << QByteArray(R"({"error":"Redeploying"})") << "" << Kind::api << "Redeploying";
        // A body missing refreshToken cannot be decoded, and neither can an unknown provider in
        // the next row.
        QTest::newRow("200 undecodable") << 200 << QByteArray(R"({"accessToken":"a"})") << ""
                                         << Kind::serializationError << "";
        QTest::newRow("200 unknown provider")
            << 200 << QByteArray(R"({"accessToken":"a","refreshToken":"r","provider":"carrier pigeon"})") << ""
            << Kind::serializationError << "";
        // Valid tokens, but more than any answer may be.
        const QByteArray padding(corvane::HTTPService::kMaxResponseBytes, 'x');
        // The padding alone is kMaxResponseBytes long, so the JSON around it pushes the whole body
        // over the limit; the error message names the limit in MiB.
        QTest::newRow("200 too large")
            << 200 << QByteArray(R"({"accessToken":"a","refreshToken":"r","provider":"email","padding":")") + padding + "\"}"
            << "" << Kind::serializationError << "MiB";
        // In the last two rows the status and body columns are unused; the backend column alone
        // sets up the failure.
        QTest::newRow("backend gone") << 0 << QByteArray() << "gone" << Kind::noResponse << "";
        QTest::newRow("plain http elsewhere")
            << 0 << QByteArray() << "http://backend.example/" << Kind::noResponse << "http://backend.example";
    }

    // Not refused: tokens and state stay; one failure, one event.
    void renewalThatKeepsTheSession()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, backend);
        QFETCH(Kind, thrown);
        QFETCH(QString, says);
        const auto tokens = signInAtBackend();
        QTcpServer closed;
        if (backend == u"gone") {
            // Listening on a free port and closing it gives a local port number that has no
            // listener at that moment.
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            closed.close();
            qputenv("WUGGIT_BACKEND_URL", "http://127.0.0.1:" + QByteArray::number(closed.serverPort()) + '/');
        } else if (!backend.isEmpty()) {
            m_refresher->backendURL = [backend] { return QUrl(backend); };
            m_network->setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), m_backend.port()));
        } else {
            scriptRenewal(status, body);
        }
        const auto error = failureOf(m_refresher->refresh());
        // Both settings are restored right after the refresh and before any check, because a
        // failing check returns early and would leave later tests on the dead port or the proxy.
        qputenv("WUGGIT_BACKEND_URL", m_backend.url().toString().toUtf8());
        m_network->setProxy(QNetworkProxy());
        QVERIFY(error);
        QCOMPARE(error->kind(), thrown);
        QVERIFY2(error->message().contains(says), qPrintable(error->message()));
        QCOMPARE(m_tokens->accessToken().value_or(QString()), QString::fromStdString(tokens.accessToken));
        QCOMPARE(m_tokens->refreshToken().value_or(QString()), QString::fromStdString(tokens.refreshToken));
        QVERIFY(m_keychain->items.contains(QStringLiteral("tokenStorage")));
        // A renewal that was not refused leaves the state idle, with no session-expired error.
        QCOMPARE(m_state->applicationStateSubject.value(), ApplicationState::idle());
        QCOMPARE(m_failures, 1);
        QCOMPARE(failureEvents(), 1);
        // A redirect is not followed, and nothing leaves for a refused backend.
        QCOMPARE(m_backend.requestsTo(QStringLiteral("auth/refresh")).size(), backend.isEmpty() ? 1 : 0);
    }

    // Storage was rebuilt empty by init, so the refresh fails as unauthorized without sending
    // anything. The failure is emitted on the stream, but no analytics event is tracked.
    void renewalWithoutARefreshToken()
    {
        const auto error = failureOf(m_refresher->refresh());
        QVERIFY(error);
        QCOMPARE(error->kind(), Kind::unauthorized);
        QCOMPARE(m_failures, 1);
        QCOMPARE(failureEvents(), 0);
        QVERIFY(m_backend.requests().isEmpty());
    }

    // "out" is recorded at subscription because no tokens are stored. A wrong code fails with an
    // api error and stores nothing; the right code records "in" before the state turns idle.
    void oneTimePasswordSignIn()
    {
        m_state->updateState(ApplicationState::unauthenticated());
        QStringList order;
        m_tokens->isLoggedIn().sink([&](bool v) { order << (v ? "in" : "out"); }).store(m_subscriptions);
        m_state->applicationStatePublisher()
            .sink([&](const ApplicationState &s) {
                if (s == ApplicationState::idle())
                    order << QStringLiteral("idle");
            })
            .store(m_subscriptions);
        const QString email = QStringLiteral("bo@example.org");
        await(m_auth->requestOTP(email));

        // A wrong code changes nothing.
        const auto wrong = failureOf(m_auth->verifyOTP(email, QStringLiteral("000000x")));
        QVERIFY(wrong);
        QCOMPARE(wrong->kind(), Kind::api);
        QCOMPARE(order, QStringList{"out"});
        QCOMPARE(m_state->applicationStateSubject.value(), ApplicationState::unauthenticated());
        QVERIFY(m_keychain->items.isEmpty());

        await(m_auth->verifyOTP(email, m_backend.otpFor(email)));
        // "in" comes before "idle", so the tokens are stored before the state switches.
        QCOMPARE(order, (QStringList{"out", "in", "idle"}));
        QVERIFY(m_keychain->items.contains(QStringLiteral("tokenStorage")));
    }

    void signOutThatFailsStillSignsOut_data()
    {
        QTest::addColumn<int>("status");
        // For 401 the refresher renews and the logout is sent again, which is rejected too.
        QTest::newRow("401 after renewal") << 401;
        QTest::newRow("500") << 500;
        // The 0 row is named for a request that gets no answer; the 300 ms transfer timeout set
        // below keeps that wait short.
        QTest::newRow("no answer") << 0;
    }
    // Logout throws in every row, yet the tokens, the keychain entry and the logged-in state are
    // all cleared.
    void signOutThatFailsStillSignsOut()
    {
        QFETCH(int, status);
        signInAtBackend();
        QList<bool> loggedIn;
        m_tokens->isLoggedIn().sink([&](bool v) { loggedIn << v; }).store(m_subscriptions);
        BackendStandIn::Answer answer{status, R"({"error":"no"})", {}, 0, status == 0};
        m_http->setTransferTimeout(std::chrono::milliseconds(300));
        m_backend.script(QStringLiteral("auth/logout"), answer);
        // The renewal triggered by the first 401 repeats the logout, so the repeat needs its own
        // scripted answer.
        if (status == 401)
            m_backend.script(QStringLiteral("auth/logout"), answer); // the repeat after renewal
        QVERIFY(failureOf(m_auth->logout()));
        QCOMPARE(loggedIn.last(), false);
        QVERIFY(!m_tokens->accessToken());
        QVERIFY(!m_keychain->items.contains(QStringLiteral("tokenStorage")));
    }
};

// A GUI-less application still runs the event loop that the network requests and the QTRY timers
// depend on.
QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
