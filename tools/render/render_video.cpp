// Video output of the offline renderer: the song as the player shows and
// plays it, pictures and sound in one file made by ffmpeg.
//
// Runs on the renderer's main thread after the song has been loaded and
// synthesized; the progress bar has its own small thread. Shares the
// program-wide display state (set up by prepareViewState, then drawn into
// frameBuffer picture by picture) and reads frameGrid and songSamples, which
// no longer change.
//
// The sound goes to ffmpeg as a temporary WAV file written by the player's
// own WAV writer (removed afterwards, also on failure); the pictures go as
// raw 32-bit frames through a pipe to ffmpeg's standard input. ffmpeg is
// started with posix_spawnp and an argument vector, never through a shell.
//
// Timing, with k = the frame step (framesPerSecond / video rate, 1 unless
// the song's rate is above 60 or --video-fps asks otherwise):
//   - the song holds rows + 1 blocks of samplesPerFrame samples (the last one
//     is the fade-out of the last row), and block a is what the player sounds
//     while it shows playFrame a;
//   - picture j of the video is drawMainView at playFrame j * k, shown at
//     j * k / framesPerSecond seconds, the instant at which block j * k
//     starts in the sound track, so picture and sound line up by
//     construction;
//   - there are ceil((rows + 1) / k) pictures, from playFrame 0 to the last
//     one not past the fade-out block. With k = 1 both tracks last exactly
//     (rows + 1) / framesPerSecond seconds; with a larger k the picture track
//     may run on by less than one picture period after the sound ends. The
//     sound track is always exactly the WAV export's samples.
//
// While it runs, SIGPIPE is ignored (ffmpeg dying mid-stream shows as a
// failed write and an error, not a silent death), and SIGINT, SIGTERM and
// SIGHUP stop the run: ffmpeg is stopped, the partial video and the temporary
// file are removed.
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "display/frame_buffer.h"
#include "display/main_view.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"
#include "tools/render/progress.h"
#include "tools/render/render_outputs.h"

extern char** environ;

namespace {

constexpr const char* FFMPEG = "ffmpeg";

// The default video rate is the song's own up to this many pictures per
// second; faster songs show every k-th frame.
constexpr int32_t MAX_DEFAULT_VIDEO_RATE = 60;

// ---- Containers and encoders --------------------------------------------------

// What a container (chosen by the output's extension) gets when the user names
// no encoder, and the sound encoder it always gets.
struct ContainerChoice {
    const char* extension;  // lower case, without the dot; "" for any other
    const char* videoCodec;
    const char* audioCodec;
};

// Matroska takes the lossless FLAC, so an ffv1 .mkv is lossless throughout;
// WebM only takes VP8/VP9/AV1 and Vorbis/Opus; everything else gets H.264 with
// AAC, which every player and every sharing site accepts.
constexpr ContainerChoice CONTAINER_CHOICES[] = {
    {"mkv", "libx264", "flac"},
    {"webm", "libvpx-vp9", "libopus"},
    {"", "libx264", "aac"},
};

const ContainerChoice& containerOf(const std::string& extension) {
    for (const ContainerChoice& choice : CONTAINER_CHOICES)
        if (extension == choice.extension) return choice;
    return CONTAINER_CHOICES[std::size(CONTAINER_CHOICES) - 1];
}

// The extension of the last path component, in lower case, without the dot.
std::string extensionOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || dot < nameStart) return "";
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return extension;
}

// Encoder settings per encoder; an encoder not listed gets ffmpeg's defaults.
//   libx264: 4:2:0 so that every player takes it, a low CRF so that the
//     one-pixel strokes of the overlay text and the thin grid columns stay
//     sharp, and the colours converted and tagged as BT.709, as players assume
//     for HD pictures.
//   ffv1: version 3 with slices (coded in parallel) and every picture a key
//     frame, so the lossless file seeks anywhere. ffv1 takes the raw bgr0
//     pixels as they are, so nothing is converted.
//   libvpx-vp9: constant quality instead of its low default bit rate.
struct EncoderSettings {
    const char* codec;
    std::vector<const char*> arguments;
};

