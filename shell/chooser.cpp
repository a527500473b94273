// The rate and language chooser. Main thread only, before the audio device
// thread starts; reads and writes keyHold (the Down/Up counts are the
// playback loop's Left/Right counts), currentStringSet and, on leaving, the
// rate-dependent values of the shell state.
#include "shell/chooser.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "display/frame_buffer.h"
#include "display/number_format.h"
#include "display/string_sets.h"
#include "shell/key_controls.h"
#include "shell/pacing.h"
#include "shell/process_end.h"
#include "shell/shell_state.h"
#include "shell/trace.h"
#include "synth/build_constants.h"

std::vector<int32_t> buildRateChoices() {
    std::vector<int32_t> choices;
    for (int32_t i = 1; i * i <= SAMPLE_RATE; ++i)
        if (SAMPLE_RATE % i == 0) choices.push_back(i);
    // Cofactors of the small divisors, largest small divisor first, so the
    // list stays ascending; a square root would appear twice and is skipped.
    for (size_t k = choices.size(); k-- > 0;) {
        const int32_t cofactor = SAMPLE_RATE / choices[k];
        if (cofactor != choices.back()) choices.push_back(cofactor);
    }
    return choices;
}

int32_t initialRateIndex(const std::vector<int32_t>& rateChoices, int32_t samplesPerFrame) {
    const int32_t limit = SAMPLE_RATE / samplesPerFrame;  // integer division, exact for divisors
    int32_t index = 0;
    for (size_t k = 0; k < rateChoices.size(); ++k)
        if (rateChoices[k] <= limit) index = static_cast<int32_t>(k);
    return index;
}

RateChooser makeRateChooser() {
    RateChooser chooser;
    chooser.rateChoices = buildRateChoices();
    chooser.index = initialRateIndex(chooser.rateChoices, shell.samplesPerFrame);
    return chooser;
}

bool chooserKeys(RateChooser& chooser, const KeyboardState& keys) {
    if (!keys.foreground) return false;
    const int32_t last = static_cast<int32_t>(chooser.rateChoices.size()) - 1;
    if (repeatFires(shell.keyHold.left, isDown(keys, Key::down)) && chooser.index > 0)
        chooser.index -= 1;
    if (repeatFires(shell.keyHold.right, isDown(keys, Key::up)) && chooser.index < last)
        chooser.index += 1;
    applyLanguageKeys(keys);
    return enterDown(keys);
}

void drawRateChooser(int32_t rate) {
    std::fill(frameBuffer.pixels.begin(), frameBuffer.pixels.end(), 0u);
    const StringSet& texts = *currentStringSet;
    WideText lines[2] = {concatenate(formatSigned(rate), texts.fpsSuffix), texts.chooserHint};
    drawTextLines(lines);
}

bool chooserPass(RateChooser& chooser) {
    if (chooserKeys(chooser, platformPollKeyboard())) return true;
    pumpOneEvent();
    {
        std::lock_guard<std::mutex> drawing(shell.drawLock);
        drawRateChooser(chooser.rateChoices[static_cast<size_t>(chooser.index)]);
        presentFrame();
    }
    paceFrame();
    return false;
}

int32_t runChooser(RateChooser& chooser) {
    traceState("chooser");
    // Presses from before the chooser was shown count for nothing.
    platformForgetKeyPresses();
    while (!chooserPass(chooser)) {
    }
    const int32_t rate = chooser.rateChoices[static_cast<size_t>(chooser.index)];
    applyFrameRate(rate);
    chooser.rateChoices.clear();
    chooser.rateChoices.shrink_to_fit();
    return rate;
}
