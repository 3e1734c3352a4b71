/*
 * Connects an updater to a window model: updater results become model changes and dialogs, and the
 * model's install and skip requests become updater calls. For checks, only those the user asked
 * for reach the user as messages; a scheduled check shows nothing unless it finds an update, which
 * arrives through updateFound. Windows are made lazily, the first time an offer or message is
 * shown, by the factory in the options. Without a factory, or with showWindows false, the model
 * still tracks the state but no window is made.
 */
#include "spustandardupdatercontroller.h"


// The updater asks nothing of its delegate (it has no hooks yet), so it is not kept.
SPUStandardUpdaterController::SPUStandardUpdaterController(bool startingUpdater, SPUUpdaterDelegate *,
                                                           SPUStandardUserDriverDelegate *userDriverDelegate,
                                                           Options options, QObject *parent)
    : QObject(parent)
    , m_userDriverDelegate(userDriverDelegate)
    , m_makeWindows(options.showWindows ? options.makeWindows : nullptr)
{
    // Copied before the options are moved into the updater on the next line, after which this
    // member can no longer be read reliably.
    const QString currentVersion = options.currentVersion;
    m_updater = new SPUUpdater(std::move(options), this);
    m_model = new UpdateWindowModel(currentVersion, this);

    connect(m_updater, &SPUUpdater::checkFinished, this,
            [this](Outcome outcome, const QString &message, bool userInitiated) {
                // Scheduled checks are silent here; the user hears only of the update they find.
                if (!userInitiated)
                    return;
                Q_EMIT checkFinished(outcome, message);
                // UpdateAvailable shows no message because the offer comes separately through
                // showUpdate.
                if (outcome == Outcome::UpToDate)
                    showMessage(QStringLiteral("You're up to date"), message);
                else if (outcome == Outcome::Failed)
                    showMessage(QStringLiteral("Update check failed"), message);
            });
    connect(m_updater, &SPUUpdater::updateFound, this, &SPUStandardUpdaterController::showUpdate);
    connect(m_updater, &SPUUpdater::updateFailed, this, [this](const QString &message, bool userInitiated) {
        Q_EMIT updateFailed(message);
        // Cleared on every failure, including those of background downloads, while only
        // user-initiated failures open a dialog.
        m_model->setBusy(false);
        if (userInitiated)
            showMessage(QStringLiteral("Update failed"), message);
    });
    connect(m_model, &UpdateWindowModel::installRequested, m_updater, &SPUUpdater::installUpdate);
    connect(m_model, &UpdateWindowModel::skipRequested, m_updater, &SPUUpdater::skipVersion);

    if (startingUpdater)
        m_updater->startUpdater();
}

SPUStandardUpdaterController::~SPUStandardUpdaterController() = default;

void SPUStandardUpdaterController::checkForUpdates()
{
    m_updater->checkForUpdates();
}

void SPUStandardUpdaterController::showUpdate(const SUAppcastItem &item, bool userInitiated)
{
    // Gentle only for a scheduled update whose delegate asks for it; the model's second argument
    // is false in that case alone.
    const bool gentle = !userInitiated && m_userDriverDelegate
        && m_userDriverDelegate->supportsGentleScheduledUpdateReminders();
    // The delegate hears of the update before any window is made or the model changes.
    if (m_userDriverDelegate)
        m_userDriverDelegate->standardUserDriverWillHandleShowingUpdate(true, item, SPUUserUpdateState{userInitiated});
    ensureWindows();
    m_model->showUpdate(item, !gentle);
}

void SPUStandardUpdaterController::showMessage(const QString &title, const QString &text)
{
    ensureWindows();
    m_model->showMessage(title, text);
}

void SPUStandardUpdaterController::ensureWindows()
{
    // The factory runs at most once, and the windows it makes live as long as the controller.
    if (m_makeWindows && !m_windows)
        m_windows = m_makeWindows(m_model);
}
