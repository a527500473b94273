// The encoders of a video and the ffmpeg command that makes it: which video
// and sound encoders a container gets, each encoder's settings, and the
// argument vector of one ffmpeg run. Plain tables and functions over plain
// values, so the tests reach them directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/render/video_plan.h"

// The program that encodes the video, searched on PATH.
inline constexpr const char* FFMPEG_PROGRAM = "ffmpeg";

struct EncoderChoice {
    std::string videoCodec;
    std::string audioCodec;
};

// The extension of the last path component, in lower case, without the dot
// ("" when there is none).
std::string extensionOf(const std::string& path);

// The encoders for `outputPath`: `requestedVideoCodec` when given, else the
// container's default video encoder; always the container's sound encoder.
//   .mkv: H.264 and FLAC (lossless sound, so an ffv1 .mkv is lossless
//         throughout); .webm: VP9 and Opus (all WebM takes); anything else:
//         H.264 and AAC, which every player and sharing site accepts.
EncoderChoice chooseEncoders(const std::string& outputPath, const std::string& requestedVideoCodec);

// The encoder's own trade of speed against quality and size, as the user
// asks for it: --video-preset (empty: the default) and --video-crf (-1: the
// default).
struct EncoderTrade {
    std::string preset;
    int32_t crf = -1;
};

// The encoders whose presets and quality scale the renderer knows:
//   libx264, libx265: -preset ultrafast ... placebo, -crf 0 to 51;
//   libvpx-vp9: -cpu-used 0 (slowest) to 8, -crf 0 to 63;
//   libaom-av1: -cpu-used 0 to 8, -crf 0 to 63;
//   libsvtav1: -preset 0 (slowest) to 13, -crf 1 to 63.
// "" when `trade` suits `codec`; otherwise the message that refuses it
// (naming the option, the value and what the encoder takes).
std::string checkEncoderTrade(const std::string& codec, const EncoderTrade& trade);

// The values --video-preset takes for `codec`, in the order given above ({}
// when the renderer knows none).
std::vector<std::string> encoderPresets(const std::string& codec);

// ffmpeg's filters that make the video's picture from the player's
// `nativeWidth` x `nativeHeight` one (video_plan.h): the whole factor with
// nearest neighbour, the area filter down to the shown size when that
// differs, and the black border.
// Each step keeps the 32-bit RGB pixels, so the encoder's own filters get
// the same pixels as from a picture scaled before it was handed over.
// Starts with the widening to 32 bits.
std::string pictureFilters(const VideoPicture& picture, uint32_t nativeWidth,
                           uint32_t nativeHeight);

// The pictures go to ffmpeg as three bytes a pixel, blue, green, red (its
// "bgr24"): a quarter less to carry than the frame buffer's words, and
// widened again by ffmpeg to its 32-bit "bgr0" (or "0rgb") without a change
// to any colour.
inline constexpr uint32_t HANDED_OVER_BYTES_PER_PIXEL = 3;

// Writes `count` 0x00RRGGBB pixels as they are handed over: 3 * count bytes.
void handOverPixels(const uint32_t* pixels, size_t count, uint8_t* bytes);

// The argument vector of one ffmpeg run, program name first: raw frames of
// `nativeWidth` x `nativeHeight` pixels as handOverPixels writes them, at the
// plan's rate on standard input, widened to 32 bits and made into the
// video's picture by ffmpeg (pictureFilters),
// the sound track from `wavPath`, then the encoders with their settings
// (`trade` checked with checkEncoderTrade) and the output. Both files go
// through the file: protocol, so any name is a file name, also one that
// starts with '-' or holds a ':'.
std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const EncoderChoice& encoders,
                                         const EncoderTrade& trade, const VideoPicture& picture,
                                         uint32_t nativeWidth, uint32_t nativeHeight,
                                         const std::string& wavPath,
                                         const std::string& outputPath);