const std::vector<EncoderSettings>& encoderSettingsTable() {
    static const std::vector<EncoderSettings> table = {
        {"libx264",
         {"-preset", "medium", "-crf", "16", "-vf",
          "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
          "-color_primaries", "bt709", "-color_trc", "bt709"}},
        {"ffv1", {"-level", "3", "-slices", "16", "-slicecrc", "1", "-g", "1"}},
        {"libvpx-vp9",
         {"-crf", "24", "-b:v", "0", "-row-mt", "1", "-pix_fmt", "yuv420p"}},
    };
    return table;
}

std::vector<const char*> audioArguments(const char* audioCodec) {
    if (std::strcmp(audioCodec, "aac") == 0) return {"-c:a", "aac", "-b:a", "192k"};
    if (std::strcmp(audioCodec, "libopus") == 0) return {"-c:a", "libopus", "-b:a", "160k"};
    return {"-c:a", audioCodec};
}

// ---- The plan of one video ----------------------------------------------------

struct VideoPlan {
    int32_t videoRate = 0;      // pictures per second
    int32_t frameStep = 1;      // song frames per picture
    uint32_t pictureCount = 0;  // pictures in the video
    std::string videoCodec;
    std::string audioCodec;
};

// The largest divisor of `framesPerSecond` that is at most 60 (the song's
// own rate when it is 60 or less).
int32_t defaultVideoRate(int32_t framesPerSecond) {
    for (int32_t rate = std::min(framesPerSecond, MAX_DEFAULT_VIDEO_RATE); rate > 1; --rate)
        if (framesPerSecond % rate == 0) return rate;
    return 1;
}

int32_t videoRateOf(const RenderOptions& options, int32_t framesPerSecond) {
    return options.videoFramesPerSecond > 0 ? options.videoFramesPerSecond
                                            : defaultVideoRate(framesPerSecond);
}

VideoPlan planVideo(const RenderOptions& options) {
    VideoPlan plan;
    plan.videoRate = videoRateOf(options, shell.framesPerSecond);
    plan.frameStep = shell.framesPerSecond / plan.videoRate;  // exact: a divisor
    // Song frames 0 .. rows (rows + 1 blocks of sound); pictures at every k-th
    // of them: ceil((rows + 1) / k), at most 2^31 since rows is below 2^31.
    const uint64_t songFrames = static_cast<uint64_t>(frameGrid.rows.size()) + 1;
    const uint64_t step = static_cast<uint64_t>(plan.frameStep);
    plan.pictureCount = static_cast<uint32_t>((songFrames + step - 1) / step);  // ceiling
    const ContainerChoice& container = containerOf(extensionOf(options.videoPath));
    plan.videoCodec = options.videoCodec.empty() ? container.videoCodec : options.videoCodec;
    plan.audioCodec = container.audioCodec;
    return plan;
}

// ---- Finding and starting ffmpeg --------------------------------------------

