#pragma once

// The prompt stream as a recorder, for tests of what sends prompts.
// Header-only: include it only from tests that link the core library.

#include <prompt.h>
#include <promptexecutor.h>
#include <streams.h>

#include <QList>
#include <QString>
#include <QStringList>

// A prompt as one line of text, for logs that tests compare.
inline QString describe(const Prompt &prompt)
{
    switch (prompt.kind()) {
    case Prompt::Kind::typoFix:
        return QStringLiteral("typoFix");
    case Prompt::Kind::translate:
        return QStringLiteral("translate(%1)").arg(prompt.language());
    case Prompt::Kind::rephrase:
        return prompt.customPrompt() ? QStringLiteral("rephrase(\"%1\")").arg(*prompt.customPrompt())
                                     : QStringLiteral("rephrase(absent)");
    }
    return {};
}

// Each prompt sent is kept, and described in `log`, so that its order
// against other recorders writing there shows.
struct RecordingExecution : PromptExecution
{
    explicit RecordingExecution(QStringList *sink) : log(sink) {}
    streams::AnyPublisher<Prompt> promptPublisher() override { return subject.eraseToAnyPublisher(); }
    void execute(const Prompt &prompt) override
    {
        *log << QStringLiteral("execute ") + describe(prompt);
        sent << prompt;
    }
    QStringList *log;
    QList<Prompt> sent;
    streams::PassthroughSubject<Prompt> subject;
};
