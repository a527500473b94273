// Video output of the offline renderer: the song as the player shows and
// plays it, pictures and sound in one file made by ffmpeg (the plan and the
// ffmpeg command: video_plan.h, video_encoders.h).
//
// Runs on the renderer's main thread after the song has been loaded and
// synthesized; the progress bar has its own small thread, and up to
// MAX_DRAWING_THREADS threads draw the pictures, each into frame buffers of
// its own, while the main thread hands them to ffmpeg in order. Reads the
// program-wide display state (set up by prepareViewState), frameGrid and
// songSamples, none of which change while the video is made.
//
// The sound goes to ffmpeg as a temporary WAV file written by the player's
// own WAV writer (removed afterwards, also on failure); the pictures go as
// raw 24-bit frames at the player's size to ffmpeg's standard input, lent
// rather than copied where the system can (a buffer is drawn into again
// only once ffmpeg has read it), and ffmpeg's own filters make them into the
// --video-size picture (video_encoders.h). ffmpeg is started as a child process
// with an argument vector, never through a shell (platform/child_process.h).
// While the video runs, stop requests are held (platform/stop_requests.h):
// SIGINT, SIGTERM or SIGHUP stops ffmpeg and removes the partial video and
// the temporary file; ffmpeg dying mid-stream shows as a failed write and an
// error, not a silent death.
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/frame_buffer.h"
#include "display/main_view.h"
#include "platform/child_process.h"
#include "platform/file_stamp.h"
#include "platform/stop_requests.h"
#include "platform/temp_file.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"
#include "tools/render/progress.h"
#include "tools/render/render_outputs.h"
#include "tools/render/render_shared.h"
#include "tools/render/video_encoders.h"
#include "tools/render/video_plan.h"

