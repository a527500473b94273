// Video output of the offline renderer: the song as the player shows and
// plays it, pictures and sound in one file made by ffmpeg (the plan and the
// ffmpeg command: video_plan.h, video_encoders.h).
//
// Runs on the renderer's main thread after the song has been loaded and
// synthesized; the progress bar has its own small thread. Shares the
// program-wide display state (set up by prepareViewState, then drawn into
// frameBuffer picture by picture) and reads frameGrid and songSamples, which
// no longer change.
//
// The sound goes to ffmpeg as a temporary WAV file written by the player's
// own WAV writer (removed afterwards, also on failure); the pictures go as
// raw 32-bit frames through a pipe to ffmpeg's standard input, at the
// player's size or scaled into the --video-size picture (video_scale.h). ffmpeg is
// started as a child process with an argument vector, never through a shell
// (platform/child_process.h). While the video runs, stop requests are held
// (platform/stop_requests.h): SIGINT, SIGTERM or SIGHUP stops ffmpeg and
// removes the partial video and the temporary file; ffmpeg dying mid-stream
// shows as a failed write and an error, not a silent death.
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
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
#include "tools/render/video_scale.h"

namespace {

// ---- Streaming ----------------------------------------------------------------

enum class StreamResult : uint8_t { written, stoppedReading, interrupted, failed };

// Writes all `byteCount` bytes to ffmpeg, resuming after partial writes.
StreamResult writeAll(ChildProcess& ffmpeg, const uint8_t* bytes, size_t byteCount) {
    while (byteCount > 0) {
        if (platformStopRequest() != 0) return StreamResult::interrupted;
        size_t written = 0;
        switch (platformWriteToChild(ffmpeg, bytes, byteCount, written)) {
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

// Draws every picture of the plan of a song played at `rate` and writes it
// to ffmpeg, scaled into the video's picture unless that is the player's
// own; counts the pictures written in `picturesWritten`.
StreamResult streamPictures(FrameRate rate, const VideoPlan& plan, const VideoPicture& picture,
                            ChildProcess& ffmpeg, std::atomic<uint64_t>& picturesWritten) {
    const bool native = picture.width == frameBuffer.width && picture.height == frameBuffer.height;
    std::vector<uint32_t> scaled;  // black but for the scaled picture, which every picture covers
    if (!native) scaled.assign(static_cast<size_t>(picture.width) * picture.height, 0);
    const uint32_t* pixels = native ? frameBuffer.pixels.data() : scaled.data();
    const size_t pictureBytes = static_cast<size_t>(picture.width) * picture.height * sizeof(uint32_t);
    for (uint32_t j = 0; j < plan.pictureCount; ++j) {
        drawMainView(pictureFrame(plan, j), STEPS_PER_OCTAVE, rate);
        if (!native)
            scalePicture(frameBuffer.pixels.data(), frameBuffer.width, frameBuffer.height, picture,
                         scaled.data());
        const StreamResult result =
            writeAll(ffmpeg, reinterpret_cast<const uint8_t*>(pixels), pictureBytes);
        if (result != StreamResult::written) return result;
        picturesWritten.store(j + 1u, std::memory_order_relaxed);
    }
    return StreamResult::written;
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
int runFfmpeg(FrameRate rate, const VideoPlan& plan, const VideoPicture& picture,
              const std::string& path, ChildProcess& ffmpeg, bool quiet) {
    std::atomic<uint64_t> picturesWritten{0};
    ProgressBar bar;
    bar.label = "video";
    bar.done = &picturesWritten;
    bar.total = plan.pictureCount;
    bar.unit = "pictures";
    startProgress(bar, !quiet);
    const StreamResult streamed = streamPictures(rate, plan, picture, ffmpeg, picturesWritten);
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
    const EncoderChoice encoders = chooseEncoders(path, options.videoCodec);
    const std::vector<std::string> arguments =
        ffmpegArguments(plan, encoders, picture.width, picture.height, wavPath, path);
    ChildProcess ffmpeg;
    int error = 0;
    int status;
    if (platformStartChild(arguments, ChildPipe::toInput, ffmpeg, error) != ChildStart::started) {
        std::fprintf(stderr, "%s: cannot start ffmpeg: %s\n", path.c_str(), std::strerror(error));
        status = 1;
    } else {
        status = runFfmpeg(rate, plan, picture, path, ffmpeg, options.quiet);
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
    picture = fitPicture(FRAME_WIDTH, FRAME_HEIGHT, width, height);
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
    if (picture.scale > 1 && !options.quiet)
        std::fprintf(stderr, "video: %ux%u, the picture %u times as large\n", picture.width,
                     picture.height, picture.scale);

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