// True when `name` is an executable regular file in one of the directories of
// PATH, searched the way posix_spawnp searches (an empty entry is the current
// directory; no PATH means the system's default path).
bool isOnPath(const char* name) {
    std::string path;
    if (const char* value = std::getenv("PATH")) {
        path = value;
    } else {
        const size_t length = confstr(_CS_PATH, nullptr, 0);
        path.resize(length);
        if (length > 0) confstr(_CS_PATH, path.data(), length);
        path.resize(std::strlen(path.c_str()));
    }
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string directory = end == start ? "." : path.substr(start, end - start);
        const std::string candidate = directory + "/" + name;
        struct stat info;
        if (stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

// The argument vector of one ffmpeg run: raw frames on standard input, the
// WAV file, then the encoders and the output. The output goes through the
// file: protocol, so any name the user gives is a file name, also one that
// starts with '-' or holds a ':'.
std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const std::string& wavPath,
                                         const std::string& outputPath) {
    // The buffer's pixels are 0x00RRGGBB words: bytes B, G, R, 0 in memory on
    // a little-endian machine, 0, R, G, B on a big-endian one.
    const char* pixelFormat = std::endian::native == std::endian::little ? "bgr0" : "0rgb";
    const std::string size = std::to_string(FRAME_WIDTH) + "x" + std::to_string(FRAME_HEIGHT);
    std::vector<std::string> arguments = {
        FFMPEG, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", pixelFormat, "-video_size", size,
        "-framerate", std::to_string(plan.videoRate), "-i", "pipe:0",
        "-f", "wav", "-i", "file:" + wavPath,
        "-map", "0:v:0", "-map", "1:a:0", "-c:v", plan.videoCodec};
    for (const EncoderSettings& settings : encoderSettingsTable())
        if (plan.videoCodec == settings.codec)
            arguments.insert(arguments.end(), settings.arguments.begin(),
                             settings.arguments.end());
    for (const char* argument : audioArguments(plan.audioCodec.c_str()))
        arguments.push_back(argument);
    const std::string extension = extensionOf(outputPath);
    if (extension == "mp4" || extension == "mov" || extension == "m4v") {
        // The index at the front, so that the file plays while it downloads.
        arguments.push_back("-movflags");
        arguments.push_back("+faststart");
    }
    arguments.push_back("file:" + outputPath);
    return arguments;
}

struct FfmpegRun {
    pid_t pid = -1;
    int frameFd = -1;  // write end of the pipe to ffmpeg's standard input
};

// Starts ffmpeg with its standard input on a new pipe and its standard output
// on /dev/null. Returns 0 or an errno value.
int startFfmpeg(const std::vector<std::string>& arguments, FfmpegRun& run) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int pipeFds[2];
    // Both ends close on exec: ffmpeg gets the read end only as its fd 0
    // (dup2 clears the flag there) and never holds the write end, so it sees
    // the end of the stream when the renderer closes it.
    if (pipe2(pipeFds, O_CLOEXEC) != 0) return errno;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);

    // The renderer ignores SIGPIPE and catches the stop signals while the
    // video runs; ffmpeg starts with every signal at its default action and
    // none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (const int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP}) sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    const int result = posix_spawnp(&run.pid, FFMPEG, &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(pipeFds[0]);
    if (result != 0) {
        close(pipeFds[1]);
        run.pid = -1;
        return result;
    }
    run.frameFd = pipeFds[1];
#ifdef F_SETPIPE_SZ
    // A picture is about 3 MB. With a 1 MiB pipe (the usual limit for an
    // unprivileged process) it passes in a few large copies instead of dozens
    // of 64 KiB ones, which more than halves the time spent in the pipe. A
    // refusal only costs speed.
    fcntl(run.frameFd, F_SETPIPE_SZ, 1 << 20);
#endif
    return 0;
}

// Waits for ffmpeg to end; the wait status, or -1 when it cannot be had.
int waitForFfmpeg(FfmpegRun& run) {
    int status = 0;
    pid_t ended;
    do {
        ended = waitpid(run.pid, &status, 0);
    } while (ended < 0 && errno == EINTR);
    run.pid = -1;
    return ended < 0 ? -1 : status;
}

// ---- Signals ------------------------------------------------------------------

// The stop signal taken while the video runs, 0 while none was.
std::atomic<int> stopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "set from a signal handler");

extern "C" void takeStopSignal(int signal) { stopSignal.store(signal, std::memory_order_relaxed); }

struct SavedSignals {
    struct sigaction pipe, interrupt, terminate, hangUp;
};

// SIGPIPE ignored; SIGINT, SIGTERM, SIGHUP recorded, without SA_RESTART so a
// blocked write to ffmpeg returns at once.
void takeOverSignals(SavedSignals& saved) {
    stopSignal.store(0, std::memory_order_relaxed);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &saved.pipe);
    struct sigaction record {};
    record.sa_handler = takeStopSignal;
    sigemptyset(&record.sa_mask);
    sigaction(SIGINT, &record, &saved.interrupt);
    sigaction(SIGTERM, &record, &saved.terminate);
    sigaction(SIGHUP, &record, &saved.hangUp);
}

void restoreSignals(const SavedSignals& saved) {
    sigaction(SIGPIPE, &saved.pipe, nullptr);
    sigaction(SIGINT, &saved.interrupt, nullptr);
    sigaction(SIGTERM, &saved.terminate, nullptr);
    sigaction(SIGHUP, &saved.hangUp, nullptr);
}

// ---- Streaming ----------------------------------------------------------------

enum class StreamResult : uint8_t { written, stoppedReading, interrupted, failed };

