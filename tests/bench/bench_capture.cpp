// The capture's cost, mousepad's handling of the copy included (the waits
// end when it has taken the clipboard): a 10,000-character selection in
// mousepad, and the last-sentence path of this program's own field. Run
// inside a desktop session.
#include "../desktop/desktopsession.h"

#include <accessibilityhandler.h>
#include <clipboardaccessor.h>
#include <keyboardeventsimulator.h>
#include <resolver.h>
#include <textextractor.h>
#include <textsegments.h>

#include <QElapsedTimer>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    Resolver::main().setRegistrationRoutine(desktop::registerCaptureServices);

    QString text;
    while (text.size() < 10000)
        text += QStringLiteral("Caf\u00e9 \U0001F600 ein Satz. ");
    text.truncate(10000);

    desktop::Mousepad editor;
    if (!editor.open(text, 1, 0)) {
        std::fprintf(stderr, "mousepad did not open\n");
        return 1;
    }
    desktop::xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});

    std::vector<double> own;
    for (int i = 0; i < 7; ++i) {
        auto extractor = Resolver::main().resolve<TextExtraction>();
        QElapsedTimer clock;
        clock.start();
        const auto captured = extractor->extractSelectedText();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        if (!captured || captured->size() != text.size()) {
            std::fprintf(stderr, "capture %d did not return the selection\n", i);
            return 1;
        }
        own.push_back(ms);
    }
    std::printf("capture of a 10,000-character selection in mousepad, its copy included: %.2f ms "
                "(median of %zu; target < 10 ms)\n",
                median(own), own.size());

    // The splitting and range work alone, which the own-field path adds.
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    while (clock.elapsed() < 300) {
        const QStringList sentences = splitIntoSentences(text);
        (void)TextSegments::firstOccurrence(text, sentences.last());
        ++rounds;
    }
    std::printf("sentence split and range of 10,000 characters: %.2f ms per capture\n",
                double(clock.elapsed()) / rounds);
    return 0;
}
