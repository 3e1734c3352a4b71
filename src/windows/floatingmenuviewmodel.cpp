/*
 * Backs the floating menu: a fixed list of three prompts is filtered by the search term into the
 * labels the view shows, and arrow keys move a selected row through them. Submitting an entry that
 * takes input first opens a custom field; submitting again closes the menu through the router and
 * hands the prompt to the executor. Every refilter goes through setItems, which sets the row back
 * to -1.
 */
#include "floatingmenuviewmodel.h"

#include <approuting.h>
#include <promptexecutor.h>

FloatingMenuViewModel::FloatingMenuViewModel(QObject *parent)
    : QObject(parent),
      m_prompts{
          {QStringLiteral("Fix typo & poor grammar"), Prompt::typoFix(), false},
          {QStringLiteral("Rephrase & improve writing"), Prompt::rephrase(), true},
          {QStringLiteral("Translate to: ..."), Prompt::translate(QString()), true},
      }
{
    // Starts unfiltered, as updateFilter does for an empty term, and with no row selected.
    m_filteredPrompts = m_prompts;
    QStringList labels;
    for (const Entry &entry : m_filteredPrompts)
        labels << entry.label;
    setItems(labels);
}

void FloatingMenuViewModel::setSearchTerm(const QString &term)
{
    if (m_searchTerm != term) {
        m_searchTerm = term;
        Q_EMIT searchTermChanged();
    }
    // Refilters even when the term is unchanged, so the row is cleared in either case.
    updateFilter();
}

void FloatingMenuViewModel::setSearchIndex(int index)
{
    if (m_searchIndex == index)
        return;
    m_searchIndex = index;
    Q_EMIT searchIndexChanged();
}

void FloatingMenuViewModel::setCustomPrompt(const QString &text)
{
    if (m_customPrompt == text)
        return;
    m_customPrompt = text;
    Q_EMIT customPromptChanged();
}

void FloatingMenuViewModel::setItems(const QStringList &items)
{
    if (m_items != items) {
        m_items = items;
        Q_EMIT itemsChanged();
    }
    // A row number means nothing in another list.
    setSearchIndex(-1);
}

void FloatingMenuViewModel::setShowCustomPrompt(bool show)
{
    if (m_showCustomPrompt == show)
        return;
    m_showCustomPrompt = show;
    Q_EMIT showCustomPromptChanged();
}

void FloatingMenuViewModel::setCustomPromptPlaceholder(const QString &placeholder)
{
    if (m_customPromptPlaceholder == placeholder)
        return;
    m_customPromptPlaceholder = placeholder;
    Q_EMIT customPromptPlaceholderChanged();
}

void FloatingMenuViewModel::updateFilter()
{
    if (m_searchTerm.isEmpty()) {
        m_filteredPrompts = m_prompts;
    } else {
        // Plain lower-case containment: no locale, no trimming.
        const QString needle = m_searchTerm.toLower();
        m_filteredPrompts.clear();
        for (const Entry &entry : m_prompts) {
            if (entry.label.toLower().contains(needle))
                m_filteredPrompts << entry;
        }
    }
    QStringList labels;
    for (const Entry &entry : m_filteredPrompts)
        labels << entry.label;
    setItems(labels);
}

void FloatingMenuViewModel::moveSelectionDown()
{
    // From -1 with three items the first press selects row 0, and row 2 is the last. With an empty
    // list, size() - 1 is -1, so nothing moves.
    if (m_searchIndex >= m_items.size() - 1)
        return;
    setSearchIndex(m_searchIndex + 1);
}

void FloatingMenuViewModel::moveSelectionUp()
{
    // Stops at row 0: moving up never goes back to -1.
    if (m_searchIndex < 1)
        return;
    setSearchIndex(m_searchIndex - 1);
}

void FloatingMenuViewModel::submitSelection()
{
    // An entry chosen before the custom field opened stays chosen. Opening the field refilters the
    // list to that entry's label and resets the row to -1, so the row can't be read again.
    if (!m_selectedPrompt) {
        if (m_searchIndex < 0 || m_searchIndex >= m_filteredPrompts.size())
            return;
        m_selectedPrompt = m_filteredPrompts.at(m_searchIndex);
    }
    // A copy: the assignments below may refilter the lists.
    const Entry entry = *m_selectedPrompt;

    // The first submit of an entry that takes input only opens the field, narrows the list to that
    // entry and sets a hint; the next submit sends.
    if (entry.allowsCustomInput && !m_showCustomPrompt) {
        setShowCustomPrompt(true);
        setSearchTerm(entry.label);
        switch (entry.prompt.kind()) {
        case Prompt::Kind::rephrase:
            setCustomPromptPlaceholder(QStringLiteral("Additional prompt..."));
            break;
        case Prompt::Kind::translate:
            setCustomPromptPlaceholder(QStringLiteral("Language..."));
            break;
        case Prompt::Kind::typoFix:
            break;
        }
        return;
    }

    switch (entry.prompt.kind()) {
    case Prompt::Kind::typoFix:
        send(entry.prompt);
        break;
    case Prompt::Kind::translate:
        // Without a language there is nothing to translate into; the field stays open.
        if (m_customPrompt.isEmpty())
            return;
        send(Prompt::translate(m_customPrompt));
        break;
    case Prompt::Kind::rephrase:
        // An empty field still counts as an instruction the user gave.
        send(Prompt::rephrase(m_customPrompt.isNull() ? QStringLiteral("") : m_customPrompt));
        break;
    }
}

// Forgets the chosen entry, so the next submit reads the row again; the empty term brings back all
// three labels.
void FloatingMenuViewModel::cancelCustomPrompt()
{
    m_selectedPrompt.reset();
    setSearchTerm(QString());
    setCustomPrompt(QString());
    setShowCustomPrompt(!m_showCustomPrompt);
}

void FloatingMenuViewModel::closeMenu()
{
    appRouter->toggleFloatingMenuWindow();
}

// The menu is toggled closed first, then the prompt is handed to the executor.
void FloatingMenuViewModel::send(const Prompt &prompt)
{
    appRouter->toggleFloatingMenuWindow();
    promptExecutor->execute(prompt);
}
