// Encoder tables and the ffmpeg argument vector (plain code, any thread).
#include "tools/render/video_encoders.h"

#include <bit>
#include <cstring>
#include <iterator>

namespace {

// What a container (chosen by the output's extension) gets when the user names
// no encoder, and the sound encoder it always gets.
struct ContainerChoice {
    const char* extension;  // lower case, without the dot; "" for any other
    const char* videoCodec;
    const char* audioCodec;
};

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

std::vector<const char*> audioArguments(const std::string& audioCodec) {
    if (audioCodec == "aac") return {"-c:a", "aac", "-b:a", "192k"};
    if (audioCodec == "libopus") return {"-c:a", "libopus", "-b:a", "160k"};
    return {"-c:a", audioCodec.c_str()};
}

}  // namespace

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

EncoderChoice chooseEncoders(const std::string& outputPath, const std::string& requestedVideoCodec) {
    const ContainerChoice& container = containerOf(extensionOf(outputPath));
    EncoderChoice choice;
    choice.videoCodec = requestedVideoCodec.empty() ? container.videoCodec : requestedVideoCodec;
    choice.audioCodec = container.audioCodec;
    return choice;
}

std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const EncoderChoice& encoders,
                                         uint32_t width, uint32_t height,
                                         const std::string& wavPath,
                                         const std::string& outputPath) {
    // The buffer's pixels are 0x00RRGGBB words: bytes B, G, R, 0 in memory on
    // a little-endian machine, 0, R, G, B on a big-endian one.
    const char* pixelFormat = std::endian::native == std::endian::little ? "bgr0" : "0rgb";
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    std::vector<std::string> arguments = {
        FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", pixelFormat, "-video_size", size,
        "-framerate", std::to_string(plan.videoRate), "-i", "pipe:0",
        "-f", "wav", "-i", "file:" + wavPath,
        "-map", "0:v:0", "-map", "1:a:0", "-c:v", encoders.videoCodec};
    for (const EncoderSettings& settings : encoderSettingsTable())
        if (encoders.videoCodec == settings.codec)
            arguments.insert(arguments.end(), settings.arguments.begin(),
                             settings.arguments.end());
    for (const char* argument : audioArguments(encoders.audioCodec)) arguments.push_back(argument);
    const std::string extension = extensionOf(outputPath);
    if (extension == "mp4" || extension == "mov" || extension == "m4v") {
        // The index at the front, so that the file plays while it downloads.
        arguments.push_back("-movflags");
        arguments.push_back("+faststart");
    }
    arguments.push_back("file:" + outputPath);
    return arguments;
}
