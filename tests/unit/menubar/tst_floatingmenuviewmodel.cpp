// The floating menu's model with the router and the prompt stream replaced by
// recorders that write to one log, so the order of closing and sending shows.

#include <floatingmenuviewmodel.h>

#include <recordingexecution.h>
#include <recordingrouter.h>

#include <approuting.h>
#include <promptexecutor.h>
#include <resolver.h>

#include <QSignalSpy>
#include <QTest>

namespace {

// The three labels in the order items() lists them when no filter applies. Rows are counted in
// this order, so row 0 is the typo fix, row 1 rephrase and row 2 translate.
const QString kTypo = QStringLiteral("Fix typo & poor grammar");
const QString kRephrase = QStringLiteral("Rephrase & improve writing");
const QString kTranslate = QStringLiteral("Translate to: ...");

} // namespace

// Both recorders append to m_log. Each test gets a fresh model from init(), so no highlight,
// search text or open field carries over from one test to the next.
class TestFloatingMenuViewModel : public QObject
{
    Q_OBJECT

    QStringList m_log;
    // Kept here as well as handed out by the resolver, so a test can look at what the model sent
    // through them, such as m_executor->sent.
    std::shared_ptr<RecordingRouter> m_router;
    std::shared_ptr<RecordingExecution> m_executor;
    // Built in init() only after the registrations exist. It is reset in cleanup() before the
    // resolver is reset, which is the reverse of the setup order.
    std::unique_ptr<FloatingMenuViewModel> m_model;

    // Highlights row `row` with the arrow keys, from no highlight.
    void highlight(int row)
    {
        // The loop presses Down row + 1 times because the first Down from -1 lands on row 0. For
        // example, highlight(2) goes -1 → 0 → 1 → 2. The QCOMPARE stops the test early if a move
        // is clamped or skipped.
        for (int i = 0; i <= row; ++i)
            m_model->moveSelectionDown();
        QCOMPARE(m_model->searchIndex(), row);
    }

private Q_SLOTS:
    void init()
    {
        // Emptied before the recorders are built on it, so entries from the previous test cannot
        // leak into this one.
        m_log.clear();
        m_router = std::make_shared<RecordingRouter>(&m_log);
        m_executor = std::make_shared<RecordingExecution>(&m_log);
        // Drops earlier registrations and instances, so the model resolves through the routine set
        // below.
        Resolver::main().reset();
        // Each factory writes a line when the resolver calls it. This lets the check after
        // construction pin down which service is resolved and in what order.
        Resolver::main().setRegistrationRoutine([this](Resolver &r) {
            r.register_<RecordingRouter>([this] {
                 m_log << QStringLiteral("resolve router");
                 return m_router;
             }).implements<AppRouting>();
            r.register_<RecordingExecution>([this] {
                 m_log << QStringLiteral("resolve executor");
                 return m_executor;
             }).implements<PromptExecution>();
        });
        m_model = std::make_unique<FloatingMenuViewModel>();
        // Building the model resolves the executor first, then the router. The log is then cleared
        // so each test sees only what its own actions cause.
        QCOMPARE(m_log, QStringList({QStringLiteral("resolve executor"), QStringLiteral("resolve router")}));
        m_log.clear();
    }

    void cleanup()
    {
        // The model goes first, then the resolver that supplied its services.
        m_model.reset();
        Resolver::main().reset();
    }

    void initialState()
    {
        // The starting state: the full list in its fixed order, no highlight, empty search and
        // prompt text, the field hidden, and no placeholder.
        QCOMPARE(m_model->items(), QStringList({kTypo, kRephrase, kTranslate}));
        QCOMPARE(m_model->searchIndex(), -1);
        QCOMPARE(m_model->searchTerm(), QString());
        QCOMPARE(m_model->customPrompt(), QString());
        QCOMPARE(m_model->showCustomPrompt(), false);
        QCOMPARE(m_model->customPromptPlaceholder(), QString());
    }