namespace {

// ---- Streaming ----------------------------------------------------------------

enum class StreamResult : uint8_t { written, stoppedReading, interrupted, failed };

// Lends all `byteCount` bytes to ffmpeg, resuming after partial writes; they
// stay in use until ffmpeg has read them (waitUntilRead).
StreamResult lendAll(ChildProcess& ffmpeg, const uint8_t* bytes, size_t byteCount) {
    while (byteCount > 0) {
        if (platformStopRequest() != 0) return StreamResult::interrupted;
        size_t written = 0;
        switch (platformLendToChild(ffmpeg, bytes, byteCount, written)) {
            case PipeWrite::wrote:
                break;
            case PipeWrite::interrupted:
                continue;  // a stop request shows at the top
            case PipeWrite::readerGone:
                return StreamResult::stoppedReading;
            case PipeWrite::failed:
                return StreamResult::failed;
        }
        bytes += written;
        byteCount -= written;
    }
    return StreamResult::written;
}

// Waits until ffmpeg has read the first `pictures` pictures of `pictureBytes`
// bytes each, so that their buffers may be drawn into again. False when a
// stop request came first.
bool waitUntilRead(ChildProcess& ffmpeg, uint64_t pictures, size_t pictureBytes) {
    const uint64_t bytes = pictures * pictureBytes;  // under 2^32 pictures of under 2^28 bytes
    return platformChildHasRead(ffmpeg, bytes) >= bytes;
}

// ---- Drawing ------------------------------------------------------------------

// The pictures are drawn on up to this many threads while the main thread
// hands them to ffmpeg: each picture depends only on the grid and its frame.
// A few threads draw them as fast as they can be handed over; more would
// only take cores from the encoder.
constexpr int32_t MAX_DRAWING_THREADS = 4;

// Pictures drawn ahead per drawing thread, waiting to be written.
constexpr uint32_t SLOTS_PER_DRAWING_THREAD = 2;

int32_t drawingThreadCount(int32_t requested) {
    const int32_t threads = synthesisWorkerCount(requested);  // one per core when 0
    return threads < MAX_DRAWING_THREADS ? threads : MAX_DRAWING_THREADS;
}

// Draws picture j of a song played at `rate` into `picture` (a frame buffer
// of the drawing thread's own, so that it stays in the processor's caches)
// and writes it into `bytes` as ffmpeg takes it (handOverPixels).
void drawPicture(FrameRate rate, const VideoPlan& plan, uint32_t j, FrameBuffer& picture,
                 std::vector<uint8_t>& bytes) {
    drawMainView(picture, pictureFrame(plan, j), STEPS_PER_OCTAVE, rate);
    handOverPixels(picture.pixels.data(), picture.pixels.size(), bytes.data());
}

// Picture j is drawn into slot j mod (number of slots) once ffmpeg has read
// picture j - slots from it, and lent to ffmpeg once drawn. The drawing
// threads and the writer meet under `lock`; a slot's pixels belong to its
// drawer between the two.
struct PictureRing {
    std::vector<std::vector<uint8_t>> slots;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<uint32_t> drawn;  // per slot: its picture + 1, 0 before the first; guarded
    uint32_t read = 0;            // pictures ffmpeg has read; guarded
    bool abandoned = false;       // the writer is done, no more is drawn; guarded
};

// One drawing thread: pictures first, first + step, ... until the end or
// until the writer gives up.
void drawPictures(FrameRate rate, const VideoPlan& plan, PictureRing& ring, uint32_t first,
                  uint32_t step) {
    const uint32_t slotCount = static_cast<uint32_t>(ring.slots.size());
    FrameBuffer picture = frameBuffer;  // sized, with the same text top
    for (uint32_t j = first; j < plan.pictureCount; j += step) {
        const uint32_t slot = j % slotCount;
        {
            std::unique_lock<std::mutex> guard(ring.lock);
            // At most 2^31 pictures: the sum cannot wrap.
            ring.changed.wait(guard, [&] { return ring.abandoned || j < ring.read + slotCount; });
            if (ring.abandoned) return;
        }
        drawPicture(rate, plan, j, picture, ring.slots[slot]);
        {
            std::lock_guard<std::mutex> guard(ring.lock);
            ring.drawn[slot] = j + 1;
        }
        ring.changed.notify_all();
    }
}

// Records that ffmpeg has read `pictures` pictures and wakes the drawers
// when that frees a slot.
void markRead(PictureRing& ring, uint64_t pictures) {
    {
        std::lock_guard<std::mutex> guard(ring.lock);
        if (pictures <= ring.read) return;
        ring.read = static_cast<uint32_t>(pictures);  // at most the picture count
    }
    ring.changed.notify_all();
}

// Draws every picture of the plan of a song played at `rate` at the
// player's size and lends it to ffmpeg (which makes the video's picture of
// it), on `threads` drawing
// threads, or on this one alone when that is 1; counts the pictures handed
// over in `picturesWritten`. Returns once ffmpeg has read them all, or has
// stopped reading, or the stream has failed.
StreamResult streamPictures(FrameRate rate, const VideoPlan& plan, ChildProcess& ffmpeg,
                            int32_t threads, std::atomic<uint64_t>& picturesWritten) {
    const size_t pictureBytes = frameBuffer.pixels.size() * HANDED_OVER_BYTES_PER_PIXEL;
    if (threads <= 1) {
        // Two buffers in turn: one is drawn into while ffmpeg reads the other.
        std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(pictureBytes),
                                           std::vector<uint8_t>(pictureBytes)};
        for (uint32_t j = 0; j < plan.pictureCount; ++j) {
            std::vector<uint8_t>& bytes = buffers[j % 2];
            if (j >= 2 && !waitUntilRead(ffmpeg, j - 1, pictureBytes))
                return StreamResult::interrupted;
            drawPicture(rate, plan, j, frameBuffer, bytes);
            const StreamResult result = lendAll(ffmpeg, bytes.data(), bytes.size());
            if (result != StreamResult::written) return result;
            picturesWritten.store(j + 1u, std::memory_order_relaxed);
        }
        return waitUntilRead(ffmpeg, plan.pictureCount, pictureBytes) ? StreamResult::written
                                                                      : StreamResult::interrupted;
    }

