/*
 * Registers the factory for each service with a resolver, together with the interface it
 * implements and, for some, a scope; the objects are made when the resolver calls these lambdas,
 * not here. The HTTP service is built from other registered services: the token refresher, token
 * storage, analytics collector and the shared network manager, all resolved through the same
 * resolver. Keychain trouble is turned into a log warning plus a desktop notification sent over
 * the session bus.
 */
#include "registerallservices.h"

#include <accessibilityhandler.h>
#include <analyticscollector.h>
#include <applicationstateobserver.h>
#include <authservice.h>
#include <backend.h>
#include <clipboardaccessor.h>
#include <contentservice.h>
#include <corvane.h>
#include <crashreporter.h>
#include <googleauthhandler.h>
#include <googlesignin.h>
#include <hotkeylistener.h>
#include <keyboardeventsimulator.h>
#include <keychainoperator.h>
#include <metadataservice.h>
#include <promptexecutor.h>
#include <resolver.h>
#include <textextractor.h>
#include <tokenrefresher.h>
#include <tokenstorage.h>
#include <userdefaults.h>
#include <userservice.h>
#include <windowsmodule.h>
#include <worker.h>

#include <buildconfig.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QNetworkAccessManager>

namespace {

// Why the user's sign-in is not kept, in the log and as a desktop notification.
void tellKeychainTrouble(KeychainOperator::Trouble trouble)
{
    using Trouble = KeychainOperator::Trouble;
    QString summary, body;
    switch (trouble) {
    case Trouble::noService:
        summary = QStringLiteral("Wugg it! cannot reach a keychain");
        body = QStringLiteral("There is no Secret Service on the session bus, so your sign-in is not saved: you "
                              "stay signed in for this run only.");
        break;
    case Trouble::locked:
        summary = QStringLiteral("Wugg it! cannot use your keyring");
        body = QStringLiteral("The keyring is locked, or unlocking it was declined: a saved sign-in cannot be read "
                              "and a new one is not saved.");
        break;
    case Trouble::notSaved:
        summary = QStringLiteral("Wugg it! cannot save your sign-in in the keyring");
        body = QStringLiteral("The keyring did not take it: you stay signed in for this run only.");
        break;
    case Trouble::notAnswering:
        summary = QStringLiteral("Your keyring has not answered Wugg it!");
        body = QStringLiteral("You are signed out for now. If the keyring answers later (once unlocked, for "
                              "example), a saved sign-in is used then.");
        break;
    }
    // Logged in every case, so the warning survives when no notification can be shown.
    qWarning("%s: %s", qPrintable(summary), qPrintable(body));
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // Arguments follow the desktop notification Notify call: application name, 0 to replace
    // nothing, no icon, summary, body, no actions, no hints, and -1 for the server's default
    // timeout.
    notify << QString::fromLatin1(BuildConfig::kDisplayName) << 0u << QString() << summary << body << QStringList()
           << QVariantMap() << -1;
    // Fire and forget: without a bus or a notification service the warning stays.
    QDBusConnection::sessionBus().send(notify);
}

} // namespace