// Writes all `byteCount` bytes to the pipe, resuming after partial writes.
StreamResult writeAll(int fd, const uint8_t* bytes, size_t byteCount) {
    while (byteCount > 0) {
        if (stopSignal.load(std::memory_order_relaxed) != 0) return StreamResult::interrupted;
        const ssize_t written = write(fd, bytes, byteCount);
        if (written < 0) {
            if (errno == EINTR) continue;
            return errno == EPIPE ? StreamResult::stoppedReading : StreamResult::failed;
        }
        bytes += written;
        byteCount -= static_cast<size_t>(written);
    }
    return StreamResult::written;
}

// Draws every picture of the plan and writes it to ffmpeg; counts the
// pictures written in `picturesWritten`.
StreamResult streamPictures(const VideoPlan& plan, int fd,
                            std::atomic<uint64_t>& picturesWritten) {
    const size_t pictureBytes = frameBuffer.pixels.size() * sizeof(uint32_t);
    for (uint32_t j = 0; j < plan.pictureCount; ++j) {
        // j * k <= rows < 2^31, so the frame index fits its 32 bits.
        const int32_t frame = static_cast<int32_t>(static_cast<int64_t>(j) * plan.frameStep);
        drawMainView(frame, STEPS_PER_OCTAVE);
        const StreamResult result = writeAll(
            fd, reinterpret_cast<const uint8_t*>(frameBuffer.pixels.data()), pictureBytes);
        if (result != StreamResult::written) return result;
        picturesWritten.store(j + 1u, std::memory_order_relaxed);
    }
    return StreamResult::written;
}

// ---- Files --------------------------------------------------------------------

// Creates an empty private file for the sound track in $TMPDIR (or /tmp);
// false with errno set when it cannot.
bool createTemporaryWav(std::string& path) {
    const char* directory = std::getenv("TMPDIR");
    if (directory == nullptr || *directory == 0) directory = "/tmp";
    std::string name = std::string(directory) + "/quilvane-video-XXXXXX.wav";
    const int fd = mkstemps(name.data(), 4);  // the 4 characters of ".wav" stay
    if (fd < 0) return false;
    close(fd);
    path = name;
    return true;
}

// Writes the song's samples to the temporary file; 0, or an exit status after
// a message (the writer leaves no partial file).
int writeSoundTrack(const std::string& path, const std::string& videoPath) {
    switch (writeWavFile(path.c_str(), songSamples)) {
        case WavWriteResult::ok:
            return 0;
        case WavWriteResult::cannotCreate:
        case WavWriteResult::writeFailed:
            std::fprintf(stderr, "%s: cannot write the temporary sound track %s: %s\n",
                         videoPath.c_str(), path.c_str(), std::strerror(errno));
            return 1;
        case WavWriteResult::tooLong:
            std::fprintf(stderr,
                         "%s: the song is too long for a sound track: %llu samples, at most "
                         "%llu fit\n",
                         videoPath.c_str(), static_cast<unsigned long long>(songSamples.size()),
                         static_cast<unsigned long long>(WAV_MAX_SAMPLES));
            return 2;
    }
    return 1;
}

// What was at the output path before ffmpeg ran, so that a failed run removes
// only what it wrote and never a file it did not touch.
struct OutputBefore {
    bool existed = false;
    struct stat info {};
};

OutputBefore lookAtOutput(const std::string& path) {
    OutputBefore before;
    before.existed = stat(path.c_str(), &before.info) == 0;
    return before;
}

void removeFailedVideo(const std::string& path, const OutputBefore& before) {
    struct stat now;
    if (stat(path.c_str(), &now) != 0) return;
    const bool untouched = before.existed && now.st_dev == before.info.st_dev &&
                           now.st_ino == before.info.st_ino &&
                           now.st_size == before.info.st_size &&
                           now.st_mtim.tv_sec == before.info.st_mtim.tv_sec &&
                           now.st_mtim.tv_nsec == before.info.st_mtim.tv_nsec;
    if (!untouched) removePartialFile(path);
}

// ---- The run ------------------------------------------------------------------