    PictureRing ring;
    const uint32_t step = static_cast<uint32_t>(threads);
    const uint32_t slotCount = step * SLOTS_PER_DRAWING_THREAD;
    ring.slots.assign(slotCount, std::vector<uint8_t>(pictureBytes));
    ring.drawn.assign(slotCount, 0);
    std::vector<std::thread> drawers;
    drawers.reserve(step);
    for (uint32_t t = 0; t < step; ++t)
        drawers.emplace_back(
            [rate, &plan, &ring, t, step] { drawPictures(rate, plan, ring, t, step); });

    StreamResult result = StreamResult::written;
    for (uint32_t j = 0; j < plan.pictureCount && result == StreamResult::written; ++j) {
        const uint32_t slot = j % slotCount;
        // Picture j needs picture j - slots read from its slot. ffmpeg has
        // usually read it long before (the pipe holds less than a picture).
        if (j >= slotCount) {
            if (waitUntilRead(ffmpeg, j - slotCount + 1, pictureBytes))
                markRead(ring, j - slotCount + 1);
            else
                result = StreamResult::interrupted;
        }
        if (result == StreamResult::written) {
            std::unique_lock<std::mutex> guard(ring.lock);
            ring.changed.wait(guard, [&] { return ring.drawn[slot] == j + 1; });
        }
        if (result == StreamResult::written)
            result = lendAll(ffmpeg, ring.slots[slot].data(), pictureBytes);
        if (result != StreamResult::written) break;
        picturesWritten.store(j + 1u, std::memory_order_relaxed);
        markRead(ring, platformChildHasRead(ffmpeg, 0) / pictureBytes);  // floor: whole pictures
    }
    // The slots go with the ring: ffmpeg must have read them first. After a
    // failure they go at once: ffmpeg is stopped or has stopped reading, and
    // its video is removed, so what it might still read does not matter.
    if (result == StreamResult::written && !waitUntilRead(ffmpeg, plan.pictureCount, pictureBytes))
        result = StreamResult::interrupted;
    {
        std::lock_guard<std::mutex> guard(ring.lock);
        ring.abandoned = true;  // every drawer is done or stops now
    }
    ring.changed.notify_all();
    for (std::thread& drawer : drawers) drawer.join();
    return result;
}

// ---- Files --------------------------------------------------------------------

void printTooLongForSoundTrack(const std::string& videoPath, uint64_t samples) {
    std::fprintf(stderr, "%s: the song is too long for a sound track: %llu samples, at most %llu fit\n",
                 videoPath.c_str(), static_cast<unsigned long long>(samples),
                 static_cast<unsigned long long>(WAV_MAX_SAMPLES));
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
        case WavWriteResult::tooLong:  // refused before synthesis by renderCheckVideoFits
            printTooLongForSoundTrack(videoPath, songSamples.size());
            return 2;
    }
    return 1;
}

// Removes a failed video, but only what ffmpeg wrote: never a file that was
// there before and is unchanged (`before`), and never anything but a
// regular file.
void removeFailedVideo(const std::string& path, const FileStamp& before) {
    const FileStamp now = platformFileStamp(path.c_str());
    if (now.exists && !sameUnchangedFile(before, now)) removePartialFile(path);
}

// ---- The run ------------------------------------------------------------------