void registerAllServices(Resolver &resolver)
{
    using Scope = Resolver::Scope;

    // Given neither an interface nor a scope.
    resolver.register_<Worker>([] { return std::make_shared<Worker>(); });

    // One network access manager for the whole process, made on first use and
    // released with the registrations, before the application object goes.
    resolver.register_<QNetworkAccessManager>([shared = std::make_shared<std::shared_ptr<QNetworkAccessManager>>()] {
        // The lambda is not mutable, so the manager is kept behind a captured shared pointer that
        // the const call can still fill; every call returns that one manager.
        if (!*shared)
            *shared = std::make_shared<QNetworkAccessManager>();
        return *shared;
    });

    // The common headers are built once per process, when the first HTTP
    // service is made; the distinct id in them stays as read then.
    resolver.register_<corvane::HTTPService>([&resolver, headers = std::make_shared<std::optional<corvane::Headers>>()] {
                // Refresher and token store are resolved again for each HTTP service; only the
                // headers are shared.
                auto refresher = resolver.resolve<corvane::TokenRefreshing>();
                auto tokens = resolver.resolve<corvane::TokenStoring>();
                if (!*headers)
                    *headers = backend::commonHeaders(*resolver.resolve<AnalyticsCollecting>());
                // The network source resolves the manager each time it is called, and it holds the
                // resolver by reference, so the resolver must outlive the service.
                return std::make_shared<corvane::HTTPService>(
                    refresher, tokens, **headers,
                    corvane::HTTPService::NetworkSource([&resolver] { return resolver.resolve<QNetworkAccessManager>(); }));
            })
        .implements<corvane::HTTPServing>();

    // The windows load with the first of them.
    resolver.register_<DeferredRouter>([] { return std::make_shared<DeferredRouter>(Resolver::main()); })
        .implements<AppRouting>()
        .scope(Scope::Shared);

    resolver.register_<PromptExecutor>([] { return std::make_shared<PromptExecutor>(); })
        .implements<PromptExecution>()
        .scope(Scope::Shared);

    resolver.register_<HotkeyListener>([] {
                auto listener = std::make_shared<HotkeyListener>();
                // The listener starts listening as soon as it is made.
                listener->listen();
                return listener;
            })
        .implements<HotkeyListening>()
        .scope(Scope::Shared);

    resolver.register_<ClipboardAccessor>([] { return std::make_shared<ClipboardAccessor>(); })
        .implements<ClipboardAccess>()
        .scope(Scope::Application);

    // Registered with no scope.
    resolver.register_<UserDefaults>([] { return std::make_shared<UserDefaults>(); }).implements<DataStoring>();

    resolver.register_<AuthService>([] { return std::make_shared<AuthService>(); }).implements<UserAuthentication>();

    // The library's shared instance already carries the built-in client id.
    resolver.register_<GoogleSignIn>([] { return GoogleSignIn::shared(); });

    resolver.register_<GoogleAuthHandler>([] { return std::make_shared<GoogleAuthHandler>(); })
        .implements<GoogleAuthHandling>();

    resolver.register_<TokenRefresher>([] { return std::make_shared<TokenRefresher>(); })
        .implements<corvane::TokenRefreshing>();

    // The keychain reports each trouble once per run; the user hears of it here.
    KeychainOperator::setTroubleReporter(tellKeychainTrouble);
    // The reporter is set before any keychain operator exists, so even the first one's trouble
    // reaches the user.
    resolver.register_<KeychainOperator>([] { return std::make_shared<KeychainOperator>(); })
        .implements<KeychainOperating>();

    resolver.register_<TokenStorage>([] { return std::make_shared<TokenStorage>(); })
        .implements<corvane::TokenStoring>()
        .scope(Scope::Application);

    resolver.register_<ContentService>([] { return std::make_shared<ContentService>(); }).implements<ContentServing>();

    resolver.register_<UserService>([] { return std::make_shared<UserService>(); }).implements<UserServing>();

    resolver.register_<MetadataService>([] { return std::make_shared<MetadataService>(); })
        .implements<MetadataServing>();

    resolver.register_<ApplicationStateObserver>([] { return std::make_shared<ApplicationStateObserver>(); })
        .implements<ApplicationStateObservable>()
        .scope(Scope::Shared);

    resolver.register_<AccessibilityHandler>([] { return std::make_shared<AccessibilityHandler>(); })
        .implements<AccessibilityHandling>()
        .scope(Scope::Shared);

    resolver.register_<KeyboardEventSimulator>([] { return std::make_shared<KeyboardEventSimulator>(); })
        .implements<KeyboardEventSimulating>();

    resolver.register_<TextExtractor>([] { return std::make_shared<TextExtractor>(); }).implements<TextExtraction>();

    resolver.register_<CrashReporter>([] {
                auto reporter = std::make_shared<CrashReporter>();
                // Crash reporting starts when the reporter is first resolved, not at registration.
                CrashReporter::start();
                return reporter;
            })
        .implements<CrashReporting>();

    resolver.register_<AnalyticsCollector>([] { return std::make_shared<AnalyticsCollector>(); })
        .implements<AnalyticsCollecting>()
        .scope(Scope::Application);

}
