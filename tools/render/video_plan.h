// The plan of one video: its picture rate, how many song frames each picture
// stands for, how many pictures there are, and how the player's picture sits
// in the video's (--video-size). Plain code over plain values, so the tests
// reach it directly.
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
#pragma once

#include <cstdint>
#include <string>

// The default video rate is the song's own up to this many pictures per
// second; faster songs show every k-th frame.
inline constexpr int32_t MAX_DEFAULT_VIDEO_RATE = 60;

struct VideoPlan {
    int32_t videoRate = 0;      // pictures per second
    int32_t frameStep = 1;      // song frames per picture
    uint32_t pictureCount = 0;  // pictures in the video
};

// Largest --video-size on either side (a picture of 8192 x 8192 is 256 MiB).
inline constexpr uint32_t MAX_VIDEO_SIDE = 8192;

// How the player's picture is fitted into a larger video picture
// (--video-fit):
//   whole: scaled by the largest whole factor that fits, nearest neighbour,
//     so every pixel is a square block;
//   sharp: as large as fits with the picture's own shape, made by scaling
//     by the next whole factor (nearest neighbour) and then down with an
//     area filter, so that the columns stay crisp and only their edges blend.
enum class VideoFit : uint8_t { whole, sharp };

// Where the player's picture sits in the video's: scaled by the whole factor
// `scale`, nearest neighbour (every pixel a scale x scale block), then, when
// the shown size differs from that, down to shownWidth x shownHeight with an
// area filter; at (left, top), the rest black.
struct VideoPicture {
    uint32_t width = 0;   // the video's picture
    uint32_t height = 0;
    uint32_t scale = 0;   // 0: the player's picture does not fit
    uint32_t shownWidth = 0;  // the player's picture as shown in the video
    uint32_t shownHeight = 0;
    uint32_t left = 0;    // offset of the shown picture, in the video's pixels
    uint32_t top = 0;
};

// The player's `nativeWidth` x `nativeHeight` picture in a video picture of
// `width` x `height`. whole: the largest whole factor that fits both sides
// (floor of each ratio, the smaller one). sharp: the binding side filled and
// the other one in proportion (rounded down), reached from the next whole
// factor, or that whole factor alone when it fills a side exactly. Centred,
// the leftover halved rounding down. A video smaller than the picture on
// either side gets scale 0 with both fits.
VideoPicture fitPicture(uint32_t nativeWidth, uint32_t nativeHeight, uint32_t width,
                        uint32_t height, VideoFit fit = VideoFit::whole);

// True when the video's picture is the player's own, unscaled and unpadded.
inline bool isNativePicture(const VideoPicture& picture, uint32_t nativeWidth,
                            uint32_t nativeHeight) {
    return picture.width == nativeWidth && picture.height == nativeHeight;
}

// Reads a --video-size value "WxH" (decimal digits only, each side 1 to
// MAX_VIDEO_SIDE). False when it is not of that form.
bool parseVideoSize(const std::string& text, uint32_t& width, uint32_t& height);

// The largest divisor of `framesPerSecond` that is at most 60 (the song's
// own rate when it is 60 or less).
int32_t defaultVideoRate(int32_t framesPerSecond);

// The rate asked for with --video-fps (`requested` > 0), or the default.
int32_t chosenVideoRate(int32_t framesPerSecond, int32_t requested);

// The plan for a song of `gridRows` rows (below 2^31) at `framesPerSecond`,
// with a video rate that divides it.
VideoPlan planVideo(int32_t framesPerSecond, int32_t videoRate, uint64_t gridRows);

// The playFrame that picture j shows: j * k, which is at most the last row.
inline int32_t pictureFrame(const VideoPlan& plan, uint32_t j) {
    return static_cast<int32_t>(static_cast<int64_t>(j) * plan.frameStep);
}
