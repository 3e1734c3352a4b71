// The real program against the loopback backend, driven from outside like a
// user would: text selected in mousepad, the shortcut pressed on the X
// server, the answer in the document.

#include "programundertest.h"

#include <backendstandin.h>

#include <keychainoperator.h>

#include <QDir>
#include <QJsonDocument>
#include <QSet>
#include <QSysInfo>

using desktop::activeWindowName;
using desktop::Mousepad;
using desktop::press;
using desktop::screenshot;
using desktop::type;
using desktop::visibleWindowsOf;
using desktop::xdotool;

namespace {

// The prompt menu's window is titled with the program's name (it shows no
// title bar); the editor's with its file.
bool menuHasTheFocus()
{
    // Polls the active window's title for up to 5 s. The exact match on the program's name tells
    // the menu apart from the editor.
    return QTest::qWaitFor([] { return activeWindowName() == QLatin1String("Wugg it!"); }, 5000);
}

// The editor's title also carries its file name, so a substring match is used here.
bool editorHasTheFocus()
{
    return QTest::qWaitFor([] { return activeWindowName().contains(QLatin1String("Mousepad")); }, 5000);
}

// pgrep -f matches against whole command lines. Anchoring with ^ and $ keeps the sh -c parent from
// counting, since its command line merely contains the sleep command.
bool isRunning(const QString &commandLine)
{
    return !desktop::run(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("^") + commandLine + u'$'})
                .trimmed()
                .isEmpty();
}

// A terminal running a shell command, closed when this goes.
class Terminal
{
public:
    // sakura gets the command wrapped in single quotes, which is why the assert forbids a quote in
    // it: one would end the wrapper early.
    Terminal(const QString &program, const QString &command)
    {
        // xterm takes the rest of its line after -e; sakura one string it
        // splits as a shell would (its -e gives up on more than one word).
        Q_ASSERT(!command.contains(u'\''));
        if (program == QLatin1String("sakura"))
            m_process.start(program, {QStringLiteral("-x"), QStringLiteral("sh -c '%1'").arg(command)});
        else
            m_process.start(program, {QStringLiteral("-e"), QStringLiteral("sh"), QStringLiteral("-c"), command});
    }
    // Terminates first and kills only if the terminal has not exited within 3 s, so no terminal is
    // left open for the next test.
    ~Terminal()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(3000)) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    // Waits for the window, brings it to the front.
    bool show()
    {
        // Returns false when the process does not start within 5 s, before its process id is used
        // for the window search.
        if (!m_process.waitForStarted(5000))
            return false;
        const QString pid = QString::number(m_process.processId());
        // Polls xdotool for a visible window of the terminal's process for up to 15 s and keeps
        // the first id listed in m_window. The other methods use that id for activation and
        // clicks.
        const bool mapped = QTest::qWaitFor([&] {
            m_window = desktop::run(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                                QStringLiteral("--pid"), pid})
                           .trimmed()
                           .split('\n')
                           .value(0);
            return !m_window.isEmpty();
        }, 15000);
        if (!mapped)
            return false;
        // windowactivate --sync returns once the window is active, and the fixed 500 ms pause
        // follows before the caller clicks or presses keys.
        desktop::run(QStringLiteral("xdotool"), {QStringLiteral("windowactivate"), QStringLiteral("--sync"),
                                                 QString::fromLatin1(m_window)});
        QTest::qWait(500);
        return true;
    }

    // Triple-clicks the first line, as a user selects in a terminal; xterm
    // takes its line break along.
    void selectFirstLine()
    {
        // Point 15,10 within the window lies on the first text line, and three clicks of button 1
        // select that line.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(m_window),
                 QStringLiteral("15"), QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("--repeat"),
                 QStringLiteral("3"), QStringLiteral("1")});
    }

private:
    QProcess m_process;
    // Holds the xdotool window id as text; it is empty until show has found a window.
    QByteArray m_window;
};

