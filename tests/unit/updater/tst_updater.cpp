// The updater against a loopback feed: what the user and the schedule are
// told, skipping versions, the daily schedule kept in the settings file,
// and installing only a complete, correctly signed package.

#include "updatertesting.h"

#include <QDir>
#include <QFileInfo>

using Outcome = SPUUpdater::Outcome;

// Each test builds its own UpdaterFixture, which brings a loopback feed, signing keys, a temporary
// directory and the clock f.now that the updater reads.
class TestUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Registered so that signal spies can record signals carrying an appcast item.
    void initTestCase() { qRegisterMetaType<SUAppcastItem>(); }
    // Install tests set APPIMAGE. Unsetting it here keeps withoutAppImageNothingIsInstalled and
    // every later test free of it.
    void cleanup() { qunsetenv("APPIMAGE"); }

    // Offline, a check fails at its host lookup, before the network stack
    // loads TLS for a request that cannot go anywhere. First, while nothing
    // else of this process has loaded TLS.
    void offlineCheckFailsBeforeTls()
    {
        // Looks for the OpenSSL TLS backend plugin in the process's memory map.
        const auto tlsLoaded = [] {
            QFile maps(QStringLiteral("/proc/self/maps"));
            return maps.open(QIODevice::ReadOnly) && maps.readAll().contains("libqopensslbackend");
        };
        // QtTest runs slots in declaration order, so this test runs first, before any other test
        // can load TLS.
        QVERIFY(!tlsLoaded());
        // Not the fixture: its feed server loads TLS.
        QTemporaryDir dir;
        SPUUpdaterOptions o;
        o.feedUrl = QUrl(QStringLiteral("https://updates.invalid/appcast.xml")); // never resolves
        o.currentVersion = QStringLiteral("110");
        o.settingsPath = dir.filePath(QStringLiteral("updater.ini"));
        o.cacheFolder = dir.filePath(QStringLiteral("cache"));
        // No windows are shown; the outcome is read from the checkFinished signal.
        o.showWindows = false;
        SPUUpdaterDelegate updaterDelegate;
        RecordingUserDriverDelegate userDelegate;
        SPUStandardUpdaterController controller(false, &updaterDelegate, &userDelegate, o);
        // The user delegate reads this model to record whether the update window was already
        // visible when a notice came.
        userDelegate.model = controller.windowModel();
        QSignalSpy finished(&controller, &SPUStandardUpdaterController::checkFinished);
        controller.checkForUpdates();
        // Up to 30 seconds for the host lookup to fail.
        QVERIFY(finished.wait(30000));
        QCOMPARE(outcome(finished), Outcome::Failed);
        // The second signal argument carries the message the user is shown.
        const QString told = finished.first().at(1).toString();
        QVERIFY2(told.contains(QLatin1String("could not reach the update server")), qPrintable(told));
        QVERIFY(!tlsLoaded());
    }

    void userCheckTellsTheOutcome_data()
    {
        QTest::addColumn<QString>("feedVersion");
        QTest::addColumn<bool>("newer");
        QTest::newRow("newer") << "120" << true;
        QTest::newRow("equal") << "110" << false;
        // Compared as text, "1000" sorts before "110" because '0' < '1' at the second character.
        // Compared as a number, it is newer.
        QTest::newRow("newer by number not text") << "1000" << true;
    }

    void userCheckTellsTheOutcome()
    {
        QFETCH(QString, feedVersion);
        QFETCH(bool, newer);
        UpdaterFixture f;
        f.offer(feedVersion);
        auto controller = f.makeController();
        QCOMPARE(userCheck(*controller), Checked(newer ? Outcome::UpdateAvailable : Outcome::UpToDate));
        // A newer version opens the update window. Otherwise only a message is shown.
        QCOMPARE(controller->windowModel()->windowVisible(), newer);
        QCOMPARE(controller->windowModel()->messageVisible(), !newer);
        QCOMPARE(f.userDelegate.notices.size(), newer ? 1 : 0);
        if (newer) {
            const auto notice = f.userDelegate.notices.first();
            QVERIFY(notice.userInitiated && notice.handleShowingUpdate);
            QCOMPARE(notice.version, feedVersion);
            QVERIFY(!notice.windowVisibleBefore); // sent before the window appears
        }
        QCOMPARE(f.feed.downloadRequests(), 0); // a look at the feed is not a download
    }

    void scheduledCheckIsQuieterThanAUserCheck_data()
    {
        QTest::addColumn<QString>("feedVersion");
        QTest::addColumn<bool>("autoDownload");
        QTest::newRow("gentle reminder") << "120" << false;
        QTest::newRow("downloaded first") << "120" << true;
        QTest::newRow("up to date: says nothing") << "110" << true;
    }

    void scheduledCheckIsQuieterThanAUserCheck()
    {
        QFETCH(QString, feedVersion);
        QFETCH(bool, autoDownload);
        // Only the "120" rows offer a version newer than the current 110.
        const bool newer = feedVersion == u"120";
        UpdaterFixture f;
        // Without automatic downloads the delegate asks for a gentle reminder.
        f.userDelegate.gentle = !autoDownload;
        f.offer(feedVersion);
        auto controller = f.makeController();
        SPUUpdater *updater = controller->updater();
        QSignalSpy found(updater, &SPUUpdater::updateFound);
        QSignalSpy finished(updater, &SPUUpdater::checkFinished);
        QSignalSpy told(controller.get(), &SPUStandardUpdaterController::checkFinished);
        updater->setAutomaticallyChecksForUpdates(true);
        updater->setAutomaticallyDownloadsUpdates(autoDownload);
        // Starting the updater schedules its first check, 50 ms later as
        // firstCheckAfterTheDelayThenDailyAcrossRestarts shows.
        controller->startUpdater();

        // A newer version is awaited by its updateFound signal, and an up-to-date feed by
        // checkFinished.
        QVERIFY(newer ? found.wait() : finished.wait());
        QCOMPARE(outcome(finished), newer ? Outcome::UpdateAvailable : Outcome::UpToDate);
        // The scheduled check stores the fixture clock as its last check time.
        QCOMPARE(updater->lastUpdateCheckDate(), f.now);
        // The controller's checkFinished, which tells the user, stays silent for a scheduled
        // check.
        QVERIFY(told.isEmpty());
        QVERIFY(!controller->windowModel()->messageVisible());
        QCOMPARE(controller->windowModel()->windowVisible(), newer);
        QCOMPARE(f.userDelegate.notices.size(), newer ? 1 : 0);
        QCOMPARE(f.feed.downloadRequests(), newer && autoDownload ? 1 : 0);
        if (!newer)
            return;
        QVERIFY(!f.userDelegate.notices.first().userInitiated);
        QVERIFY(!f.userDelegate.notices.first().windowVisibleBefore);
        // The window takes the focus only when the package is already downloaded.
        QCOMPARE(controller->windowModel()->takesFocus(), autoDownload);
        if (autoDownload) {
            QVERIFY(updater->downloadedPackage().startsWith(f.dir.filePath(QStringLiteral("cache"))));
            // The cached package holds exactly the signed release bytes.
            QCOMPARE(readAll(updater->downloadedPackage()), signedRelease(f.keys, feedVersion).bytes);
        }
    }

    void failedCheckIsReported_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("feedUrl"); // empty: the stand-in
        QTest::addColumn<QString>("message");
        // An HTML page in place of the feed must give a read error.
        QTest::newRow("html") << QByteArray("<html><body>Bad gateway</body></html>") << 0 << ""
                              << "The update information from the server could not be read.";
        QTest::newRow("refused") << QByteArray() << 503 << "" << "could not reach the update server";
        // Plain http to a host other than loopback must be refused, with a message that mentions
        // https.
        QTest::newRow("plain http off loopback") << QByteArray() << 0 << "http://updates.example.org/appcast.xml"
                                                 << "https";
    }

    void failedCheckIsReported()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(QString, feedUrl);
        QFETCH(QString, message);
        UpdaterFixture f;
        // The raw body is served in place of a generated feed.
        if (!body.isEmpty())
            f.feed.setRawFeed(body);
        if (status)
            f.feed.refuseFeedWith(status);
        auto o = f.options();
        if (!feedUrl.isEmpty())
            o.feedUrl = QUrl(feedUrl);
        // An unstarted controller, so no scheduled check runs alongside the user check.
        auto controller = f.makeController(o, false);
        QSignalSpy finished(controller.get(), &SPUStandardUpdaterController::checkFinished);
        controller->checkForUpdates();
        // Only the rows that use the network have to wait for the signal.
        if (feedUrl.isEmpty())
            QVERIFY(finished.wait());
        QCOMPARE(finished.size(), 1); // a refused address fails before any network use
        QCOMPARE(outcome(finished), Outcome::Failed);
        const QString told = finished.first().at(1).toString();
        QVERIFY2(told.contains(message), qPrintable(told));
        QVERIFY(controller->windowModel()->messageVisible());
        // The window shows the same text that the signal carried.
        QCOMPARE(controller->windowModel()->messageText(), told);
        QVERIFY(f.userDelegate.notices.isEmpty());
    }

    void skippedVersionOnlyHidesScheduledOffers()
    {
        UpdaterFixture f;
        f.offer(QStringLiteral("120"));
        auto controller = f.makeController();
        // The scheduled check offers 120, and the window then skips it.
        QCOMPARE(backgroundCheck(controller->updater()), Checked(Outcome::UpdateAvailable));
        controller->windowModel()->skipThisVersion();
        QVERIFY(!controller->windowModel()->windowVisible());

        // A fresh start reads the skip from the settings file.
        controller.reset();
        f.userDelegate.notices.clear();
        controller = f.makeController();
        // The skipped 120 is hidden from the scheduled check...
        QCOMPARE(backgroundCheck(controller->updater()), Checked(Outcome::UpToDate));
        QVERIFY(f.userDelegate.notices.isEmpty());
        QVERIFY(!controller->windowModel()->windowVisible());
        // ...but a user check still offers it.
        QCOMPARE(userCheck(*controller), Checked(Outcome::UpdateAvailable));
        QCOMPARE(f.userDelegate.notices.size(), 1);

        // A release newer than the skipped one is offered again.
        f.offer(QStringLiteral("130"));
        QCOMPARE(backgroundCheck(controller->updater()), Checked(Outcome::UpdateAvailable));
        QCOMPARE(f.userDelegate.notices.size(), 2);
        QCOMPARE(f.userDelegate.notices.last().version, QStringLiteral("130"));
    }

    void nothingBeforeStartOrWhenOff()
    {
        UpdaterFixture f;
        f.offer(QStringLiteral("120"));
        // Not started: turning automatic checks on schedules nothing.
        auto controller = f.makeController(false);
        controller->updater()->setAutomaticallyChecksForUpdates(true);
        QVERIFY(!controller->updater()->nextScheduledCheckDate().isValid());

        auto stopped = f.makeController(true); // started, but automatic checks are off
        QVERIFY(!stopped->updater()->nextScheduledCheckDate().isValid());
        // 250 ms is well past the 50 ms first-check delay, yet neither controller asks for the
        // feed.
        QTest::qWait(250);
        QCOMPARE(f.feed.feedRequests(), 0);
    }

    void firstCheckAfterTheDelayThenDailyAcrossRestarts_data()
    {
        QTest::addColumn<int>("hoursLater");
        // The 24-hour interval is not yet over after 23 hours, and is over after 25.
        QTest::newRow("not yet due") << 23;
        QTest::newRow("due") << 25;
    }

    void firstCheckAfterTheDelayThenDailyAcrossRestarts()
    {
        QFETCH(int, hoursLater);
        UpdaterFixture f;
        f.offer(QStringLiteral("110"));
        // The fixture clock at the first check, which the schedule is measured from after the
        // restart.
        const QDateTime firstCheck = f.now;
        {
            auto controller = f.makeController(true);
            SPUUpdater *updater = controller->updater();
            QSignalSpy finished(updater, &SPUUpdater::checkFinished);
            updater->setAutomaticallyChecksForUpdates(true);
            // The first check is due 50 ms after automatic checks are switched on.
            QCOMPARE(updater->nextScheduledCheckDate(), f.now.addMSecs(50));
            QVERIFY(finished.wait(2000));
            QCOMPARE(updater->lastUpdateCheckDate(), f.now);
            QTRY_COMPARE(updater->nextScheduledCheckDate(), f.now.addDays(1)); // a whole interval after this check
        }
        // A new controller after the fake clock moves forward. It reads the last check time from
        // the settings file.
        f.now = firstCheck.addSecs(hoursLater * 3600);
        const bool due = hoursLater >= 24;
        auto controller = f.makeController(true);
        QSignalSpy finished(controller->updater(), &SPUUpdater::checkFinished);
        controller->updater()->setAutomaticallyChecksForUpdates(true);
        // Worked example: at 25 hours the check is overdue and runs 50 ms from now. At 23 hours it
        // stays at the first check plus one day, an hour ahead.
        QCOMPARE(controller->updater()->nextScheduledCheckDate(), due ? f.now.addMSecs(50) : firstCheck.addDays(1));
        QCOMPARE(finished.wait(300), due);
        // Feed requests are counted across both controllers.
        QCOMPARE(f.feed.feedRequests(), due ? 2 : 1);
    }

    void userCheckMovesTheSchedule()
    {
        UpdaterFixture f;
        f.offer(QStringLiteral("110"));
        auto controller = f.makeController(true);
        controller->updater()->setAutomaticallyChecksForUpdates(true);
        f.now = f.now.addSecs(3600);
        // The user check runs an hour after start-up, before the pending scheduled check.
        QVERIFY(userCheck(*controller));
        // The next scheduled check moves to one day after the user check.
        QCOMPARE(controller->updater()->nextScheduledCheckDate(), f.now.addDays(1));
        QTest::qWait(200); // the pending first check was replaced, not added
        QCOMPARE(f.feed.feedRequests(), 1);
    }

    void clockMovedBackDoesNotStallChecks()
    {
        UpdaterFixture f;
        auto controller = f.makeController(false);
        // The last check time is stored at the fixture's original clock.
        controller->checkForUpdates(); // stores "now" as the last check
        // The clock goes back ten days, so the last check now lies in the future.
        f.now = f.now.addDays(-10);
        controller->updater()->setAutomaticallyChecksForUpdates(true);
        controller->startUpdater();
        // Worked example: last check plus one day would be eleven days away. Instead the next
        // check is one day after the new now.
        QCOMPARE(controller->updater()->nextScheduledCheckDate(), f.now.addDays(1));
    }

    void installOnlyVerifiedPackages_data()
    {
        // Each fault name changes the release in one way after it was signed.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("expectedMessage"); // empty: installs
        QTest::newRow("good signature") << "" << "";
        QTest::newRow("signature over other bytes") << "tampered" << "signature does not match";
        QTest::newRow("signed with another key") << "otherkey" << "signature does not match";
        QTest::newRow("missing signature") << "unsigned" << "not signed";
        QTest::newRow("malformed signature") << "garbled" << "signature is malformed";
        QTest::newRow("truncated download") << "truncated" << "incomplete";
        QTest::newRow("longer than announced") << "overlong" << "larger than announced";
    }

    void installOnlyVerifiedPackages()
    {
        QFETCH(QString, fault);
        QFETCH(QString, expectedMessage);
        UpdaterFixture f;
        // Signed with the fixture's keys, which the updater trusts.
        auto release = signedRelease(f.keys, QStringLiteral("120"));
        if (fault == u"tampered")
            release.bytes[100] = 'y';
        else if (fault == u"otherkey")
            release.signature = SigningKeys().sign(release.bytes);
        else if (fault == u"unsigned")
            release.signature.clear();
        else if (fault == u"garbled")
            release.signature = QStringLiteral("bm90IGEgc2lnbmF0dXJl");
        else if (fault == u"truncated")
            release.announcedLength = release.bytes.size() + 10;
        else if (fault == u"overlong")
            release.announcedLength = release.bytes.size() - 10;
        f.feed.setReleases({release});

        // An absolute path, since that is the form the relaunch list is compared against.
        const QString appImage = QFileInfo(f.dir.filePath(QStringLiteral("Wugg_it-x86_64.AppImage"))).absoluteFilePath();
        writeFile(appImage, "old AppImage");
        // APPIMAGE names the file the updater replaces; cleanup() unsets it.
        qputenv("APPIMAGE", QFile::encodeName(appImage));

        auto controller = f.makeController();
        QSignalSpy failed(controller.get(), &SPUStandardUpdaterController::updateFailed);
        QSignalSpy installed(controller->updater(), &SPUUpdater::installed);
        QCOMPARE(userCheck(*controller), Checked(Outcome::UpdateAvailable));
        controller->windowModel()->install();
        // Installing makes the window busy at once.
        QVERIFY(controller->windowModel()->busy());
        if (expectedMessage.isEmpty()) {
            QVERIFY(installed.wait());
            QCOMPARE(readAll(appImage), release.bytes);
            // The replacement must be executable and relaunched exactly once from the same path.
            QVERIFY(QFileInfo(appImage).isExecutable());
            QCOMPARE(f.relaunched, QStringList{appImage});
            // Nothing left behind beside the AppImage and the settings.
            QCOMPARE(QDir(f.dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
        } else {
            QVERIFY(failed.wait());
            const QString message = failed.first().at(0).toString();
            QVERIFY2(message.contains(expectedMessage), qPrintable(message));
            // A rejected package leaves the old AppImage untouched and starts nothing.
            QCOMPARE(readAll(appImage), QByteArray("old AppImage"));
            QVERIFY(f.relaunched.isEmpty());
            QCOMPARE(controller->windowModel()->messageText(), message);
            QVERIFY(!controller->windowModel()->busy());
            // A rejected package is not kept for later.
            QVERIFY(QDir(f.dir.filePath(QStringLiteral("cache"))).isEmpty());
        }
    }

    void withoutAppImageNothingIsInstalled()
    {
        UpdaterFixture f;
        f.offer(QStringLiteral("120"));
        auto controller = f.makeController();
        QSignalSpy failed(controller.get(), &SPUStandardUpdaterController::updateFailed);
        QCOMPARE(userCheck(*controller), Checked(Outcome::UpdateAvailable));
        controller->windowModel()->install();
        // Checked with no wait: without APPIMAGE the install fails at once, before any download.
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().at(0).toString().contains(QStringLiteral("not installed as an AppImage")));
        QCOMPARE(f.feed.downloadRequests(), 0);
        QVERIFY(f.relaunched.isEmpty());
    }

    void alteredDownloadIsRejectedDroppedAndFetchedAgain()
    {
        UpdaterFixture f;
        const auto release = signedRelease(f.keys, QStringLiteral("120"));
        f.feed.setReleases({release});
        const QString appImage = f.dir.filePath(QStringLiteral("Wugg.AppImage"));
        writeFile(appImage, "old");
        qputenv("APPIMAGE", QFile::encodeName(appImage));

        auto controller = f.makeController();
        SPUUpdater *updater = controller->updater();
        // The background check then downloads and verifies the package itself.
        updater->setAutomaticallyDownloadsUpdates(true);
        QSignalSpy found(updater, &SPUUpdater::updateFound);
        updater->checkForUpdatesInBackground();
        QVERIFY(found.wait());

        // Someone alters the cached package after it was verified.
        const QString cached = updater->downloadedPackage();
        // Rewrites the cached copy with 'x' bytes changed to 'z', after it was verified.
        writeFile(cached, QByteArray(release.bytes).replace('x', 'z'));
        QSignalSpy failed(updater, &SPUUpdater::updateFailed);
        QSignalSpy installed(updater, &SPUUpdater::installed);
        controller->windowModel()->install();
        // The install checks the cached copy again and fails at once.
        QCOMPARE(failed.size(), 1);
        QVERIFY(failed.first().at(0).toString().contains(QStringLiteral("signature")));
        QCOMPARE(readAll(appImage), QByteArray("old"));
        QCOMPARE(f.feed.downloadRequests(), 1); // the cached copy was the one judged
        // ...and it is not offered to the next attempt.
        QVERIFY(!QFileInfo::exists(cached));
        QVERIFY(updater->downloadedPackage().isEmpty());

        // A second install downloads afresh, the second download request, and then installs.
        controller->windowModel()->install();
        QVERIFY(installed.wait());
        QCOMPARE(f.feed.downloadRequests(), 2);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(readAll(appImage), release.bytes);
        QCOMPARE(f.relaunched, QStringList{appImage});
    }
};

// QTEST_MAIN creates the application object and runs every slot above in order.
QTEST_MAIN(TestUpdater)
#include "tst_updater.moc"