// Streams the pictures to a started ffmpeg and waits for it. 0, or 1 after a
// message.
int runFfmpeg(FrameRate rate, const VideoPlan& plan, const std::string& path,
              ChildProcess& ffmpeg, const RenderOptions& options) {
    std::atomic<uint64_t> picturesWritten{0};
    ProgressBar bar;
    bar.label = "video";
    bar.done = &picturesWritten;
    bar.total = plan.pictureCount;
    bar.unit = "pictures";
    startProgress(bar, !options.quiet);
    const StreamResult streamed =
        streamPictures(rate, plan, ffmpeg, drawingThreadCount(options.threads), picturesWritten);
    const int streamErrno = errno;
    stopProgress(bar);

    // After a failure of ours ffmpeg must not finish a shortened video as if
    // it were complete: stop it before it sees the end of the stream.
    if (streamed != StreamResult::written && streamed != StreamResult::stoppedReading)
        platformStopChild(ffmpeg);
    platformClosePipe(ffmpeg);
    const ChildEnd end = platformWaitChild(ffmpeg);

    const char* name = path.c_str();
    const unsigned long long written = picturesWritten.load();
    switch (streamed) {
        case StreamResult::written:
            break;
        case StreamResult::interrupted:
            std::fprintf(stderr, "%s: interrupted by signal %d after %llu of %u pictures\n",
                         name, platformStopRequest(), written, plan.pictureCount);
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
    switch (end.state) {
        case ChildState::running:
        case ChildState::lost:
            std::fprintf(stderr, "%s: lost track of ffmpeg\n", name);
            return 1;
        case ChildState::signalled:
            std::fprintf(stderr, "%s: ffmpeg was ended by signal %d\n", name, end.code);
            return 1;
        case ChildState::exited:
            if (end.code != 0) {
                std::fprintf(stderr, "%s: ffmpeg failed with exit status %d\n", name, end.code);
                return 1;
            }
            break;
    }
    // ffmpeg ended well but did not take every picture.
    return streamed == StreamResult::written ? 0 : 1;
}

// The encoder's trade as the options ask for it.
EncoderTrade tradeOf(const RenderOptions& options) {
    EncoderTrade trade;
    trade.preset = options.videoPreset;
    trade.crf = options.videoCrf;
    return trade;
}

// Writes the sound track, starts ffmpeg and streams the pictures; the stop
// requests are held and the temporary file exists throughout.
int encodeVideo(const RenderOptions& options, FrameRate rate, const VideoPlan& plan,
                const VideoPicture& picture, const std::string& wavPath) {
    const std::string& path = options.videoPath;
    if (const int status = writeSoundTrack(wavPath, path); status != 0) return status;
    if (platformStopRequest() != 0) {
        std::fprintf(stderr, "%s: interrupted by signal %d\n", path.c_str(), platformStopRequest());
        return 1;
    }
    const FileStamp before = platformFileStamp(path.c_str());
    const std::vector<std::string> arguments =
        ffmpegArguments(plan, chooseEncoders(path, options.videoCodec), tradeOf(options), picture,
                        FRAME_WIDTH, FRAME_HEIGHT, wavPath, path);
    ChildProcess ffmpeg;
    int error = 0;
    int status;
    if (platformStartChild(arguments, ChildPipe::toInput, ffmpeg, error) != ChildStart::started) {
        std::fprintf(stderr, "%s: cannot start ffmpeg: %s\n", path.c_str(), std::strerror(error));
        status = 1;
    } else {
        status = runFfmpeg(rate, plan, path, ffmpeg, options);
    }
    if (status != 0) removeFailedVideo(path, before);
    return status;
}

// The video's picture for --video-size (the player's own without it). False
// after a message when the size is refused.
bool videoPictureOf(const RenderOptions& options, VideoPicture& picture) {
    if (options.videoSize.empty()) {
        picture = fitPicture(FRAME_WIDTH, FRAME_HEIGHT, FRAME_WIDTH, FRAME_HEIGHT);
        return true;
    }
    const char* text = options.videoSize.c_str();
    uint32_t width = 0, height = 0;
    if (!parseVideoSize(options.videoSize, width, height)) {
        std::fprintf(stderr,
                     "--video-size %s: not a size WxH such as 1920x1080 (each side 1 to %u)\n",
                     text, MAX_VIDEO_SIDE);
        return false;
    }
    // 4:2:0 video (H.264, VP9) codes the colours of pixel pairs: odd sides
    // would be refused by the encoder after all the work.
    if (width % 2 != 0 || height % 2 != 0) {
        std::fprintf(stderr, "--video-size %s: both sides must be even\n", text);
        return false;
    }
    const VideoFit fit = options.videoFit == "sharp" ? VideoFit::sharp : VideoFit::whole;
    picture = fitPicture(FRAME_WIDTH, FRAME_HEIGHT, width, height, fit);
    if (picture.scale == 0) {
        std::fprintf(stderr, "--video-size %s: smaller than the picture, %ux%u\n", text,
                     FRAME_WIDTH, FRAME_HEIGHT);
        return false;
    }
    return true;
}

}  // namespace

