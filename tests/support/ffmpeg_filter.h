// ffmpeg run on one raw picture with a filter chain, for the tests of what
// the video's encoder receives: 0x00RRGGBB pixels handed over as the
// renderer hands them (handOverPixels), the filters' output back as
// 0x00RRGGBB pixels. Test thread only; the tests skip where
// ffmpeg is not installed (platformFindProgram).
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/child_process.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tools/render/video_encoders.h"

// ffmpeg's name of the frame buffer's 32-bit pixels.
inline const char* rawPixelName() {
    return std::endian::native == std::endian::little ? "bgr0" : "0rgb";
}

// What ffmpeg makes of the `width` x `height` picture with `filters` (none
// when empty), with the unused byte of each pixel cleared. Empty when ffmpeg
// fails.
inline std::vector<uint32_t> filteredByFfmpeg(const std::vector<uint32_t>& pixels, uint32_t width,
                                              uint32_t height, const std::string& filters) {
    const TempDir dir;
    const std::string out = dir.file("out.raw");
    std::vector<std::string> arguments = {
        FFMPEG_PROGRAM, "-hide_banner", "-nostdin", "-loglevel", "error", "-f", "rawvideo",
        "-pix_fmt", "bgr24", "-video_size",
        std::to_string(width) + "x" + std::to_string(height), "-i", "pipe:0"};
    if (!filters.empty()) arguments.insert(arguments.end(), {"-vf", filters});
    arguments.insert(arguments.end(), {"-f", "rawvideo", "-pix_fmt", rawPixelName(), "file:" + out});
    ChildProcess ffmpeg;
    int error = 0;
    if (platformStartChild(arguments, ChildPipe::toInput, ffmpeg, error) != ChildStart::started)
        return {};
    std::vector<uint8_t> handedOver(pixels.size() * HANDED_OVER_BYTES_PER_PIXEL);
    handOverPixels(pixels.data(), pixels.size(), handedOver.data());
    const uint8_t* bytes = handedOver.data();
    size_t left = handedOver.size();
    while (left > 0) {
        size_t written = 0;
        if (platformWriteToChild(ffmpeg, bytes, left, written) != PipeWrite::wrote) break;
        bytes += written;
        left -= written;
    }
    platformClosePipe(ffmpeg);
    const ChildEnd end = platformWaitChild(ffmpeg);
    if (left > 0 || end.state != ChildState::exited || end.code != 0) return {};
    const std::vector<uint8_t> raw = readBytes(out);
    std::vector<uint32_t> result(raw.size() / sizeof(uint32_t));
    std::memcpy(result.data(), raw.data(), result.size() * sizeof(uint32_t));
    for (uint32_t& pixel : result) pixel &= 0x00FFFFFFu;  // the unused byte is ffmpeg's
    return result;
}
