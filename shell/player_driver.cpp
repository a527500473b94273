// The program driver: start-up order, file choice and opening, the two
// loading phases and the hand-over to the playback loop. Main thread.
#include "shell/player_driver.h"

#include <cerrno>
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
#include "shell/song_messages.h"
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

// Says why the song cannot be played: on stderr, then in the platform's
// failure message (a box on Windows, where a player started from Explorer
// has no console).
void sayFailure(const std::string& message) {
    std::fprintf(stderr, "%s\n", message.c_str());
    platformShowFailure(FAILURE_CAPTION, message.c_str());
}

// The exit status of a refused load.
int refusedStatus(const LoadResult& loaded) {
    switch (loaded.outcome) {
        case LoadOutcome::unreadable:
            return EXIT_UNREADABLE_SONG;
        case LoadOutcome::notMidi:
            return EXIT_NOT_MIDI;
        case LoadOutcome::unsupportedStatus:
            return loaded.statusByte != 0 ? loaded.statusByte : EXIT_DATA_BEFORE_STATUS;
        case LoadOutcome::completed:
            break;
    }
    return 0;
}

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

int openSongToPlay(const std::string& path, SongFile& file) {
    const SongFileStatus status = platformOpenSongFile(path.c_str(), file);
    if (status == SongFileStatus::opened) return 0;
    const int error = errno;
    sayFailure(cannotOpenMessage(path, status, error));
    return EXIT_CANNOT_OPEN;
}

int answerLoad(const std::string& path, const LoadResult& loaded) {
    if (loaded.outcome == LoadOutcome::completed) {
        for (const std::string& line : songDamageWarnings(path, loaded.damage))
            std::fprintf(stderr, "%s\n", line.c_str());
        return 0;
    }
    // Refused. The audio thread goes on drawing the first loading screen
    // (for an unsupported status byte with that byte as its progress); it
    // stays in view for the wait, and behind the message after it.
    const std::string message = refusedSongMessage(path, loaded);
    std::fprintf(stderr, "%s\n", message.c_str());
    waitServingWindow(ABANDONED_LOAD_WAIT_MS);
    platformShowFailure(FAILURE_CAPTION, message.c_str());
    return refusedStatus(loaded);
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
    SongFile file;
    if (const int status = openSongToPlay(path, file); status != 0) endProcess(status);
    shell.fileSize.store(file.size, std::memory_order_relaxed);  // for the loading screen

    // Notes that would take the grid and its samples past the memory budget
    // are refused (silently, here).
    setGridMemoryBudget(frameGrid, defaultGridMemoryBudget(), rate.samplesPerFrame);
    const LoadResult loaded =
        readSong(SongBytes{&file, nullptr, file.size}, rate, LoadSettings{}, frameGrid, song,
                 LoadCounters{&shell.progressCount, &shell.notesProcessed, &shell.fileSize});
    platformCloseSongFile(file);
    if (const int status = answerLoad(path, loaded); status != 0) endProcess(status);

    runSynthesisPhase(rate, 0);  // one worker per core; ends paused at -framesPerSecond
    traceState("paused");
    runPlaybackLoop();
}
