// Tests of the video plan and the encoder tables: the default picture rate,
// the picture count and which frame each picture shows, the encoders a
// container gets, the presets and quality each encoder takes, and the ffmpeg
// argument vector (the contract with ffmpeg, which a stand-in encoder on
// other platforms must also see).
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

// The expected rate is the greatest whole divisor of the frame rate that does not exceed 60, so
// that each picture can stand for a whole number of frames. For 64, the divisor 64 is too high and
// 32 is next; for 125 the choice falls from 125 to 25.
TEST(VideoPlan, DefaultRateIsTheLargestDivisorUpToSixty) {
    struct Case {
        int32_t framesPerSecond, expected;
    };
    // Rates up to 60 stay as they are, even odd ones such as 3. For 16000 the divisor 64 is just
    // over the limit, which leaves 50, while 48000 is divisible by 60 itself.
    const Case cases[] = {{1, 1},     {3, 3},     {48, 48},    {60, 60},   {64, 32},
                          {75, 25},   {80, 40},   {96, 48},    {120, 60},  {125, 25},
                          {160, 40},  {1000, 50}, {16000, 50}, {48000, 60}};
    for (const Case c : cases) {
        EXPECT_EQ(defaultVideoRate(c.framesPerSecond), c.expected) << c.framesPerSecond << " fps";
        // A requested rate of 0 stands for no request, so the choice must equal the default.
        EXPECT_EQ(chosenVideoRate(c.framesPerSecond, 0), c.expected);
    }
    // Without a request 120 would give 60. The requested 24 also divides 120, at five frames a
    // picture.
    EXPECT_EQ(chosenVideoRate(120, 24), 24) << "--video-fps wins";
}

// The step is the frame rate divided by the video rate, and the pictures must cover rows + 1
// frames: the song's rows and one more for the fade-out. The count is therefore (rows + 1) / step
// rounded up. With 60 fps at 30 and 100 rows, the step is 2 and 101 frames need 51 pictures.
TEST(VideoPlan, PicturesCoverEverySoundBlockOnce) {
    struct Case {
        int32_t framesPerSecond, videoRate;
        uint64_t rows;
        int32_t step;
        // Unsigned, because the longest case expects 2^31 pictures, one more than an int32_t can
        // hold.
        uint32_t pictures;
    };
    // The two 48000 fps rows sit on either side of a boundary: 47999 rows make 48000 frames,
    // exactly 60 steps of 800, and one row more needs picture 61 for a single frame.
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
        // This bound catches one picture too many and the next one a picture too few. With 99 rows
        // and step 2 the last of 50 pictures shows frame 98: 98 is within 99, and 98 + 2 is past
        // it.
        EXPECT_LE(last, static_cast<int64_t>(c.rows));
        EXPECT_GT(last + plan.frameStep, static_cast<int64_t>(c.rows));
    }
}