// Owns the clipboard with some text, as an application the user copied from.
class CopiedText
{
public:
    // With -quiet, xclip stays in the foreground serving the clipboard, so this object can end it
    // later. The constructor waits up to 5 s until other applications read the same text, and only
    // logs a warning if they never do.
    explicit CopiedText(const QByteArray &text)
    {
        m_xclip.start(QStringLiteral("xclip"), {QStringLiteral("-quiet"), QStringLiteral("-selection"),
                                                QStringLiteral("clipboard")});
        m_xclip.waitForStarted(5000);
        m_xclip.write(text);
        m_xclip.closeWriteChannel();
        if (!QTest::qWaitFor([&] { return desktop::clipboardAsSeenByOthers() == text; }, 5000))
            qWarning("xclip did not take the clipboard");
    }
    // Killing xclip ends its ownership of the clipboard when this object goes.
    ~CopiedText()
    {
        m_xclip.kill();
        m_xclip.waitForFinished(3000);
    }

private:
    QProcess m_xclip;
};

} // namespace

// m_backend is declared before m_program, so it is constructed first and the program is built with
// a working backend. Tests read the requests the program sent from m_backend.
class TestEndToEnd : public QObject
{
    Q_OBJECT

private:
    BackendStandIn m_backend;
    desktop::ProgramUnderTest m_program{m_backend};
    KeychainOperator m_keychain;

    void putTokensInTheKeyring()
    {
        const auto tokens = m_backend.issueTokens();
        m_keychain.saveKeychainData(QJsonDocument(tokens.toJson()).toJson(QJsonDocument::Compact),
                                    QStringLiteral("tokenStorage"));
    }

    bool startProgram(bool usedBefore = false) { return m_program.start(usedBefore); }

    // Waits until the program has answered count content requests and had
    // the time to paste (two synthetic keystrokes with their pauses).
    bool waitForAnswers(const QString &path, int count)
    {
        // Waits up to 10 s until at least count requests to path exist and the last one has a
        // nonzero status, which means it was answered. It then always pauses 1.5 s for the paste,
        // and returns false if the first wait ran out.
        const bool answered = QTest::qWaitFor(
            [&] {
                const auto sent = m_backend.requestsTo(path);
                return sent.size() >= count && sent.last().status != 0;
            },
            10000);
        QTest::qWait(1500);
        return answered;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The backend must listen before any test starts the program, which talks to it.
        QVERIFY(m_backend.listen());
        QVERIFY(m_program.isValid());
    }

    // Stopping the program and deleting the tokens lets each test start from a signed-out state
    // unless it puts tokens in again.
    void cleanup()
    {
        m_program.stop();
        m_keychain.deleteKeychainData(QStringLiteral("tokenStorage"));
    }

