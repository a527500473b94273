// The encoders of a video and the ffmpeg command that makes it: which video
// and sound encoders a container gets, each encoder's settings, and the
// argument vector of one ffmpeg run. Plain tables and functions over plain
// values, so the tests reach them directly.
#pragma once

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

// The argument vector of one ffmpeg run, program name first: raw frames of
// `width` x `height` 0x00RRGGBB pixels at the plan's rate on standard input,
// the sound track from `wavPath`, then the encoders with their settings and
// the output. Both files go through the file: protocol, so any name is a
// file name, also one that starts with '-' or holds a ':'.
std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const EncoderChoice& encoders,
                                         uint32_t width, uint32_t height,
                                         const std::string& wavPath,
                                         const std::string& outputPath);