// The file extension picks both encoders, whatever its letter case. A requested video encoder
// replaces only the video one; the audio encoder still follows the container.
TEST(VideoEncoders, TheContainerChoosesTheEncoders) {
    struct Case {
        const char* path;
        const char* requested;
        const char* video;
        const char* audio;
    };
    // A path with no extension gets the same pair as .mp4. Only a dot after the last slash counts,
    // so "a/b.c/song.webm" is a webm file.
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

// The whole vector is compared, order included, because ffmpeg applies options to the next input
// or output named after them. Raw video has no header, so its pixel format, size and rate must
// stand before "pipe:0".
TEST(VideoEncoders, LosslessArgumentVector) {
    const VideoPlan plan = planVideo(20, 20, 29);
    const std::vector<std::string> arguments =
        ffmpegArguments(plan, chooseEncoders("out.mkv", "ffv1"), EncoderTrade{},
                        fitPicture(1040, 720, 1040, 720), 1040, 720, "/tmp/sound.wav", "out.mkv");
    // The maps take the picture from input 0 and the sound from input 1, so the two inputs may not
    // change places. -nostdin keeps ffmpeg from reading commands from the standard input that
    // carries the pictures. The "file:" prefix keeps a name with a colon or a leading dash from
    // being read as a protocol or an option.
    const std::vector<std::string> expected = {
        "ffmpeg", "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size", "1040x720", "-framerate", "20",
        "-i", "pipe:0", "-f", "wav", "-i", "file:/tmp/sound.wav", "-map", "0:v:0", "-map",
        "1:a:0", "-c:v", "ffv1", "-vf", "format=bgr0", "-level", "3", "-slices", "16",
        "-slicecrc", "1", "-g", "1", "-c:a", "flac", "file:out.mkv"};
    EXPECT_EQ(arguments, expected);
}

// The arguments that follow `flag`, or "" when it is not there.
std::string after(const std::vector<std::string>& arguments, const std::string& flag) {
    // Finds the first match only, so for a repeated flag such as -i or -f it gives the value of
    // the first one.
    const auto at = std::find(arguments.begin(), arguments.end(), flag);
    // The second test guards against a flag that is the last argument, where at + 1 must not be
    // dereferenced. It runs only when the flag was found, since end() + 1 would be invalid.
    return at == arguments.end() || at + 1 == arguments.end() ? "" : *(at + 1);
}

// The plan has 120 frames a second but 60 pictures, so a mix-up of the two rates shows up in the
// -framerate check.
TEST(VideoEncoders, SharingSettingsByContainer) {
    const VideoPlan plan = planVideo(120, 60, 500);
    const VideoPicture native = fitPicture(1280, 720, 1280, 720);
    struct Case {
        const char* path;
        bool faststart;
        // Empty for .mkv, whose sound is lossless FLAC and takes no bit rate; after() then returns
        // "" for the absent option.
        const char* audioRate;
    };
    const Case cases[] = {
        {"a.mp4", true, "192k"}, {"a.MOV", true, "192k"},  {"a.m4v", true, "192k"},
        {"a.webm", false, "160k"}, {"a.mkv", false, ""},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(c.path);
        const std::vector<std::string> arguments =
            ffmpegArguments(plan, chooseEncoders(c.path, ""), EncoderTrade{}, native, 1280, 720,
                            "t.wav", c.path);
        EXPECT_EQ(after(arguments, "-framerate"), "60");
        EXPECT_EQ(after(arguments, "-video_size"), "1280x720");
        // The option moves the index to the front of an MP4 or MOV file so that playback can start
        // before the whole file has arrived. The other containers must not get it.
        EXPECT_EQ(after(arguments, "-movflags"), c.faststart ? "+faststart" : "");
        EXPECT_EQ(after(arguments, "-b:a"), c.audioRate);
        EXPECT_EQ(arguments.back(), std::string("file:") + c.path) << "the output comes last";
    }
    // H.264: 4:2:0, tagged and converted as BT.709, a quality that keeps
    // one-pixel strokes.
    const std::vector<std::string> h264 = ffmpegArguments(
        plan, chooseEncoders("a.mp4", ""), EncoderTrade{}, native, 1280, 720, "t.wav", "a.mp4");
    EXPECT_EQ(after(h264, "-crf"), "16");
    // The scale filter sets the matrix used to turn RGB into YUV, and the -colorspace tag tells
    // players which one to undo. The two must agree, or the colours shift on playback.
    EXPECT_EQ(after(h264, "-vf"),
              "format=bgr0,scale=out_color_matrix=bt709:out_range=tv,format=yuv420p");
    EXPECT_EQ(after(h264, "-colorspace"), "bt709");
}

// ffmpeg gets the player's picture, widens it to the frame buffer's 32-bit
// pixels and makes the video's picture with its own filters, ahead of the
// encoder's.
TEST(VideoEncoders, FfmpegMakesTheVideosPicture) {
    const VideoPlan plan = planVideo(60, 60, 100);
    struct Case {
        uint32_t nativeWidth, width, height;
        // In these cases whole enlarges by whole factors only and pads the rest, while sharp fills
        // the height or width by a fractional factor.
        VideoFit fit;
        const char* filters;
    };
    // Whole: 1080 / 720 is 1.5, so the picture stays at 1040 x 720 with borders of (1920 - 1040) /
    // 2 = 440 and (1080 - 720) / 2 = 180; at 2160 lines the factor is 3, giving 3120 and borders
    // of 360. Sharp: the picture is first doubled to 2080 x 1440 by repeating pixels, then
    // averaged down to 1560 x 1080, which leaves borders of 180.
    const Case cases[] = {
        {1040, 1040, 720, VideoFit::whole, "format=bgr0"},
        {1040, 1920, 1080, VideoFit::whole, "format=bgr0,pad=1920:1080:440:180:black,format=bgr0"},
        {1040, 3840, 2160, VideoFit::whole,
         "format=bgr0,scale=3120:2160:flags=neighbor,format=bgr0,pad=3840:2160:360:0:black,"
         "format=bgr0"},
        {1280, 3840, 2160, VideoFit::whole, "format=bgr0,scale=3840:2160:flags=neighbor,format=bgr0"},
        {1040, 1920, 1080, VideoFit::sharp,
         "format=bgr0,scale=2080:1440:flags=neighbor,format=bgr0,scale=1560:1080:flags=area,"
         "format=bgr0,pad=1920:1080:180:0:black,format=bgr0"},
        {1280, 1920, 1080, VideoFit::sharp,
         "format=bgr0,scale=2560:1440:flags=neighbor,format=bgr0,scale=1920:1080:flags=area,"
         "format=bgr0"},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.nativeWidth << " wide in " << c.width << "x" << c.height);
        const VideoPicture picture = fitPicture(c.nativeWidth, 720, c.width, c.height, c.fit);
        EXPECT_EQ(pictureFilters(picture, c.nativeWidth, 720), c.filters);
        const std::vector<std::string> lossless =
            ffmpegArguments(plan, chooseEncoders("a.mkv", "ffv1"), EncoderTrade{}, picture,
                            c.nativeWidth, 720, "t.wav", "a.mkv");
        // The input size stays the player's own whatever the video's size, since the raw pixels
        // are sent before any scaling.
        EXPECT_EQ(after(lossless, "-video_size"), std::to_string(c.nativeWidth) + "x720");
        EXPECT_EQ(after(lossless, "-vf"), c.filters);
        // H.264's own conversion comes after them.
        const std::vector<std::string> h264 = ffmpegArguments(
            plan, chooseEncoders("a.mp4", ""), EncoderTrade{}, picture, c.nativeWidth, 720,
            "t.wav", "a.mp4");
        // The conversion to 4:2:0 has to come last: it halves the colour resolution, and scaling
        // afterwards would work on the reduced colours.
        EXPECT_EQ(after(h264, "-vf"), std::string(c.filters) +
                                          ",scale=out_color_matrix=bt709:out_range=tv,"
                                          "format=yuv420p");
    }
}

