#pragma once

#include "crashreporting.h"

namespace sentry {
struct Options;
}

class CrashReporter : public CrashReporting
{
public:
    // The options crash reporting starts with.
    static void configure(sentry::Options &options);
    // Starts crash reporting with those options. Reports of an earlier crash
    // wait for sendPendingReports(): reading them is not for the way to the
    // tray icon.
    static void start();
    static void sendPendingReports();
};