    // All four blocks share one running program, so the content/fix counts passed to
    // waitForAnswers grow from 1 to 3.
    void signedInTheShortcutsReplaceTheSelection()
    {
        putTokensInTheKeyring();
        QVERIFY(startProgram());

        // A selection, fixed with Ctrl+Alt+F.
        {
            Mousepad editor;
            QVERIFY(editor.open(QStringLiteral("Keep this.\nI recieve teh letter untill Monday.\n"), 2, 0));
            press(QStringLiteral("shift+End"));
            press(QStringLiteral("ctrl+alt+f"));
            QVERIFY(waitForAnswers(QStringLiteral("content/fix"), 1));
            QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).last().json.value(QLatin1String("input")),
                     QStringLiteral("I recieve teh letter untill Monday."));
            QCOMPARE(editor.contents(), QStringLiteral("Keep this.\nI receive the letter until Monday.\n"));
            // The clipboard must end up empty as other applications see it, without the answer
            // left on it.
            QCOMPARE(desktop::clipboardAsSeenByOthers(), std::optional<QByteArray>(QByteArray()));
        }

        // No selection: the paragraph up to the caret.
        {
            Mousepad editor;
            QVERIFY(editor.open(QStringLiteral("Teh cat sat wich way, and more\n"), 1, 20));
            press(QStringLiteral("ctrl+alt+f"));
            QVERIFY(waitForAnswers(QStringLiteral("content/fix"), 2));
            QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).last().json.value(QLatin1String("input")),
                     QStringLiteral("Teh cat sat wich way"));
            QCOMPARE(editor.contents(), QStringLiteral("The cat sat which way, and more\n"));
            QCOMPARE(desktop::clipboardAsSeenByOthers(), std::optional<QByteArray>(QByteArray()));
        }

        // KDE's editor copies the whole line when nothing is selected: the
        // line is still fixed once, not added above itself.
        {
            Mousepad editor(QStringLiteral("kwrite"));
            QVERIFY(editor.open(QStringLiteral("Keep this.\nI will recieve teh letter tomorrow.\n"), 2, 1));
            press(QStringLiteral("End"));
            press(QStringLiteral("ctrl+alt+f"));
            QVERIFY(waitForAnswers(QStringLiteral("content/fix"), 3));
            QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).last().json.value(QLatin1String("input")),
                     QStringLiteral("I will recieve teh letter tomorrow."));
            QCOMPARE(editor.contents(), QStringLiteral("Keep this.\nI will receive the letter tomorrow.\n"));
        }

        // Ctrl+Alt+R rephrases the selection.
        {
            Mousepad editor;
            QVERIFY(editor.open(QStringLiteral("First one. Second one.\nTail\n"), 1, 0));
            press(QStringLiteral("shift+End"));
            press(QStringLiteral("ctrl+alt+r"));
            QVERIFY(waitForAnswers(QStringLiteral("content/rephrase"), 1));
            // A rephrase started by its shortcut sends an empty customPrompt. The answer is
            // checked only by its prefix, the untouched tail line, and the absence of the original
            // sentence.
            const auto sent = m_backend.requestsTo(QStringLiteral("content/rephrase")).last();
            QCOMPARE(sent.json.value(QLatin1String("input")), QStringLiteral("First one. Second one."));
            QCOMPARE(sent.json.value(QLatin1String("customPrompt")), QString());
            const QString contents = editor.contents();
            QVERIFY2(contents.startsWith(QLatin1String("In other words")), qPrintable(contents));
            QVERIFY2(contents.endsWith(QLatin1String("\nTail\n")), qPrintable(contents));
            QVERIFY(!contents.contains(QLatin1String("First one. Second one.")));
        }
    }

    void theUsersClipboardSurvives()
    {
        putTokensInTheKeyring();
        QVERIFY(startProgram());
        // The copied text is owned by xclip for the whole test and must be on the clipboard again
        // after each action.
        const CopiedText copied("what the user copied");

        Mousepad editor;
        QVERIFY(editor.open(QStringLiteral("I recieve teh letter.\n"), 1, 0));
        press(QStringLiteral("shift+End"));
        press(QStringLiteral("ctrl+alt+f"));
        QVERIFY(waitForAnswers(QStringLiteral("content/fix"), 1));
        QCOMPARE(editor.contents(), QStringLiteral("I receive the letter.\n"));
        QCOMPARE(desktop::clipboardAsSeenByOthers(), std::optional<QByteArray>("what the user copied"));

        // An action that finds nothing to do gives it back at once too.
        Mousepad empty;
        // A document holding only a line break gives an empty paragraph. The content/fix count
        // stays at 1, and the user's copy must still come back.
        QVERIFY(empty.open(QStringLiteral("\n"), 1, 0));
        press(QStringLiteral("ctrl+alt+f"));
        QTest::qWait(1500);
        QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).size(), 1);
        QCOMPARE(desktop::clipboardAsSeenByOthers(), std::optional<QByteArray>("what the user copied"));
    }

    void anAnswerGoesOnlyWhereTheTextCameFrom()
    {
        putTokensInTheKeyring();
        QVERIFY(startProgram(true));
        // Answers are held back (2500) long enough for the user to switch windows before one
        // arrives.
        m_backend.setContentDelay(2500);
        // The program's windows before the action are taken as a baseline, so any window in the
        // set difference afterwards is one that appeared since, here the toast.
        const QSet<QByteArray> before = visibleWindowsOf(QStringLiteral("wuggit"));

        Mousepad source;
        QVERIFY(source.open(QStringLiteral("Teh source text.\n"), 1, 0));
        press(QStringLiteral("shift+End"));
        press(QStringLiteral("ctrl+alt+f"));
        // The other editor opens only after the request has been sent, so the capture is already
        // done when the focus moves.
        QVERIFY(QTest::qWaitFor([&] { return !m_backend.requestsTo(QStringLiteral("content/fix")).isEmpty(); }, 5000));
        // The user moves on to another window before the answer comes.
        Mousepad other;
        QVERIFY(other.open(QStringLiteral("Other text.\n"), 1, 0));
        // A toast says why nothing happens.
        const bool toast = QTest::qWaitFor([&] { return !(visibleWindowsOf(QStringLiteral("wuggit")) - before).isEmpty(); },
                                           6000);
        m_backend.setContentDelay(0);
        // The toast appears once the answer came back, so the last request already has status 200.
        QVERIFY(m_backend.requestsTo(QStringLiteral("content/fix")).last().status == 200);
        QTest::qWait(300);
        const QString shot = QDir::current().filePath(QStringLiteral("answer-not-written-toast.png"));
        // import grabs the whole root window into a PNG in the working directory.
        desktop::run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
        QTest::qWait(1000);
        QCOMPARE(other.contents(), QStringLiteral("Other text.\n"));
        source.activate();
        // The source still holds its original text, since the answer was not written once the
        // focus had moved.
        QCOMPARE(source.contents(), QStringLiteral("Teh source text.\n"));
        QVERIFY(toast);

        // The user selects other text in the same window meanwhile: nothing
        // is written over it, and a toast says so.
        QTRY_VERIFY_WITH_TIMEOUT((visibleWindowsOf(QStringLiteral("wuggit")) - before).isEmpty(), 6000);
        // Waiting for the first toast to go, above, makes the next window found in the difference
        // the second toast.
        m_backend.setContentDelay(2500);
        Mousepad edited;
        QVERIFY(edited.open(QStringLiteral("Line one has teh typo.\nLine two stays.\n"), 1, 0));
        press(QStringLiteral("shift+End"));
        press(QStringLiteral("ctrl+alt+f"));
        // A second content/fix request shows the second capture was sent; only then does the
        // selection move to line two.
        QVERIFY(QTest::qWaitFor([&] { return m_backend.requestsTo(QStringLiteral("content/fix")).size() == 2; }, 5000));
        press(QStringLiteral("Down"));
        press(QStringLiteral("Home"));
        press(QStringLiteral("shift+End"));
        QVERIFY(QTest::qWaitFor([&] { return !(visibleWindowsOf(QStringLiteral("wuggit")) - before).isEmpty(); }, 6000));
        m_backend.setContentDelay(0);
        QCOMPARE(edited.contents(), QStringLiteral("Line one has teh typo.\nLine two stays.\n"));
    }

    void terminalsKeepTheirCommands_data()
    {
        QTest::addColumn<QString>("program");
        QTest::newRow("xterm") << QStringLiteral("xterm");
        QTest::newRow("sakura (VTE)") << QStringLiteral("sakura");
    }

    void terminalsKeepTheirCommands()
    {
        QFETCH(QString, program);
        putTokensInTheKeyring();
        QVERIFY(startProgram());
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("line"));
        const auto lineRead = [&out] {
            QFile file(out);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
        };

        // A running command and nothing selected: the command survives, no
        // keys reach it, nothing is sent.
        {
            // The sleep is 311 s for xterm and 312 s for sakura, taken from the data tag's first
            // letter, so each row's pgrep and pkill pattern matches only its own command.
            const QString sleeping = QStringLiteral("sleep 3%1").arg(QTest::currentDataTag()[0] == 'x' ? 11 : 12);
            // The shell sleeps, then reads one line and writes it in brackets to out. After sleep
            // is killed, Return gives read an empty line, so "[]\n" shows that no key from the
            // shortcut reached the command.
            Terminal terminal(program, QStringLiteral("%1; read line; echo \"[$line]\" > %2").arg(sleeping, out));
            QVERIFY(terminal.show());
            QVERIFY(QTest::qWaitFor([&] { return isRunning(sleeping); }, 5000));
            press(QStringLiteral("ctrl+alt+f"));
            QTest::qWait(1500);
            QVERIFY2(isRunning(sleeping), "the running command was interrupted");
            QVERIFY(m_backend.requestsTo(QStringLiteral("content/fix")).isEmpty());
            // The anchored pattern ends only the sleep, and the shell goes on to its read.
            desktop::run(QStringLiteral("pkill"), {QStringLiteral("-f"), QStringLiteral("^") + sleeping + u'$'});
            press(QStringLiteral("Return"));
            QTRY_COMPARE_WITH_TIMEOUT(lineRead(), QStringLiteral("[]\n"), 5000);
        }

        // A selection: the answer goes in where the terminal pastes, here
        // into the command reading its input, without a line break that
        // would end that input.
        QFile::remove(out);
        {
            // echo puts "teh" on the first line for selectFirstLine, and read then waits for what
            // the terminal pastes.
            Terminal terminal(program, QStringLiteral("echo teh; read line; echo \"[$line]\" > %1; sleep 30").arg(out));
            QVERIFY(terminal.show());
            terminal.selectFirstLine();
            press(QStringLiteral("ctrl+alt+f"));
            QVERIFY(waitForAnswers(QStringLiteral("content/fix"), 1));
            // xterm includes the line break in its selection, so the sent input is trimmed before
            // it is compared.
            QCOMPARE(m_backend.requestsTo(QStringLiteral("content/fix")).last().json.value(QLatin1String("input")).toString().trimmed(),
                     QStringLiteral("teh"));
            // The answer "the" is pasted into read without a line break. Typing "s" and Return
            // completes the line, so "[thes]" proves both the paste and the missing line break.
            type(QStringLiteral("s"));
            press(QStringLiteral("Return"));
            QTRY_COMPARE_WITH_TIMEOUT(lineRead(), QStringLiteral("[thes]\n"), 5000);
        }
    }

    void aSecondStartOpensTheSettingsOfTheFirst()
    {
        QVERIFY(startProgram(true));
        const QSet<QByteArray> before = visibleWindowsOf(QStringLiteral("wuggit"));
        // The second copy runs with the first one's environment. It must exit with 0 and make a
        // new window of the program appear.
        QProcess second;
        second.setProcessEnvironment(m_program.environment());
        second.start(QStringLiteral(WUGGIT_BINARY), {});
        QVERIFY2(second.waitForFinished(10000), "a second copy runs");
        QCOMPARE(second.exitCode(), 0);
        QVERIFY(QTest::qWaitFor([&] { return !(visibleWindowsOf(QStringLiteral("wuggit")) - before).isEmpty(); }, 10000));
        screenshot(QStringLiteral("second-start-opens-settings.png"));
        // The same QProcess is reused to check that --help prints text starting with "Usage: " and
        // exits with 0.
        second.start(QStringLiteral(WUGGIT_BINARY), {QStringLiteral("--help")});
        QVERIFY(second.waitForFinished(10000));
        QVERIFY(second.exitCode() == 0 && second.readAllStandardOutput().startsWith("Usage: "));

        // A copy killed outright leaves its socket behind, and the lock file
        // where copies used to keep theirs names a living stranger of the same
        // name: the next start runs all the same, and the stranger lives on.
        m_program.killHard();
        // A copy of /bin/sleep under the program's file name acts as an unrelated process with the
        // same name.
        QTemporaryDir strangers;
        QProcess stranger, next;
        QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), strangers.filePath(QStringLiteral("wuggit"))));
        stranger.start(strangers.filePath(QStringLiteral("wuggit")), {QStringLiteral("60")});
        QFile lock(m_program.configPath(QStringLiteral("Wugg/wuggit.lock")));
        QVERIFY(stranger.waitForStarted(5000) && lock.open(QIODevice::WriteOnly));
        // The lock file gets three lines: the stranger's process id, the name, and this host's
        // name.
        lock.write(QByteArray::number(stranger.processId()) + "\nwuggit\n" + QSysInfo::machineHostName().toUtf8() + '\n');
        lock.close();
        next.setProcessEnvironment(m_program.environment());
        next.start(QStringLiteral(WUGGIT_BINARY), {});
        // waitForFinished returning false means the next start was still running after 5 s, which
        // is what the test expects.
        QVERIFY2(!next.waitForFinished(5000), "the next start ended");
        QVERIFY(stranger.state() == QProcess::Running);
        desktop::endProcess(next);
        desktop::endProcess(stranger);
    }

    void aDamagedInstallationSaysSoInTheTray()
    {
        QTemporaryDir dir;
        // A file that is not a library, put where the module variable below points, stands for a
        // damaged installation.
        QFile module(dir.filePath(QStringLiteral("wuggit-windows.so")));
        QVERIFY(module.open(QIODevice::WriteOnly) && module.write("not a library") > 0);
        module.close();
        QProcessEnvironment damaged;
        damaged.insert(QStringLiteral("WUGGIT_WINDOWS_MODULE"), module.fileName());
        QVERIFY(m_program.start(true, damaged));

        // Signed out, the shortcut wants its toast; the tray says instead
        // why no window can open.
        const QSet<QByteArray> before = visibleWindowsOf(QStringLiteral("wuggit"));
        press(QStringLiteral("ctrl+alt+f"));
        QVERIFY(QTest::qWaitFor([&] { return !(visibleWindowsOf(QStringLiteral("wuggit")) - before).isEmpty(); }, 10000));
        screenshot(QStringLiteral("windows-not-loaded-balloon.png"));
        // The damaged module must not show up among the libraries the program has loaded.
        QVERIFY(!m_program.loadedLibraries().contains(QStringLiteral("wuggit-windows.so")));
    }

    void thePromptMenu()
    {
        putTokensInTheKeyring();
        QVERIFY(startProgram(true));
        Mousepad editor;
        QVERIFY(editor.open(QStringLiteral("Keep this.\nThe cat sat on the mat.\n"), 2, 0));
        press(QStringLiteral("shift+End"));

        // A translation, chosen by keyboard.
        press(QStringLiteral("ctrl+alt+o"));
        QVERIFY(menuHasTheFocus());
        screenshot(QStringLiteral("prompt-menu-step1.png"));
        // Typing "trans" filters the menu, and Down then Return choose the entry. The following
        // typing goes to the language field, which must then have the focus.
        type(QStringLiteral("trans"));
        press(QStringLiteral("Down"));
        press(QStringLiteral("Return"));
        // The language field has the focus: typing goes there.
        type(QStringLiteral("German"));
        screenshot(QStringLiteral("prompt-menu-step2.png"));
        press(QStringLiteral("Return"));
        QVERIFY(editorHasTheFocus());
        QVERIFY(waitForAnswers(QStringLiteral("content/translate"), 1));
        const auto translated = m_backend.requestsTo(QStringLiteral("content/translate")).last();
        QCOMPARE(translated.json.value(QLatin1String("customPrompt")), QStringLiteral("German"));
        QCOMPARE(translated.json.value(QLatin1String("input")), QStringLiteral("The cat sat on the mat."));
        QCOMPARE(editor.contents(), QStringLiteral("Keep this.\n[German] The cat sat on the mat.\n"));

        // Escape, and the shortcut a second time, close it with nothing sent.
        const qsizetype sent = m_backend.requests().size();
        press(QStringLiteral("ctrl+alt+o"));
        QVERIFY(menuHasTheFocus());
        press(QStringLiteral("Escape"));
        QVERIFY(editorHasTheFocus());
        press(QStringLiteral("ctrl+alt+o"));
        QVERIFY(menuHasTheFocus());
        press(QStringLiteral("ctrl+alt+o"));
        QVERIFY(editorHasTheFocus());
        QTest::qWait(500);
        QCOMPARE(m_backend.requests().size(), sent);

        // A rephrase with an instruction of the user's own.
        press(QStringLiteral("Home"));
        press(QStringLiteral("shift+End"));
        press(QStringLiteral("ctrl+alt+o"));
        QVERIFY(menuHasTheFocus());
        type(QStringLiteral("reph"));
        press(QStringLiteral("Down"));
        press(QStringLiteral("Return"));
        type(QStringLiteral("shorter"));
        press(QStringLiteral("Return"));
        QVERIFY(waitForAnswers(QStringLiteral("content/rephrase"), 1));
        const auto rephrased = m_backend.requestsTo(QStringLiteral("content/rephrase")).last();
        QCOMPARE(rephrased.json.value(QLatin1String("customPrompt")), QStringLiteral("shorter"));
        QCOMPARE(rephrased.json.value(QLatin1String("input")), QStringLiteral("[German] The cat sat on the mat."));
        QVERIFY(editor.contents().contains(QLatin1String("In other words (shorter): ")));
    }

    void signedOutAToastLeadsToTheSettings()
    {
        // Deleting the tokens before the start makes the program run signed out.
        m_keychain.deleteKeychainData(QStringLiteral("tokenStorage"));
        QVERIFY(startProgram());
        Mousepad editor;
        QVERIFY(editor.open(QStringLiteral("Teh untouched text.\n"), 1, 0));
        press(QStringLiteral("shift+End"));

        const QSet<QByteArray> before = visibleWindowsOf(QStringLiteral("wuggit"));
        press(QStringLiteral("ctrl+alt+f"));
        QSet<QByteArray> toasts;
        // Each poll keeps the new windows in toasts, so the toast found here is used for the click
        // and for excluding it later.
        const bool shown = QTest::qWaitFor([&] {
            toasts = visibleWindowsOf(QStringLiteral("wuggit")) - before;
            return !toasts.isEmpty();
        }, 10000);
        // On failure, the program's visible windows and the active window's name are logged before
        // QVERIFY stops the test.
        if (!shown)
            qWarning("no toast; the program's visible windows: %s, the focus: %s",
                     visibleWindowsOf(QStringLiteral("wuggit")).values().join(' ').constData(),
                     desktop::run(QStringLiteral("xdotool"), {QStringLiteral("getactivewindow"), QStringLiteral("getwindowname")})
                         .trimmed()
                         .constData());
        QVERIFY(shown);
        // Exactly one window must be new, so the toast is unambiguous.
        QCOMPARE(toasts.size(), 1);
        const QByteArray toast = *toasts.cbegin();

        const QString shot = QDir::current().filePath(QStringLiteral("signed-out-toast-under-tray.png"));
        desktop::run(QStringLiteral("import"), {QStringLiteral("-window"), QStringLiteral("root"), shot});
        QVERIFY(QFileInfo(shot).size() > 0);
        qInfo("screenshot kept at %s", qPrintable(shot));

        // The click opens the settings window; the toast goes.
        xdotool({QStringLiteral("mousemove"), QStringLiteral("--window"), QString::fromLatin1(toast), QStringLiteral("20"),
                 QStringLiteral("10"), QStringLiteral("click"), QStringLiteral("1")});
        QSet<QByteArray> opened;
        QVERIFY(QTest::qWaitFor([&] {
            const QSet<QByteArray> now = visibleWindowsOf(QStringLiteral("wuggit"));
            // Windows present before and the toast itself are removed, so opened holds only the
            // settings window. The wait also needs the toast to have gone.
            opened = now - before - toasts;
            return !now.contains(toast) && !opened.isEmpty();
        }, 5000));

        // Nothing was captured or sent, the text is as it was.
        QVERIFY(m_backend.requestsTo(QStringLiteral("content/fix")).isEmpty());
        // The editor is brought back to the front before its contents are compared with the
        // original text.
        editor.activate();
        QCOMPARE(editor.contents(), QStringLiteral("Teh untouched text.\n"));
    }
};

QTEST_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