int renderCheckVideoOptions(const RenderOptions& options) {
    if (const int status = checkViewOptions(options); status != 0) return status;
    VideoPicture picture;
    if (!videoPictureOf(options, picture)) return 2;
    const std::string refusal =
        checkEncoderTrade(chooseEncoders(options.videoPath, options.videoCodec).videoCodec,
                          tradeOf(options));
    if (!refusal.empty()) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return 2;
    }
    const int32_t rate = chosenVideoRate(options.framesPerSecond, options.videoFramesPerSecond);
    if (options.framesPerSecond % rate != 0) {
        std::fprintf(stderr, "--video-fps %d: must divide the song's frame rate %d (--fps)\n",
                     rate, options.framesPerSecond);
        return 2;
    }
    if (!platformFindProgram(FFMPEG_PROGRAM)) {
        std::fprintf(stderr,
                     "%s: ffmpeg was not found on PATH; the video output needs it "
                     "(Debian package ffmpeg)\n",
                     options.videoPath.c_str());
        return 1;
    }
    return 0;
}

int renderCheckVideoFits(const RenderOptions& options, FrameRate rate) {
    const uint64_t samples = songSampleCount(rate);
    if (wavHoldsSamples(samples)) return 0;
    printTooLongForSoundTrack(options.videoPath, samples);
    return 2;
}

int renderWriteVideo(const RenderOptions& options, FrameRate rate) {
    if (stopRequested(options.videoPath)) return 1;
    prepareViewState(options, rate, false);
    const VideoPlan plan =
        planVideo(rate.framesPerSecond,
                  chosenVideoRate(rate.framesPerSecond, options.videoFramesPerSecond),
                  frameGrid.rows.size());
    if (plan.frameStep > 1 && !options.quiet)
        std::fprintf(stderr, "video: %d pictures per second, one for every %d frames of the song\n",
                     plan.videoRate, plan.frameStep);
    VideoPicture picture;
    videoPictureOf(options, picture);  // accepted by renderCheckVideoOptions
    if (!options.quiet && picture.scale > 1 &&
        picture.shownWidth == picture.scale * FRAME_WIDTH)
        std::fprintf(stderr, "video: %ux%u, the picture %u times as large\n", picture.width,
                     picture.height, picture.scale);
    else if (!options.quiet && picture.shownWidth != picture.scale * FRAME_WIDTH)
        std::fprintf(stderr, "video: %ux%u, the picture shown at %ux%u\n", picture.width,
                     picture.height, picture.shownWidth, picture.shownHeight);

    // From here on a stop request is only recorded, so that the temporary
    // file is removed whenever the run ends.
    platformHoldStopRequests();
    std::string wavPath;
    int status;
    if (!platformCreateTempFile("quilvane-video-", ".wav", wavPath)) {
        std::fprintf(stderr, "%s: cannot create a temporary file for the sound track: %s\n",
                     options.videoPath.c_str(), std::strerror(errno));
        status = 1;
    } else {
        status = encodeVideo(options, rate, plan, picture, wavPath);
        std::remove(wavPath.c_str());
    }
    platformReleaseStopRequests();
    return status;
}
