// Encoder tables and the ffmpeg argument vector (plain code, any thread).
#include "tools/render/video_encoders.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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
// The filters go first in the picture's filter chain, after those that make
// the video's picture (pictureFilters).
struct EncoderSettings {
    const char* codec;
    const char* filters;  // "" for none
    std::vector<const char*> arguments;
};

const std::vector<EncoderSettings>& encoderSettingsTable() {
    static const std::vector<EncoderSettings> table = {
        {"libx264",
         "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p",
         {"-preset", "medium", "-crf", "16", "-colorspace", "bt709", "-color_primaries", "bt709",
          "-color_trc", "bt709"}},
        {"ffv1", "", {"-level", "3", "-slices", "16", "-slicecrc", "1", "-g", "1"}},
        {"libvpx-vp9", "", {"-crf", "24", "-b:v", "0", "-row-mt", "1", "-pix_fmt", "yuv420p"}},
    };
    return table;
}

const EncoderSettings* settingsOf(const std::string& codec) {
    for (const EncoderSettings& settings : encoderSettingsTable())
        if (codec == settings.codec) return &settings;
    return nullptr;
}

// How an encoder trades speed against quality: the ffmpeg option that picks
// its preset and the presets it takes (named, or the numbers firstNumber to
// lastNumber), and the range of its constant-quality scale (-crf; lower is
// better).
struct TradeSettings {
    const char* codec;
    const char* presetOption;
    std::vector<const char*> namedPresets;  // empty: numbered ones
    int32_t firstNumber, lastNumber;
    int32_t lowestCrf, highestCrf;
};

const std::vector<const char*> X26X_PRESETS = {"ultrafast", "superfast", "veryfast", "faster",
                                               "fast",      "medium",    "slow",     "slower",
                                               "veryslow",  "placebo"};

const std::vector<TradeSettings>& tradeTable() {
    static const std::vector<TradeSettings> table = {
        {"libx264", "-preset", X26X_PRESETS, 0, 0, 0, 51},
        {"libx265", "-preset", X26X_PRESETS, 0, 0, 0, 51},
        {"libvpx-vp9", "-cpu-used", {}, 0, 8, 0, 63},
        {"libaom-av1", "-cpu-used", {}, 0, 8, 0, 63},
        {"libsvtav1", "-preset", {}, 0, 13, 1, 63},
    };
    return table;
}

const TradeSettings* tradeOf(const std::string& codec) {
    for (const TradeSettings& trade : tradeTable())
        if (codec == trade.codec) return &trade;
    return nullptr;
}

std::string knownTradeEncoders() {
    std::string names;
    for (const TradeSettings& trade : tradeTable()) {
        if (!names.empty()) names += ", ";
        names += trade.codec;
    }
    return names;
}

std::string joined(const std::vector<std::string>& values) {
    std::string text;
    for (const std::string& value : values) text += (text.empty() ? "" : ", ") + value;
    return text;
}

// ffmpeg's name of the frame buffer's pixels, 0x00RRGGBB words: bytes B, G,
// R, 0 in memory on a little-endian machine, 0, R, G, B on a big-endian one
// (how the renderer handed the pictures over before it sent three bytes).
const char* rawPixelFormat() {
    return std::endian::native == std::endian::little ? "bgr0" : "0rgb";
}

#if defined(__x86_64__) || defined(__i386__)
// Four pixels at a time: one byte shuffle drops the unused byte of each
// (x86 is little-endian: blue first). Every store writes 16 bytes, the last
// 4 of which the next group overwrites, so the last groups are left to the
// plain loop and nothing is written past the end. Returns the pixels done.
__attribute__((target("ssse3"))) size_t handOverPixelsSsse3(const uint32_t* pixels, size_t count,
                                                            uint8_t* bytes) {
    const __m128i order = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    size_t i = 0;
    for (; i + 8 <= count; i += 4) {
        const __m128i four = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + 3 * i), _mm_shuffle_epi8(four, order));
    }
    return i;
}
#endif

