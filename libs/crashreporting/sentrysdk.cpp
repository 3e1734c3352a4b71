/*
 * Starts crash reporting once per process, keeping everything in a single function-local State
 * that holds the options and whether start ran and whether reporting is enabled. start() lets the
 * caller fill the options, fills the empty ones with defaults, parses the DSN and creates the
 * report folder, and stops with a warning when either fails. It then installs the crash handlers
 * with an event id fixed for this process and creates a ReportUploader owned by the application.
 * The uploader starts on a later turn of the event loop, either directly or through the caller's
 * scheduler, and its summary goes to onPendingReportsHandled. isEnabled() and options() read the
 * same State.
 */
#include "sentrysdk.h"

#include "crashhandler.h"
#include "dsn.h"
#include "reportuploader.h"

#include <QCoreApplication>
#include <QDir>
#include <QMetaObject>
#include <QPointer>
#include <QStandardPaths>
#include <QUuid>

namespace sentry {

namespace {

struct State
{
    bool started = false;
    bool enabled = false;
    Options options;
};

State &state()
{
    static State s;
    return s;
}

void fillDefaults(Options &options)
{
    if (options.releaseName.isEmpty())
        options.releaseName = QCoreApplication::applicationName() + u'@'
                              + QCoreApplication::applicationVersion();
    if (options.databasePath.isEmpty())
        options.databasePath = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                               + QStringLiteral("/crashreports");
    if (options.environment.isEmpty())
        options.environment = QStringLiteral("production");
}

} // namespace

void SentrySDK::start(const std::function<void(Options &)> &configure)
{
    State &s = state();
    // A second call returns before touching the options, so the first caller's configuration stays
    // in force.
    if (s.started) {
        qWarning("crash reporting: SentrySDK::start() was already called; ignoring this call");
        return;
    }
    // Set before the DSN check, so a start that ends disabled is not retried by a later call
    // either.
    s.started = true;
    if (configure)
        configure(s.options);
    fillDefaults(s.options);

    QString error;
    const std::optional<Dsn> dsn = Dsn::parse(s.options.dsn, &error);
    if (!dsn) {
        qWarning("crash reporting disabled: %s", qPrintable(error));
        return;
    }
    if (!QDir().mkpath(s.options.databasePath)) {
        qWarning("crash reporting disabled: cannot create %s", qPrintable(s.options.databasePath));
        return;
    }

    // One process crashes at most once; its event id is fixed now so a
    // report re-sent after a lost answer is deduplicated by the ingest.
    detail::CrashHandlerSetup setup;
    setup.directory = s.options.databasePath;
    setup.eventId = QUuid::createUuid().toByteArray(QUuid::Id128);
    setup.release = s.options.releaseName.toUtf8();
    setup.environment = s.options.environment.toUtf8();
    if (!detail::installCrashHandlers(setup, &error))
        qWarning("crash reporting: crashes will not be recorded: %s", qPrintable(error));
    // Set even when the handlers failed to install: the DSN is usable, so reports left by earlier
    // crashes can still be sent.
    s.enabled = true;

    QCoreApplication *app = QCoreApplication::instance();
    if (!app) {
        qWarning("crash reporting: no QCoreApplication; pending reports are not sent");
        return;
    }
    auto *uploader = new ReportUploader(*dsn, s.options, s.options.network, app);
    // The lambda reads state() when finished fires, so it uses the callback held in the shared
    // options rather than a copy.
    QObject::connect(uploader, &ReportUploader::finished, uploader, [](const DeliverySummary &summary) {
        if (state().options.onPendingReportsHandled)
            state().options.onPendingReportsHandled(summary);
    });
    // Reading and symbolising reports is not for the start-up path.
    if (s.options.schedulePendingReports) {
        // The scheduler may call back after the uploader, a child of the application, is gone; the
        // QPointer then turns the call into nothing.
        QPointer<ReportUploader> pending(uploader);
        s.options.schedulePendingReports([pending] {
            if (pending)
                QMetaObject::invokeMethod(pending, &ReportUploader::start, Qt::QueuedConnection);
        });
    } else {
        // Queued, so reading the reports begins only after start() has returned and the event loop
        // runs.
        QMetaObject::invokeMethod(uploader, &ReportUploader::start, Qt::QueuedConnection);
    }
}

bool SentrySDK::isEnabled()
{
    return state().enabled;
}

const Options &SentrySDK::options()
{
    return state().options;
}

} // namespace sentry
