/*
 * Runs update checks against an appcast feed, downloads the newest version, verifies it and
 * installs it as an AppImage. A single-shot timer schedules background checks from the last-check
 * time kept in the settings, and every check stores a new time and reschedules. A check validates
 * the feed address, may resolve the host first, fetches and parses the feed and compares the
 * newest item with the current and skipped versions. It then either offers the update or, in the
 * background, downloads it first. The offered item and the verified download path are kept between
 * check, download and install. There is one feed request and one download at a time, and a new one
 * detaches and aborts the old.
 */
#include "spuupdater.h"

#include <hostlookup.h>

#include "packageinstaller.h"
#include "versioncompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSettings>

#include <climits>

namespace {

// Why a check found no feed, in the words the user sees.
QString unreachable(const QString &why)
{
    return QStringLiteral("Wugg it! could not reach the update server (%1). Try again later.").arg(why);
}

// The last-check time is stored as a UTC ISO string with milliseconds.
const QString LastCheckKey = QStringLiteral("Updater/lastCheckTime");
const QString SkippedVersionKey = QStringLiteral("Updater/skippedVersion");
// Qt aborts a transfer when no bytes move for this long, which is one minute.
constexpr int TransferTimeoutMs = 60000;

// Plain http is only acceptable for the loopback servers tests run.
bool isAllowedUrl(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    if (url.scheme() == QLatin1String("https"))
        return true;
    if (url.scheme() != QLatin1String("http"))
        return false;
    if (url.host() == QLatin1String("localhost"))
        return true;
    // A host name parses to a null address, so only a literal loopback IP passes here.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

void relaunchAppImage(const QString &appImage)
{
    // The program path is dropped so that only the real arguments are passed on to the new image.
    QStringList arguments = QCoreApplication::arguments();
    if (!arguments.isEmpty())
        arguments.removeFirst();
    // The new copy waits for this one to let go of the program's lock
    // instead of deferring to it.
    qputenv("WUGGIT_REPLACING", "1");
    // The variable is set before the start so the child inherits it.
    QProcess::startDetached(appImage, arguments);
    QCoreApplication::quit();
}

} // namespace

SPUUpdater::SPUUpdater(SPUUpdaterOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    // The options already carry a default clock, but a caller may pass an empty one.
    if (!m_options.clock)
        m_options.clock = [] { return QDateTime::currentDateTimeUtc(); };
    if (!m_options.relaunch)
        m_options.relaunch = relaunchAppImage;
    // An empty path uses the application's default settings store; otherwise an INI file at that
    // path is used.
    m_settings = m_options.settingsPath.isEmpty()
        ? std::make_unique<QSettings>()
        : std::make_unique<QSettings>(m_options.settingsPath, QSettings::IniFormat);
    // A supplied manager is used as it is; only a manager made here is parented to this object.
    m_network = m_options.network ? m_options.network : new QNetworkAccessManager(this);
    m_timer.setSingleShot(true);
    // Each firing runs a background check, and runCheck calls schedule again.
    connect(&m_timer, &QTimer::timeout, this, &SPUUpdater::checkForUpdatesInBackground);
}

SPUUpdater::~SPUUpdater()
{
    if (m_feedLookup)
        m_feedLookup->cancel();
    // Disconnected first so the aborts don't call back into a dying object.
    for (QNetworkReply *reply : {m_feedReply.data(), m_downloadReply.data()}) {
        if (reply) {
            reply->disconnect(this);
            reply->abort();
        }
    }
}

void SPUUpdater::startUpdater()
{
    m_started = true;
    // Nothing is scheduled until this flag is set.
    schedule();
}

void SPUUpdater::setAutomaticallyChecksForUpdates(bool enabled)
{
    m_automaticChecks = enabled;
    schedule();
}

void SPUUpdater::setAutomaticallyDownloadsUpdates(bool enabled)
{
    // Read only when a background check finds an update.
    m_automaticDownloads = enabled;
}

QDateTime SPUUpdater::lastUpdateCheckDate() const
{
    // A missing or malformed value yields an invalid date, which schedule treats as never checked.
    return QDateTime::fromString(m_settings->value(LastCheckKey).toString(), Qt::ISODateWithMs);
}

QString SPUUpdater::skippedVersion() const
{
    return m_settings->value(SkippedVersionKey).toString();
}

void SPUUpdater::skipVersion(const QString &version)
{
    m_settings->setValue(SkippedVersionKey, version);
    m_settings->sync();
}

void SPUUpdater::schedule()
{
    // The timer is stopped and the next date cleared first, so when the updater is not started or
    // checks are off, nothing stays pending.
    m_timer.stop();
    m_nextCheck = {};
    if (!m_started || !m_automaticChecks)
        return;

    const QDateTime now = m_options.clock();
    const QDateTime earliest = now.addMSecs(m_options.firstCheckDelay.count());
    QDateTime last = lastUpdateCheckDate();
    if (last.isValid() && last > now)
        last = now; // the clock went back; don't wait longer than one interval
    // With a delay of 60 s and an interval of 24 h: last check 10:00, now 12:00 gives next day
    // 10:00. A last check three days old gives a time in the past, which is raised to now plus 60
    // s, as is a date never set.
    QDateTime due = last.isValid() ? last.addMSecs(m_options.checkInterval.count()) : earliest;
    if (due < earliest)
        due = earliest;
    m_nextCheck = due;
    // Clamped to QTimer's int range of milliseconds.
    m_timer.start(int(qBound<qint64>(0, now.msecsTo(due), qint64(INT_MAX))));
}

void SPUUpdater::checkForUpdates()
{
    runCheck(true);
}

void SPUUpdater::checkForUpdatesInBackground()
{
    runCheck(false);
}

QString SPUUpdater::feedProblem() const
{
    if (!isAllowedUrl(m_options.feedUrl))
        return QStringLiteral("The update server address is not a secure (https) address, so Wugg it! did not check for updates.");
    return {};
}

void SPUUpdater::runCheck(bool userInitiated)
{
    // A newer check replaces a pending one; disconnecting first stops the abort from reporting a
    // stale failure.
    if (m_feedReply) {
        m_feedReply->disconnect(this);
        m_feedReply->abort();
    }
    if (m_feedLookup) {
        m_feedLookup->cancel();
        m_feedLookup.reset();
    }
    // Stored before the answer so a failing server is not asked again at once.
    m_settings->setValue(LastCheckKey, m_options.clock().toUTC().toString(Qt::ISODateWithMs));
    m_settings->sync();
    // Rescheduled from the time just stored, so a user check also postpones the next scheduled
    // one.
    schedule();

    // A disallowed feed address fails without any network traffic.
    const QString problem = feedProblem();
    if (!problem.isEmpty()) {
        Q_EMIT checkFinished(Outcome::Failed, problem, userInitiated);
        return;
    }
    const QString host = m_options.feedUrl.host();
    // When HostLookup says no lookup is needed, the feed is requested at once; otherwise the
    // request waits for the lookup's answer.
    if (!HostLookup::isNeeded(host))
        return requestFeed(userInitiated);
    m_feedLookup = HostLookup::start(host, this, [this, host, userInitiated](bool found) {
        // The lookup has answered, so neither the destructor nor the next check should cancel it.
        m_feedLookup.reset();
        if (found)
            return requestFeed(userInitiated);
        Q_EMIT checkFinished(Outcome::Failed, unreachable(QStringLiteral("Host %1 not found").arg(host)),
                             userInitiated);
    });
}

void SPUUpdater::requestFeed(bool userInitiated)
{
    QNetworkRequest request(m_options.feedUrl);
    request.setTransferTimeout(TransferTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_feedReply = reply;
    // The reply is captured so feedArrived reads this reply, even if a later check has replaced
    // m_feedReply.
    connect(reply, &QNetworkReply::finished, this, [this, reply, userInitiated] {
        feedArrived(reply, userInitiated);
    });
}

void SPUUpdater::feedArrived(QNetworkReply *reply, bool userInitiated)
{
    // Deleted later, so the reply can still be read in the rest of this method.
    reply->deleteLater();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Any status other than 200 counts as a failure even when Qt reports no error.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        Q_EMIT checkFinished(Outcome::Failed, unreachable(reply->errorString()), userInitiated);
        return;
    }
    const SUAppcast appcast = parseAppcast(reply->readAll());
    if (!appcast.error.isEmpty()) {
        Q_EMIT checkFinished(Outcome::Failed,
                             QStringLiteral("The update information from the server could not be read."),
                             userInitiated);
        return;
    }
    const SUAppcastItem *newest = newestItem(appcast);
    // A feed with no newest item, or one whose version is not greater, is reported as up to date;
    // for example, newest 1.4 against current 1.4 compares to 0.
    if (!newest || compareVersions(newest->version, m_options.currentVersion) <= 0) {
        Q_EMIT checkFinished(Outcome::UpToDate,
                             QStringLiteral("You have the newest version of Wugg it! (%1).").arg(m_options.currentVersion),
                             userInitiated);
        return;
    }
    // The skip applies only to scheduled checks; a user asking still sees the skipped version.
    if (!userInitiated && newest->version == skippedVersion()) {
        Q_EMIT checkFinished(Outcome::UpToDate,
                             QStringLiteral("Version %1 is available but was skipped.").arg(newest->displayVersion()),
                             userInitiated);
        return;
    }

    // A download of the same version is kept so installUpdate can reuse it.
    if (m_offered.version != newest->version)
        m_downloaded.clear();
    m_offered = *newest;
    Q_EMIT checkFinished(Outcome::UpdateAvailable,
                         QStringLiteral("Wugg it! %1 is available.").arg(m_offered.displayVersion()), userInitiated);
    // With automatic downloads, a scheduled check offers the update only after downloadFinished
    // has verified it.
    if (!userInitiated && m_automaticDownloads && m_downloaded.isEmpty())
        download(false, false);
    else
        Q_EMIT updateFound(m_offered, userInitiated);
}

void SPUUpdater::installUpdate()
{
    if (m_offered.version.isEmpty()) {
        Q_EMIT updateFailed(QStringLiteral("There is no update to install."), true);
        return;
    }
    // Saves downloading something that could not be used anyway.
    if (qEnvironmentVariableIsEmpty("APPIMAGE")) {
        Q_EMIT updateFailed(
            QStringLiteral("This copy of Wugg it! was not installed as an AppImage and cannot update itself."), true);
        return;
    }
    // A verified download still on disk is reused; finishInstall verifies it again.
    if (!m_downloaded.isEmpty() && QFileInfo::exists(m_downloaded))
        finishInstall(true);
    else
        download(true, true);
}

void SPUUpdater::download(bool userInitiated, bool installAfter)
{
    if (m_downloadReply) {
        m_downloadReply->disconnect(this);
        m_downloadReply->abort();
    }
    if (!isAllowedUrl(m_offered.enclosureUrl)) {
        Q_EMIT updateFailed(QStringLiteral("The update's download address is not secure (https), so it was not downloaded."),
                            userInitiated);
        return;
    }
    // A path ending in a slash, or a name such as ".x", falls back to the default name.
    QString name = QFileInfo(m_offered.enclosureUrl.path()).fileName();
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')))
        name = QStringLiteral("update.AppImage");
    if (!QDir().mkpath(m_options.cacheFolder)) {
        Q_EMIT updateFailed(QStringLiteral("The folder for downloads could not be created."), userInitiated);
        return;
    }
    // Bytes go to name.part and take the real name only once the download is complete.
    m_downloadFile = std::make_unique<QFile>(QDir(m_options.cacheFolder).filePath(name + QStringLiteral(".part")));
    if (!m_downloadFile->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        Q_EMIT updateFailed(QStringLiteral("The update could not be saved in the download folder."), userInitiated);
        return;
    }
    m_received = 0;

    QNetworkRequest request(m_offered.enclosureUrl);
    request.setTransferTimeout(TransferTimeoutMs);
    QNetworkReply *reply = m_network->get(request);
    m_downloadReply = reply;
    // A negative enclosureLength means no announced size, so there is no cap. With 1000 announced,
    // chunks of 600 and 500 make 1100, so the download is aborted before the second chunk is
    // written.
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        const QByteArray chunk = reply->readAll();
        m_received += chunk.size();
        // Larger than announced can never verify; stop wasting the bandwidth.
        if (m_offered.enclosureLength >= 0 && m_received > m_offered.enclosureLength) {
            reply->abort();
            return;
        }
        m_downloadFile->write(chunk);
    });
    // finished also fires after an abort, so downloadFinished sees the too-long case.
    connect(reply, &QNetworkReply::finished, this, [this, userInitiated, installAfter] {
        downloadFinished(userInitiated, installAfter);
    });
}