TEST(VideoEncoders, PicturesAreHandedOverAsThreeBytesAPixel) {
    // Counts on both sides of every group of four pixels the fast path
    // takes, and guard bytes after the end that must stay untouched.
    for (const size_t count : {size_t{0}, size_t{1}, size_t{3}, size_t{4}, size_t{7}, size_t{8},
                               size_t{9}, size_t{12}, size_t{13}, size_t{1037}}) {
        SCOPED_TRACE(testing::Message() << count << " pixels");
        std::vector<uint32_t> pixels(count);
        // The step changes all three colour bytes from pixel to pixel, so swapped or shifted bytes
        // are noticed: pixel 0 is A1B2C3 and pixel 1 is A2B7B6. The mask clears the top byte,
        // which is why the red check below can shift by 16 without masking.
        for (size_t i = 0; i < count; ++i)
            pixels[i] = static_cast<uint32_t>(i * 0x0104F3u + 0x00A1B2C3u) & 0x00FFFFFFu;
        // Eight guard bytes follow the 3 * count bytes of output. For 13 pixels these are bytes 39
        // to 46, and a store wider than the last pixels would overwrite some of them.
        std::vector<uint8_t> bytes(3 * count + 8, 0xEE);
        handOverPixels(pixels.data(), count, bytes.data());
        for (size_t i = 0; i < count; ++i) {
            ASSERT_EQ(bytes[3 * i], pixels[i] & 0xFFu) << "blue of pixel " << i;
            ASSERT_EQ(bytes[3 * i + 1], (pixels[i] >> 8) & 0xFFu) << "green of pixel " << i;
            ASSERT_EQ(bytes[3 * i + 2], pixels[i] >> 16) << "red of pixel " << i;
        }
        for (size_t k = 3 * count; k < bytes.size(); ++k) ASSERT_EQ(bytes[k], 0xEE) << "byte " << k;
    }
}

