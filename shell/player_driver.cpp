// The program driver: start-up order, file choice and opening, the two
// loading phases and the hand-over to the playback loop. Main thread.
#include "shell/player_driver.h"

#include <cstdio>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "midi/song_info.h"
#include "midi/song_loader.h"
#include "platform/platform.h"
#include "platform/song_file.h"
#include "shell/chooser.h"
#include "shell/pacing.h"
#include "shell/playback_loop.h"
#include "shell/process_end.h"
#include "shell/program_state.h"
#include "shell/shell_state.h"
#include "shell/sound_notice.h"
#include "shell/trace.h"
#include "synth/audio_callback.h"
#include "synth/audio_device.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/oscillator_table.h"
#include "synth/synthesizer.h"

namespace {

const FileFilter MIDI_FILTERS[] = {{"MIDI files", "*.mid"}, {"All Files", "*.*"}};

// The frame rate the chooser settled on, as the sound stream's user data:
// written once before the audio device starts, then only read by the
// callback until the process ends.
FrameRate streamRate;

}  // namespace

bool obtainSongPath(int argc, char** argv, std::string& path) {
    if (argc == 2) {
        path = argv[1];
        return true;
    }
    FileDialogRequest request;
    request.filters = MIDI_FILTERS;
    request.filterCount = 2;
    request.defaultExtension = "mid";
    const DialogOutcome outcome = platformFileDialog(request, path);
    if (outcome == DialogOutcome::quit) endProcess(0);
    if (outcome == DialogOutcome::unavailable)
        std::fprintf(stderr,
                     "%s: no file dialog (zenity or kdialog) is available; give the MIDI "
                     "file as the only argument: %s song.mid\n",
                     argc > 0 ? argv[0] : "quilvane", argc > 0 ? argv[0] : "quilvane");
    return outcome == DialogOutcome::chosen;
}

void waitServingWindow(uint32_t milliseconds) {
    const uint64_t frequency = platformCounterFrequency();
    // Counter ticks of the wait: whole seconds and the rest, each rounded
    // down, so that nothing overflows.
    const uint64_t ticks = milliseconds / 1000 * frequency + milliseconds % 1000 * frequency / 1000;
    const uint64_t start = platformCounter();
    while (platformCounter() - start < ticks) {
        pumpOnTick();
        platformSleepMilliseconds(1);
    }
}

int runPlayer(int argc, char** argv) {
    initFrameBuffer();
    // The window, centred with a client area of exactly the frame buffer's
    // size, and its presenting surface. frameBuffer.textTop keeps its initial 16.
    if (!platformCreateWindow(WINDOW_TITLE, FRAME_WIDTH, FRAME_HEIGHT)) return -1;
    initTiming();
    fillPhaseIncrementTable();
    buildIntensityTable();
    resetFrameGrid();

    AudioSpec soundStream;
    soundStream.sampleRate = SAMPLE_RATE;
    soundStream.format = AUDIO_FORMAT_S16;
    soundStream.channels = 1;
    soundStream.callback = audioCallback;

    RateChooser chooser = makeRateChooser();
    runChooser(chooser);  // sets the rate values and releases the choices
    // From here on the rate is handed to whatever needs it.
    const FrameRate rate = shellFrameRate();
    streamRate = rate;
    // samplesPerFrame divides 48000, so it fits the 16-bit field.
    soundStream.samples = static_cast<uint16_t>(rate.samplesPerFrame);
    soundStream.userData = &streamRate;

    traceState("loading");
    installPlayerHooks();  // the rate meter and the loading screens, for the callback
    if (startAudioDevice(soundStream, nullptr) < 0) endProcess(1);
    setAudioPaused(0);
    beginSoundNotices();  // a line now when no device could be opened
    // From here the callback draws the first loading screen at every call.

    std::string path;
    if (!obtainSongPath(argc, argv, path)) endProcess(0);
    // A song that cannot be opened, or is no regular file, ends the player
    // as a cancelled choice does.
    SongFile file;
    if (platformOpenSongFile(path.c_str(), file) != SongFileStatus::opened) endProcess(0);
    shell.fileSize.store(file.size, std::memory_order_relaxed);  // for the loading screen

    // Notes that would take the grid and its samples past the memory budget
    // are refused (silently, here).
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), rate.samplesPerFrame);
    const LoadResult loaded =
        readSong(SongBytes{&file, nullptr, file.size}, rate, LoadSettings{}, frameGrid, song,
                 LoadCounters{&shell.progressCount, &shell.notesProcessed});
    platformCloseSongFile(file);
    if (loaded.outcome == LoadOutcome::unreadable) {
        // The file kept changing or failing under the reading: refused, as a
        // song that cannot be read is.
        std::fprintf(stderr, "%s: the file kept changing or could not be read while it was loaded\n",
                     path.c_str());
        waitServingWindow(ABANDONED_LOAD_WAIT_MS);
        endProcess(EXIT_UNREADABLE_SONG);
    }
    if (loaded.outcome == LoadOutcome::notMidi) {
        // Neither a header chunk nor a track chunk: refused as the other
        // songs that cannot be played, after the same wait.
        std::fprintf(stderr, "%s is not a Standard MIDI File\n", path.c_str());
        waitServingWindow(ABANDONED_LOAD_WAIT_MS);
        endProcess(EXIT_NOT_MIDI);
    }
    if (loaded.outcome == LoadOutcome::unsupportedStatus) {
        // The audio thread goes on drawing the first loading screen, now
        // with the status byte as its progress; it stays in view for the
        // wait.
        waitServingWindow(ABANDONED_LOAD_WAIT_MS);
        endProcess(loaded.statusByte != 0 ? loaded.statusByte : EXIT_DATA_BEFORE_STATUS);
    }

    runSynthesisPhase(rate, 0);  // one worker per core; ends paused at -framesPerSecond
    traceState("paused");
    runPlaybackLoop();
}
