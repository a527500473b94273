// Tests of the video plan and the encoder tables: the default picture rate,
// the picture count and which frame each picture shows, the encoders a
// container gets, and the ffmpeg argument vector (the contract with ffmpeg,
// which a stand-in encoder on other platforms must also see).
//
// Plain functions over plain values; test thread only.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/video_encoders.h"
#include "tools/render/video_plan.h"

namespace {

TEST(VideoPlan, DefaultRateIsTheLargestDivisorUpToSixty) {
    struct Case {
        int32_t framesPerSecond, expected;
    };
    const Case cases[] = {{1, 1},     {3, 3},     {48, 48},    {60, 60},   {64, 32},
                          {75, 25},   {80, 40},   {96, 48},    {120, 60},  {125, 25},
                          {160, 40},  {1000, 50}, {16000, 50}, {48000, 60}};
    for (const Case c : cases) {
        EXPECT_EQ(defaultVideoRate(c.framesPerSecond), c.expected) << c.framesPerSecond << " fps";
        EXPECT_EQ(chosenVideoRate(c.framesPerSecond, 0), c.expected);
    }
    EXPECT_EQ(chosenVideoRate(120, 24), 24) << "--video-fps wins";
}

TEST(VideoPlan, PicturesCoverEverySoundBlockOnce) {
    struct Case {
        int32_t framesPerSecond, videoRate;
        uint64_t rows;
        int32_t step;
        uint32_t pictures;
    };
    const Case cases[] = {
        {60, 60, 0, 1, 1},        // an empty song: the fade-out block alone
        {20, 20, 29, 1, 30},      // one picture per frame: rows + 1
        {60, 30, 100, 2, 51},     // rows + 1 odd: the last picture shows the fade-out alone
        {60, 30, 99, 2, 50},      // rows + 1 even
        {1000, 50, 0, 20, 1},
        {48000, 60, 47999, 800, 60},
        {48000, 60, 48000, 800, 61},
        {1, 1, 5, 1, 6},
        {60, 60, 0x7FFFFFFF, 1, 0x80000000u},  // the longest grid: 2^31 pictures still count
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.framesPerSecond << " fps at " << c.videoRate
                                        << ", " << c.rows << " rows");
        const VideoPlan plan = planVideo(c.framesPerSecond, c.videoRate, c.rows);
        EXPECT_EQ(plan.videoRate, c.videoRate);
        EXPECT_EQ(plan.frameStep, c.step);
        EXPECT_EQ(plan.pictureCount, c.pictures);
        // The last picture shows a frame of the song (at most the fade-out
        // frame, index rows), and one more would show none.
        const int64_t last = pictureFrame(plan, plan.pictureCount - 1);
        EXPECT_LE(last, static_cast<int64_t>(c.rows));
        EXPECT_GT(last + plan.frameStep, static_cast<int64_t>(c.rows));
    }
}

TEST(VideoEncoders, TheContainerChoosesTheEncoders) {
    struct Case {
        const char* path;
        const char* requested;
        const char* video;
        const char* audio;
    };
    const Case cases[] = {
        {"song.mkv", "", "libx264", "flac"},
        {"SONG.MKV", "", "libx264", "flac"},
        {"song.mkv", "ffv1", "ffv1", "flac"},
        {"a/b.c/song.webm", "", "libvpx-vp9", "libopus"},
        {"song.mp4", "", "libx264", "aac"},
        {"song.mov", "libx265", "libx265", "aac"},
        {"song", "", "libx264", "aac"},
        {"folder.mkv/song", "", "libx264", "aac"},  // a dot in a folder's name is no extension
        {"-odd:name.mkv", "", "libx264", "flac"},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.path);
        const EncoderChoice choice = chooseEncoders(c.path, c.requested);
        EXPECT_EQ(choice.videoCodec, c.video);
        EXPECT_EQ(choice.audioCodec, c.audio);
    }
}

TEST(VideoEncoders, LosslessArgumentVector) {
    const VideoPlan plan = planVideo(20, 20, 29);
    const std::vector<std::string> arguments = ffmpegArguments(
        plan, chooseEncoders("out.mkv", "ffv1"), 1040, 720, "/tmp/sound.wav", "out.mkv");
    const std::vector<std::string> expected = {
        "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "bgr0", "-video_size", "1040x720", "-framerate", "20",
        "-i", "pipe:0", "-f", "wav", "-i", "file:/tmp/sound.wav", "-map", "0:v:0", "-map",
        "1:a:0", "-c:v", "ffv1", "-level", "3", "-slices", "16", "-slicecrc", "1", "-g", "1",
        "-c:a", "flac", "file:out.mkv"};
    EXPECT_EQ(arguments, expected);
}

// The arguments that follow `flag`, or "" when it is not there.
std::string after(const std::vector<std::string>& arguments, const std::string& flag) {
    const auto at = std::find(arguments.begin(), arguments.end(), flag);
    return at == arguments.end() || at + 1 == arguments.end() ? "" : *(at + 1);
}

TEST(VideoEncoders, SharingSettingsByContainer) {
    const VideoPlan plan = planVideo(120, 60, 500);
    struct Case {
        const char* path;
        bool faststart;
        const char* audioRate;
    };
    const Case cases[] = {
        {"a.mp4", true, "192k"}, {"a.MOV", true, "192k"},  {"a.m4v", true, "192k"},
        {"a.webm", false, "160k"}, {"a.mkv", false, ""},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<std::string> arguments =
            ffmpegArguments(plan, chooseEncoders(c.path, ""), 1280, 720, "t.wav", c.path);
        EXPECT_EQ(after(arguments, "-framerate"), "60");
        EXPECT_EQ(after(arguments, "-video_size"), "1280x720");
        EXPECT_EQ(after(arguments, "-movflags"), c.faststart ? "+faststart" : "");
        EXPECT_EQ(after(arguments, "-b:a"), c.audioRate);
        EXPECT_EQ(arguments.back(), std::string("file:") + c.path) << "the output comes last";
    }
    // H.264: 4:2:0, tagged and converted as BT.709, a quality that keeps
    // one-pixel strokes.
    const std::vector<std::string> h264 =
        ffmpegArguments(plan, chooseEncoders("a.mp4", ""), 1280, 720, "t.wav", "a.mp4");
    EXPECT_EQ(after(h264, "-crf"), "16");
    EXPECT_EQ(after(h264, "-vf"), "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
    EXPECT_EQ(after(h264, "-colorspace"), "bt709");
}

}  // namespace