// Streams the pictures to a started ffmpeg and waits for it. 0, or 1 after a
// message.
int runFfmpeg(const VideoPlan& plan, const std::string& path, FfmpegRun& run, bool quiet) {
    std::atomic<uint64_t> picturesWritten{0};
    ProgressBar bar;
    bar.label = "video";
    bar.done = &picturesWritten;
    bar.total = plan.pictureCount;
    bar.unit = "pictures";
    startProgress(bar, !quiet);
    const StreamResult streamed = streamPictures(plan, run.frameFd, picturesWritten);
    const int streamErrno = errno;
    stopProgress(bar);

    // After a failure of ours ffmpeg must not finish a shortened video as if
    // it were complete: stop it before it sees the end of the stream.
    if (streamed != StreamResult::written && streamed != StreamResult::stoppedReading)
        kill(run.pid, SIGTERM);
    close(run.frameFd);
    run.frameFd = -1;
    const int status = waitForFfmpeg(run);

    const char* name = path.c_str();
    const unsigned long long written = picturesWritten.load();
    switch (streamed) {
        case StreamResult::written:
            break;
        case StreamResult::interrupted:
            std::fprintf(stderr, "%s: interrupted by signal %d after %llu of %u pictures\n",
                         name, stopSignal.load(), written, plan.pictureCount);
            return 1;
        case StreamResult::failed:
            std::fprintf(stderr, "%s: writing the pictures to ffmpeg failed: %s\n", name,
                         std::strerror(streamErrno));
            return 1;
        case StreamResult::stoppedReading:
            std::fprintf(stderr, "%s: ffmpeg stopped reading after %llu of %u pictures\n", name,
                         written, plan.pictureCount);
            break;  // its status below says why
    }
    if (status == -1) {
        std::fprintf(stderr, "%s: lost track of ffmpeg\n", name);
        return 1;
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: ffmpeg was ended by signal %d\n", name, WTERMSIG(status));
        return 1;
    }
    if (WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: ffmpeg failed with exit status %d\n", name,
                     WEXITSTATUS(status));
        return 1;
    }
    // ffmpeg ended well but did not take every picture.
    return streamed == StreamResult::written ? 0 : 1;
}

}  // namespace

int checkVideoOptions(const RenderOptions& options) {
    const int32_t rate = videoRateOf(options, options.framesPerSecond);
    if (options.framesPerSecond % rate != 0) {
        std::fprintf(stderr, "--video-fps %d: must divide the song's frame rate %d (--fps)\n",
                     rate, options.framesPerSecond);
        return 2;
    }
    if (!isOnPath(FFMPEG)) {
        std::fprintf(stderr,
                     "%s: ffmpeg was not found on PATH; the video output needs it "
                     "(Debian package ffmpeg)\n",
                     options.videoPath.c_str());
        return 1;
    }
    return 0;
}

int renderWriteVideo(const RenderOptions& options) {
    if (int status = prepareViewState(options, false); status != 0) return status;
    const VideoPlan plan = planVideo(options);
    if (plan.frameStep > 1 && !options.quiet)
        std::fprintf(stderr, "video: %d pictures per second, one for every %d frames of the song\n",
                     plan.videoRate, plan.frameStep);

    // From here on a stop signal is only recorded, so that the temporary file
    // is removed whenever the run ends.
    SavedSignals saved;
    takeOverSignals(saved);
    const std::string& path = options.videoPath;
    std::string wavPath;
    if (!createTemporaryWav(wavPath)) {
        std::fprintf(stderr, "%s: cannot create a temporary file for the sound track: %s\n",
                     path.c_str(), std::strerror(errno));
        restoreSignals(saved);
        return 1;
    }
    int status = writeSoundTrack(wavPath, path);
    if (status == 0 && stopSignal.load() != 0) {
        std::fprintf(stderr, "%s: interrupted by signal %d\n", path.c_str(), stopSignal.load());
        status = 1;
    }
    if (status == 0) {
        const OutputBefore before = lookAtOutput(path);
        FfmpegRun run;
        if (const int error = startFfmpeg(ffmpegArguments(plan, wavPath, path), run); error != 0) {
            std::fprintf(stderr, "%s: cannot start ffmpeg: %s\n", path.c_str(),
                         std::strerror(error));
            status = 1;
        } else {
            status = runFfmpeg(plan, path, run, options.quiet);
        }
        if (status != 0) removeFailedVideo(path, before);
    }
    std::remove(wavPath.c_str());
    restoreSignals(saved);
    return status;
}