// Sets `option` to `value` in `arguments`: the value after it when it is
// there, else both appended.
void setOption(std::vector<std::string>& arguments, const std::string& option,
               const std::string& value) {
    for (size_t k = 0; k + 1 < arguments.size(); ++k)
        if (arguments[k] == option) {
            arguments[k + 1] = value;
            return;
        }
    arguments.push_back(option);
    arguments.push_back(value);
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

std::vector<std::string> encoderPresets(const std::string& codec) {
    const TradeSettings* trade = tradeOf(codec);
    if (trade == nullptr) return {};
    if (!trade->namedPresets.empty())
        return std::vector<std::string>(trade->namedPresets.begin(), trade->namedPresets.end());
    std::vector<std::string> presets;
    for (int32_t n = trade->firstNumber; n <= trade->lastNumber; ++n)
        presets.push_back(std::to_string(n));
    return presets;
}

std::string checkEncoderTrade(const std::string& codec, const EncoderTrade& requested) {
    if (requested.preset.empty() && requested.crf < 0) return "";
    const TradeSettings* trade = tradeOf(codec);
    const char* option = requested.preset.empty() ? "--video-crf" : "--video-preset";
    const std::string value =
        requested.preset.empty() ? std::to_string(requested.crf) : requested.preset;
    if (trade == nullptr)
        return std::string(option) + " " + value + ": the encoder " + codec +
               " has no presets or quality scale the renderer knows (it knows those of " +
               knownTradeEncoders() + ")";
    if (!requested.preset.empty()) {
        const std::vector<std::string> presets = encoderPresets(codec);
        if (std::find(presets.begin(), presets.end(), requested.preset) == presets.end())
            return "--video-preset " + requested.preset + ": not a preset of " + codec + " (" +
                   joined(presets) + ")";
    }
    if (requested.crf >= 0 && (requested.crf < trade->lowestCrf || requested.crf > trade->highestCrf))
        return "--video-crf " + std::to_string(requested.crf) + ": " + codec + " takes " +
               std::to_string(trade->lowestCrf) + " to " + std::to_string(trade->highestCrf) +
               " (lower is better)";
    return "";
}

void handOverPixels(const uint32_t* pixels, size_t count, uint8_t* bytes) {
    size_t done = 0;
#if defined(__x86_64__) || defined(__i386__)
    static const bool shuffles = __builtin_cpu_supports("ssse3");
    if (shuffles) done = handOverPixelsSsse3(pixels, count, bytes);
#endif
    bytes += done * HANDED_OVER_BYTES_PER_PIXEL;
    for (size_t i = done; i < count; ++i) {
        const uint32_t pixel = pixels[i];
        bytes[0] = static_cast<uint8_t>(pixel);  // blue, the low byte
        bytes[1] = static_cast<uint8_t>(pixel >> 8);
        bytes[2] = static_cast<uint8_t>(pixel >> 16);
        bytes += HANDED_OVER_BYTES_PER_PIXEL;
    }
}

std::string pictureFilters(const VideoPicture& picture, uint32_t nativeWidth,
                           uint32_t nativeHeight) {
    auto size = [](uint32_t width, uint32_t height) {
        return std::to_string(width) + ":" + std::to_string(height);
    };
    // Every step is pinned to the frame buffer's own format, so that nothing
    // in between is converted (or coded in another colour model), and the
    // encoder's filters get the pixels they got when the renderer handed
    // over 32-bit words.
    const std::string pinned = std::string("format=") + rawPixelFormat();
    std::string filters = pinned;
    if (isNativePicture(picture, nativeWidth, nativeHeight)) return filters;
    const uint32_t scaledWidth = picture.scale * nativeWidth;
    const uint32_t scaledHeight = picture.scale * nativeHeight;
    if (picture.scale > 1)
        filters += ",scale=" + size(scaledWidth, scaledHeight) + ":flags=neighbor," + pinned;
    if (picture.shownWidth != scaledWidth || picture.shownHeight != scaledHeight)
        filters += ",scale=" + size(picture.shownWidth, picture.shownHeight) + ":flags=area," +
                   pinned;
    if (picture.shownWidth != picture.width || picture.shownHeight != picture.height)
        filters += ",pad=" + size(picture.width, picture.height) + ":" +
                   size(picture.left, picture.top) + ":black," + pinned;
    return filters;
}

std::vector<std::string> ffmpegArguments(const VideoPlan& plan, const EncoderChoice& encoders,
                                         const EncoderTrade& trade, const VideoPicture& picture,
                                         uint32_t nativeWidth, uint32_t nativeHeight,
                                         const std::string& wavPath,
                                         const std::string& outputPath) {
    const std::string size = std::to_string(nativeWidth) + "x" + std::to_string(nativeHeight);
    std::vector<std::string> arguments = {
        FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", "bgr24", "-video_size", size,
        "-framerate", std::to_string(plan.videoRate), "-i", "pipe:0",
        "-f", "wav", "-i", "file:" + wavPath,
        "-map", "0:v:0", "-map", "1:a:0", "-c:v", encoders.videoCodec};
    const EncoderSettings* settings = settingsOf(encoders.videoCodec);
    std::string filters = pictureFilters(picture, nativeWidth, nativeHeight);
    if (settings != nullptr && settings->filters[0] != '\0')
        filters += std::string(",") + settings->filters;
    arguments.push_back("-vf");
    arguments.push_back(filters);
    std::vector<std::string> encoderArguments;
    if (settings != nullptr)
        encoderArguments.assign(settings->arguments.begin(), settings->arguments.end());
    if (const TradeSettings* known = tradeOf(encoders.videoCodec)) {
        if (!trade.preset.empty()) setOption(encoderArguments, known->presetOption, trade.preset);
        if (trade.crf >= 0) setOption(encoderArguments, "-crf", std::to_string(trade.crf));
    }
    arguments.insert(arguments.end(), encoderArguments.begin(), encoderArguments.end());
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