// An empty preset and a quality of -1 mean that nothing was asked. Zero is a real request: libx264
// accepts it and libsvtav1, which starts at 1, refuses it.
TEST(VideoEncoders, PresetsAndQualityAreCheckedAgainstTheEncoder) {
    struct Case {
        const char* codec;
        const char* preset;
        int32_t crf;
        const char* refusal;  // a part of the message, "" when accepted
    };
    // The limits are tried from both sides, such as 51 and 52 for libx264 or presets 8 and 9 for
    // libvpx-vp9. Preset names are case-sensitive, so "Fast" is refused. An encoder outside the
    // table is refused with a list of the known ones.
    const Case cases[] = {
        {"libx264", "", -1, ""},
        {"ffv1", "", -1, ""},  // nothing asked: any encoder
        {"libx264", "ultrafast", 0, ""},
        {"libx264", "placebo", 51, ""},
        {"libx265", "veryfast", 28, ""},
        {"libvpx-vp9", "0", 63, ""},
        {"libvpx-vp9", "8", -1, ""},
        {"libaom-av1", "6", 30, ""},
        {"libsvtav1", "13", 1, ""},
        {"libx264", "turbo", -1, "--video-preset turbo: not a preset of libx264 (ultrafast, "},
        {"libx264", "Fast", -1, "not a preset of libx264"},
        {"libx264", "", 52, "--video-crf 52: libx264 takes 0 to 51"},
        {"libx265", "", 52, "libx265 takes 0 to 51"},
        {"libvpx-vp9", "veryfast", -1, "not a preset of libvpx-vp9 (0, 1, 2, 3, 4, 5, 6, 7, 8)"},
        {"libvpx-vp9", "9", -1, "not a preset of libvpx-vp9"},
        {"libvpx-vp9", "", 64, "libvpx-vp9 takes 0 to 63"},
        {"libaom-av1", "", 64, "libaom-av1 takes 0 to 63"},
        {"libsvtav1", "14", -1, "not a preset of libsvtav1"},
        {"libsvtav1", "", 0, "libsvtav1 takes 1 to 63"},
        {"ffv1", "fast", -1, "--video-preset fast: the encoder ffv1 has no presets"},
        {"ffv1", "", 10, "--video-crf 10: the encoder ffv1 has no presets"},
        {"h264_nvenc", "p4", -1, "it knows those of libx264, libx265, libvpx-vp9, libaom-av1, libsvtav1"},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " '" << c.preset << "' " << c.crf);
        const std::string refusal = checkEncoderTrade(c.codec, EncoderTrade{c.preset, c.crf});
        // Accepted cases need a comparison of their own: searching for an empty string succeeds in
        // any text, so the find below would let a wrong refusal pass.
        if (c.refusal[0] == '\0')
            EXPECT_EQ(refusal, "");
        else
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
}

TEST(VideoEncoders, PresetAndQualityReachTheEncoder) {
    const VideoPlan plan = planVideo(60, 60, 100);
    const VideoPicture native = fitPicture(1040, 720, 1040, 720);
    // The container stays .mkv throughout, so differences between the cases come from the codec,
    // preset and quality alone.
    auto arguments = [&](const char* codec, const char* preset, int32_t crf) {
        return ffmpegArguments(plan, chooseEncoders("a.mkv", codec), EncoderTrade{preset, crf},
                               native, 1040, 720, "t.wav", "a.mkv");
    };
    auto count = [](const std::vector<std::string>& all, const std::string& flag) {
        return std::count(all.begin(), all.end(), flag);
    };
    struct Case {
        const char* codec;
        const char* preset;
        int32_t crf;
        const char* presetOption;
        const char* presetValue;  // "" when the option is absent
        const char* crfValue;
    };
    // Defaults differ by encoder: libx264 gets a preset and a quality, libvpx-vp9 a quality only,
    // and libx265 and libsvtav1 no quality option. Presets for libvpx-vp9 and libaom-av1 travel as
    // -cpu-used.
    const Case cases[] = {
        {"libx264", "", -1, "-preset", "medium", "16"},  // the defaults
        {"libx264", "veryfast", 23, "-preset", "veryfast", "23"},
        {"libx264", "", 30, "-preset", "medium", "30"},
        {"libx265", "slow", -1, "-preset", "slow", ""},  // ffmpeg's own quality
        {"libvpx-vp9", "", -1, "-cpu-used", "", "24"},
        {"libvpx-vp9", "4", 31, "-cpu-used", "4", "31"},
        {"libaom-av1", "6", 30, "-cpu-used", "6", "30"},
        {"libsvtav1", "10", -1, "-preset", "10", ""},
    };
    for (const Case c : cases) {
        SCOPED_TRACE(testing::Message() << c.codec << " '" << c.preset << "' " << c.crf);
        const std::vector<std::string> all = arguments(c.codec, c.preset, c.crf);
        EXPECT_EQ(after(all, c.presetOption), c.presetValue);
        EXPECT_EQ(after(all, "-crf"), c.crfValue);
        // after() sees only the first occurrence, while ffmpeg lets a later one override it.
        // Without this count, a default appended behind the requested value would go unnoticed.
        EXPECT_LE(count(all, c.presetOption), 1);
        EXPECT_LE(count(all, "-crf"), 1);
        EXPECT_EQ(all.back(), "file:a.mkv");
    }
    // With libvpx-vp9, -crf means constant quality only when the bit rate is set to 0; otherwise
    // the bit rate acts as a cap.
    EXPECT_EQ(after(arguments("libvpx-vp9", "4", -1), "-b:v"), "0") << "VP9 stays constant quality";
}

}  // namespace
