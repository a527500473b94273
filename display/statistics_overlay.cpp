// The statistics overlay: builds its lines afresh on every call and draws
// them shaded over the grid picture.
//
// Main thread only, or the renderer's drawing threads, each with its own
// buffer. Everything it reads is written on the main thread or fixed once the
// song is loaded; the frame rate and the measured rates arrive as values.
#include "display/statistics_overlay.h"

#include "display/number_format.h"
#include "display/string_sets.h"
#include "midi/song_info.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"

namespace {

// The per-frame values of frame `frame` (64-bit, so that a - framesPerSecond
// cannot overflow), following the rules for frames before and after the song.
struct FrameValues {
    uint64_t notes;     // notes whose first frame is `frame` or earlier
    uint64_t ticks;     // tick in force at the frame's start
    uint32_t tempo;     // microseconds per quarter note; 0 outside the song
    int32_t polyphony;  // bins carrying energy in the frame
};

uint64_t notesUpTo(int64_t frame, uint64_t notesProcessed) {
    const int64_t rowCount = static_cast<int64_t>(frameGrid.rows.size());
    if (frame < 0) return 0;
    if (frame >= rowCount) return notesProcessed;
    return frameGrid.rows[static_cast<size_t>(frame)].noteCount;
}

FrameValues valuesOf(int64_t frame, uint64_t notesProcessed) {
    const int64_t rowCount = static_cast<int64_t>(frameGrid.rows.size());
    FrameValues values{notesUpTo(frame, notesProcessed), 0, 0, 0};
    if (frame < 0) return values;
    if (frame >= rowCount) {
        values.ticks = song.songEndTick;
        return values;
    }
    const GridRow& row = frameGrid.rows[static_cast<size_t>(frame)];
    values.ticks = row.tickPosition;
    values.tempo = row.tempo;
    for (uint32_t k = 0; k < BIN_COUNT; ++k)
        if (row.amplitude[k] != 0.0f) ++values.polyphony;
    return values;
}

}  // namespace

std::vector<WideText> buildStatisticsLines(int32_t a, FrameRate rate, MeasuredRates measured) {
    const StringSet& texts = *currentStringSet;
    const uint64_t notesProcessed = shell.notesProcessed.load(std::memory_order_relaxed);
    const int32_t framesPerSecond = rate.framesPerSecond;
    const uint32_t rowCount = static_cast<uint32_t>(frameGrid.rows.size());  // below 2^31
    const FrameValues now = valuesOf(a, notesProcessed);
    // Notes whose first frame lies in the last second up to and including a;
    // N never decreases with the frame, so the unsigned difference cannot wrap.
    const uint64_t secondAgo =
        notesUpTo(static_cast<int64_t>(a) - framesPerSecond, notesProcessed);
    const uint64_t notesPerSecond = now.notes >= secondAgo ? now.notes - secondAgo : 0;

    std::vector<WideText> lines(shell.paused.load(std::memory_order_relaxed)
                                    ? OVERLAY_MAX_LINES
                                    : OVERLAY_MAX_LINES - 1);
    WideText* line = lines.data();

    *line = texts.notesLabel;
    appendUnsigned64(*line, now.notes);
    append(*line, separatorText);
    appendUnsigned64(*line, notesProcessed);

    *++line = texts.npsLabel;
    appendUnsigned64(*line, notesPerSecond);

    *++line = texts.frameLabel;
    appendSigned(*line, a);
    append(*line, separatorText);
    appendUnsigned(*line, rowCount);

    *++line = texts.audioFpsLabel;
    appendHundredths(*line, measured.audio);
    append(*line, separatorText);
    appendSigned(*line, framesPerSecond);

    *++line = texts.imageFpsLabel;
    appendHundredths(*line, measured.image);
    append(*line, separatorText);
    appendSigned(*line, framesPerSecond);

    *++line = texts.polyphonyLabel;
    appendSigned(*line, now.polyphony);

    *++line = texts.tempoLabel;
    appendSigned(*line, song.division);
    append(*line, separatorText);
    appendUnsigned(*line, now.tempo);

    *++line = texts.ticksLabel;
    appendUnsigned64(*line, now.ticks);
    append(*line, separatorText);
    appendUnsigned64(*line, song.songEndTick);

    *++line = texts.bpmLabel;
    appendBpm(*line, now.tempo);

    *++line = texts.vscaleLabel;
    appendSigned(*line, shell.verticalScale);

    if (lines.size() == OVERLAY_MAX_LINES) *++line = texts.startPrompt;
    return lines;
}

void drawStatisticsOverlay(int32_t a, FrameRate rate, MeasuredRates measured) {
    drawStatisticsOverlay(frameBuffer, a, rate, measured);
}

void drawStatisticsOverlay(FrameBuffer& target, int32_t a, FrameRate rate,
                           MeasuredRates measured) {
    drawTextLinesShaded(target, buildStatisticsLines(a, rate, measured));
}