void SPUUpdater::downloadFinished(bool userInitiated, bool installAfter)
{
    // An earlier download's finished handler was disconnected when it was aborted, so this is the
    // reply that finished.
    QNetworkReply *reply = m_downloadReply;
    reply->deleteLater();
    const QString partPath = m_downloadFile->fileName();
    // Computed from the count before the final read, matching the readyRead cap.
    const bool tooLong = m_offered.enclosureLength >= 0 && m_received > m_offered.enclosureLength;
    if (reply->error() == QNetworkReply::NoError)
        m_downloadFile->write(reply->readAll());
    m_downloadFile->close();
    m_downloadFile.reset();

    if (tooLong || reply->error() != QNetworkReply::NoError) {
        QFile::remove(partPath);
        Q_EMIT updateFailed(tooLong ? QStringLiteral("The update download was larger than announced, so it was not installed.")
                                    : QStringLiteral("The update could not be downloaded (%1).").arg(reply->errorString()),
                            userInitiated);
        return;
    }

    // For example, /cache/app.AppImage.part becomes /cache/app.AppImage.
    const QString path = partPath.chopped(5); // drop ".part"
    // QFile::rename fails when the target exists, so any earlier file is removed first.
    QFile::remove(path);
    if (!QFile::rename(partPath, path)) {
        QFile::remove(partPath);
        Q_EMIT updateFailed(QStringLiteral("The update could not be saved in the download folder."), userInitiated);
        return;
    }
    // A non-empty result is the failure message, and the unverified file is deleted.
    const QString problem = verifyPackage(path, m_offered, m_options.publicEdKey);
    if (!problem.isEmpty()) {
        QFile::remove(path);
        Q_EMIT updateFailed(problem, userInitiated);
        return;
    }
    // Set only after verification, so installUpdate can rely on it.
    m_downloaded = path;
    if (installAfter)
        finishInstall(userInitiated);
    else
        Q_EMIT updateFound(m_offered, userInitiated);
}

void SPUUpdater::finishInstall(bool userInitiated)
{
    // Checked again: the cached file may have changed since it was downloaded.
    QString problem = verifyPackage(m_downloaded, m_offered, m_options.publicEdKey);
    QString appImage;
    // On success, appImage receives the path the relaunch starts.
    if (problem.isEmpty())
        problem = installAppImage(m_downloaded, &appImage);
    // Installed or not, this copy is done with: a copy that failed would fail
    // every later attempt too, so the next one downloads afresh.
    QFile::remove(m_downloaded);
    m_downloaded.clear();
    if (!problem.isEmpty()) {
        Q_EMIT updateFailed(problem, userInitiated);
        return;
    }
    // Emitted before the relaunch because the default relaunch quits the application.
    Q_EMIT installed(appImage);
    m_options.relaunch(appImage);
}
