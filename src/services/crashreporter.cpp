/*
 * Starts crash reporting and holds back the sending of reports left by an earlier crash until
 * sendPendingReports() runs; the SDK's schedulePendingReports callback keeps that send in a
 * function-local static until then.
 */
#include "crashreporter.h"

#include <buildconfig.h>
#include <sentrysdk.h>

#include <functional>
#include <utility>

namespace {

// The sending of pending reports, held until the program has started.
std::function<void()> &heldReports()
{
    static std::function<void()> held;
    return held;
}
bool &reportsReleased()
{
    static bool released = false;
    return released;
}

} // namespace

void CrashReporter::configure(sentry::Options &options)
{
    options.dsn = QString::fromLatin1(BuildConfig::kCrashDsn);
    options.enableTracing = true;
    options.tracesSampleRate = 0.5;
    options.enableTimeToFullDisplayTracing = true;
    options.swiftAsyncStacktraces = true;
    options.schedulePendingReports = [](std::function<void()> send) {
        if (reportsReleased())
            send();
        else
            heldReports() = std::move(send);
    };
}

void CrashReporter::start()
{
    sentry::SentrySDK::start(&CrashReporter::configure);
}

void CrashReporter::sendPendingReports()
{
    // Set before the held send is taken, so any later schedulePendingReports call sends at once;
    // std::exchange empties the slot, so a held send runs at most once.
    reportsReleased() = true;
    if (auto send = std::exchange(heldReports(), nullptr))
        send();
}
