#include "promptexecutor.h"

#include "hotkeylistener.h"
#include "textextractor.h"

#include <platform.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTimer>

#include <analyticscollecting.h>

namespace {

// The menu's prompt goes on once the menu window is gone and the window it
// was opened over has the focus again: the capture's keys must reach that
// window. Where that cannot be seen (no X11, or the focus stays with us),
// the fixed delay is the longest it waits.
void deliverOnceMenuIsGone(const Prompt &prompt, QDeadlineTimer deadline, std::shared_ptr<bool> alive,
                           std::function<void(const Prompt &)> down)
{
    QTimer::singleShot(5, Qt::PreciseTimer, QCoreApplication::instance(), [=] {
        if (!*alive)
            return;
        if (deadline.hasExpired() || (platform::activeWindow() && !TextExtractor::ownApplicationIsInFront()))
            down(prompt);
        else
            deliverOnceMenuIsGone(prompt, deadline, alive, down);
    });
}

} // namespace

streams::AnyPublisher<Prompt> PromptExecutor::promptPublisher()
{
    auto tracker = analytics.get();
    auto menu = promptSubject.eraseToAnyPublisher()
                    .handleEvents([tracker](const Prompt &prompt) {
                        tracker->track(QStringLiteral("promptSelected"), promptSelectedProperties(prompt));
                    });
    menu = streams::AnyPublisher<Prompt>([upstream = menu](std::function<void(const Prompt &)> down) {
        auto alive = std::make_shared<bool>(true);
        auto inner = std::make_shared<streams::AnyCancellable>(upstream.sink([alive, down](const Prompt &prompt) {
            deliverOnceMenuIsGone(prompt, QDeadlineTimer(kMenuPromptDelay), alive, down);
        }));
        return streams::AnyCancellable([alive, inner] {
            *alive = false;
            inner->cancel();
        });
    });
    auto shortcuts = hotkeyListener->hotkeyPublisher().compactMap([](TriggeredKeyboardShortcut shortcut) {
        switch (shortcut) {
        case TriggeredKeyboardShortcut::typoFix:
            return std::optional<Prompt>(Prompt::typoFix());
        case TriggeredKeyboardShortcut::rephrase:
            return std::optional<Prompt>(Prompt::rephrase());
        case TriggeredKeyboardShortcut::floatingMenu:
            break; // not a prompt: the menu opens instead
        }
        return std::optional<Prompt>();
    });
    return streams::merge(menu, shortcuts);
}

void PromptExecutor::execute(const Prompt &prompt)
{
    promptSubject.send(prompt);
}

QMap<QString, QString> PromptExecutor::promptSelectedProperties(const Prompt &prompt)
{
    switch (prompt.kind()) {
    case Prompt::Kind::rephrase:
        return {{QStringLiteral("prompt"), QStringLiteral("rephrase")},
                {QStringLiteral("customPrompt"), prompt.customPrompt().value_or(QString())}};
    case Prompt::Kind::translate:
        return {{QStringLiteral("prompt"), QStringLiteral("translate")},
                {QStringLiteral("language"), prompt.language()}};
    case Prompt::Kind::typoFix:
        break;
    }
    return {{QStringLiteral("prompt"), QStringLiteral("typoFix")}};
}