    // "&" matches two labels, and "TRANS" shows that matching ignores case. " fix" and "translate
    // to" show the term is used as typed, neither trimmed nor with its double space collapsed. A
    // null term brings back the whole list.
    void search_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("ampersand") << QStringLiteral("&") << QStringList{kTypo, kRephrase};
        QTest::newRow("upper case") << QStringLiteral("TRANS") << QStringList{kTranslate};
        QTest::newRow("no match") << QStringLiteral("xyz") << QStringList{};
        QTest::newRow("blanks kept") << QStringLiteral(" fix") << QStringList{};
        QTest::newRow("blanks not collapsed") << QStringLiteral("translate  to") << QStringList{};
        QTest::newRow("cleared") << QString() << QStringList{kTypo, kRephrase, kTranslate};
    }
    void search()
    {
        QFETCH(QString, term);
        QFETCH(QStringList, expected);
        // Filtering on "zzz" first makes every row's term a real change. The "cleared" row
        // therefore proves that an empty term restores all three items.
        m_model->setSearchTerm(QStringLiteral("zzz"));
        m_model->setSearchTerm(term);
        QCOMPARE(m_model->items(), expected);
        QCOMPARE(m_model->searchIndex(), -1);
        // Down on an empty list keeps nothing highlighted.
        m_model->moveSelectionDown();
        // Down reaches 0 only when there is a row to highlight. In the "no match" row the list is
        // empty and the index stays -1.
        QCOMPARE(m_model->searchIndex(), expected.isEmpty() ? -1 : 0);
    }

    void typingClearsTheHighlight()
    {
        // Row 1 is highlighted first, so the reset to -1 is a real change and the spy sees exactly
        // one emission.
        highlight(1);
        QSignalSpy indexChanged(m_model.get(), &FloatingMenuViewModel::searchIndexChanged);
        // Every label has an "a": the list stays, the highlight goes.
        m_model->setSearchTerm(QStringLiteral("a"));
        QCOMPARE(m_model->items().size(), 3);
        QCOMPARE(m_model->searchIndex(), -1);
        QCOMPARE(indexChanged.count(), 1);
        // The same text again still filters anew.
        m_model->moveSelectionDown();
        // The same text is set again after a Down, and the highlight still resets. So
        // setSearchTerm does its work even when the text is unchanged.
        m_model->setSearchTerm(QStringLiteral("a"));
        QCOMPARE(m_model->searchIndex(), -1);
    }

    void highlightStaysWithinTheList()
    {
        // Up from -1 stays at -1, and Up at 0 stays at 0. Four Downs from 0 over three items stop
        // at 2. The index is clamped at both ends and never wraps.
        m_model->moveSelectionUp();
        QCOMPARE(m_model->searchIndex(), -1);
        m_model->moveSelectionDown();
        QCOMPARE(m_model->searchIndex(), 0);
        m_model->moveSelectionUp();
        QCOMPARE(m_model->searchIndex(), 0);
        for (int i = 0; i < 4; ++i)
            m_model->moveSelectionDown();
        QCOMPARE(m_model->searchIndex(), 2);
        m_model->moveSelectionUp();
        QCOMPARE(m_model->searchIndex(), 1);
    }

    void nothingChosenNothingHappens_data()
    {
        QTest::addColumn<QString>("term");
        QTest::addColumn<int>("index");
        // A null term keeps the full list, and -1 means no row is picked.
        QTest::newRow("no highlight") << QString() << -1;
        // The pointer left a row number behind that the empty list no longer has.
        QTest::newRow("empty list") << QStringLiteral("xyz") << 0;
    }
    void nothingChosenNothingHappens()
    {
        QFETCH(QString, term);
        QFETCH(int, index);
        m_model->setSearchTerm(term);
        // setSearchIndex sets the row directly, as the pointer does, without the bounds the arrow
        // keys keep. In the "empty list" row this leaves index 0 over zero items.
        m_model->setSearchIndex(index);
        // With no valid row, submitting must not toggle the window, send a prompt, open the field
        // or pick a prompt. The empty log shows that neither recorder was called.
        m_model->submitSelection();
        QCOMPARE(m_log, QStringList());
        QCOMPARE(m_model->showCustomPrompt(), false);
        QVERIFY(!m_model->selectedPrompt());
    }

    void typoFixClosesTheMenuThenSends()
    {
        highlight(0);
        m_model->submitSelection();
        // The window toggle comes before the execute line in the shared log, so the menu closes
        // before the prompt goes out.
        QCOMPARE(m_log, QStringList({QStringLiteral("toggleFloatingMenuWindow"), QStringLiteral("execute typoFix")}));
        QCOMPARE(m_model->showCustomPrompt(), false);
    }

    void secondStepAsksFirst_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("placeholder");
        // Rows 1 and 2 need more input. Each row names the placeholder its field shows.
        QTest::newRow("rephrase") << 1 << kRephrase << QStringLiteral("Additional prompt...");
        QTest::newRow("translate") << 2 << kTranslate << QStringLiteral("Language...");
    }
    void secondStepAsksFirst()
    {
        QFETCH(int, row);
        QFETCH(QString, label);
        QFETCH(QString, placeholder);
        highlight(row);
        // The first submit on these rows sends nothing. It opens the field, copies the chosen
        // label into the search term so the list narrows to that one item, and clears the
        // highlight.
        m_model->submitSelection();
        QCOMPARE(m_log, QStringList());
        QCOMPARE(m_model->showCustomPrompt(), true);
        QCOMPARE(m_model->customPromptPlaceholder(), placeholder);
        QCOMPARE(m_model->searchTerm(), label);
        QCOMPARE(m_model->items(), QStringList{label});
        QCOMPARE(m_model->searchIndex(), -1);
    }

    void translateNeedsALanguage()
    {
        highlight(2);
        // The second submit comes with the field still empty and sends nothing: translate waits
        // for a language before anything is sent.
        m_model->submitSelection();
        m_model->submitSelection();
        QCOMPARE(m_log, QStringList());
        QCOMPARE(m_model->showCustomPrompt(), true);
        m_model->setCustomPrompt(QStringLiteral("German"));
        m_model->submitSelection();
        QCOMPARE(m_log, QStringList({QStringLiteral("toggleFloatingMenuWindow"), QStringLiteral("execute translate(German)")}));
        // Exactly one prompt reached the executor, equal to the translate prompt built from the
        // typed language.
        QCOMPARE(m_executor->sent, QList<Prompt>{Prompt::translate(QStringLiteral("German"))});
    }

    void rephraseSendsTheInstructionAsTyped_data()
    {
        QTest::addColumn<QString>("typed");
        // The first two rows differ only in null versus empty text. " shorter " keeps its spaces
        // to show the text is sent untrimmed.
        QTest::newRow("untouched field") << QString();
        QTest::newRow("cleared field") << QStringLiteral("");
        QTest::newRow("typed") << QStringLiteral(" shorter ");
    }
    void rephraseSendsTheInstructionAsTyped()
    {
        QFETCH(QString, typed);
        highlight(1);
        m_model->submitSelection();
        m_model->setCustomPrompt(typed);
        m_model->submitSelection();
        // Two log lines: the toggle, then an execute line whose text is not checked here. The
        // prompt itself is checked through sent instead.
        QCOMPARE(m_log.size(), 2);
        QCOMPARE(m_log.first(), QStringLiteral("toggleFloatingMenuWindow"));
        QCOMPARE(m_executor->sent.size(), 1);
        const Prompt sent = m_executor->sent.first();
        QCOMPARE(sent.kind(), Prompt::Kind::rephrase);
        // Present even when empty: the user went through the field.
        QVERIFY(sent.customPrompt().has_value());
        QCOMPARE(*sent.customPrompt(), typed);
    }

    void secondStepSendsTheEntryChosenFirst()
    {
        highlight(2);
        m_model->submitSelection();
        m_model->setCustomPrompt(QStringLiteral("French"));
        // Back to the full list and the pointer on the typo-fix row.
        m_model->setSearchTerm(QString());
        m_model->setSearchIndex(0);
        m_model->submitSelection();
        QCOMPARE(m_log, QStringList({QStringLiteral("toggleFloatingMenuWindow"), QStringLiteral("execute translate(French)")}));
    }

    void escapeLeavesTheSecondStep()
    {
        highlight(2);
        m_model->submitSelection();
        m_model->setCustomPrompt(QStringLiteral("Ger"));
        // A Down while the field is open, so the check below shows that cancel resets the
        // highlight too.
        m_model->moveSelectionDown();
        // Cancel brings back the full list and clears the term, the typed text, the highlight and
        // the field. The placeholder keeps its last value.
        m_model->cancelCustomPrompt();
        QCOMPARE(m_model->items(), QStringList({kTypo, kRephrase, kTranslate}));
        QCOMPARE(m_model->searchTerm(), QString());
        QCOMPARE(m_model->customPrompt(), QString());
        QCOMPARE(m_model->searchIndex(), -1);
        QCOMPARE(m_model->showCustomPrompt(), false);
        QCOMPARE(m_model->customPromptPlaceholder(), QStringLiteral("Language..."));
        QCOMPARE(m_log, QStringList());
        // The earlier choice is forgotten: the highlighted row counts again.
        highlight(0);
        m_model->submitSelection();
        QCOMPARE(m_log, QStringList({QStringLiteral("toggleFloatingMenuWindow"), QStringLiteral("execute typoFix")}));
    }

    void viewIsToldOfEveryChange()
    {
        // One spy per notify signal, so each count shows how many real changes the view was told
        // of.
        QSignalSpy items(m_model.get(), &FloatingMenuViewModel::itemsChanged);
        QSignalSpy index(m_model.get(), &FloatingMenuViewModel::searchIndexChanged);
        QSignalSpy term(m_model.get(), &FloatingMenuViewModel::searchTermChanged);
        QSignalSpy shown(m_model.get(), &FloatingMenuViewModel::showCustomPromptChanged);
        QSignalSpy placeholder(m_model.get(), &FloatingMenuViewModel::customPromptPlaceholderChanged);
        QSignalSpy custom(m_model.get(), &FloatingMenuViewModel::customPromptChanged);

        m_model->setSearchTerm(QStringLiteral("&"));
        QCOMPARE(items.count(), 1);
        QCOMPARE(term.count(), 1);
        m_model->moveSelectionDown();
        // Up from 0 stays at 0 and emits nothing, so only the two Downs are counted.
        m_model->moveSelectionUp(); // stays: nothing to tell
        m_model->moveSelectionDown();
        QCOMPARE(index.count(), 2);
        // "&" leaves the typo and rephrase labels, so index 1 is rephrase. The submit opens the
        // field and sets its placeholder, and changes the term, the list and the index once each.
        m_model->submitSelection(); // "Rephrase" is the second match of "&"
        QCOMPARE(shown.count(), 1);
        QCOMPARE(placeholder.count(), 1);
        QCOMPARE(term.count(), 2);
        QCOMPARE(items.count(), 2);
        // The third change comes from the submit resetting the index from 1 to -1.
        QCOMPARE(index.count(), 3);
        m_model->setCustomPrompt(QStringLiteral("x"));
        QCOMPARE(custom.count(), 1);
        // Cancel hides the field, restores the list, and clears the typed text and the term, each
        // notifying once. The placeholder's count is not checked after cancel.
        m_model->cancelCustomPrompt();
        QCOMPARE(shown.count(), 2);
        QCOMPARE(items.count(), 3);
        QCOMPARE(custom.count(), 2);
        QCOMPARE(term.count(), 3);
    }
};

// QTEST_MAIN supplies main() and runs each private slot in declaration order, with init() and
// cleanup() around every test.
QTEST_MAIN(TestFloatingMenuViewModel)
#include "tst_floatingmenuviewmodel.moc"
