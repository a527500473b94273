// Helpers shared by the display tests: readable texts in failure messages,
// a known display state before each test, and PNG reading and writing.
//
// Test thread only. Touches the program-wide display state (frame buffer,
// text top, intensity table, current string set) and the shell, song and
// grid records the views read.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/string_sets.h"
#include "midi/song_info.h"
#include "shell/pacing.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "tests/support/program_state.h"

// UTF-8 form of a text, for messages. Units that are not valid on their own
// (surrogate halves) show as \uXXXX.
inline std::string toUtf8(const WideText& text) {
    std::string out;
    for (const char16_t unit : text.units) {
        const uint32_t u = unit;
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04X", u);
            out += escaped;
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    return out;
}

// GoogleTest prints texts through this (found by argument-dependent lookup).
inline void PrintTo(const WideText& text, std::ostream* out) { *out << '"' << toUtf8(text) << '"'; }

inline WideText wide(std::u16string_view literal) { return wideText(literal); }

// The pixel (x, y) of the frame buffer.
inline uint32_t pixelAt(uint32_t x, uint32_t y) {
    return frameBuffer.pixels[static_cast<size_t>(y) * frameBuffer.width + x];
}

// ---- PNG ----------------------------------------------------------------------

struct TestImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, rows top-down
};

// Reads an 8-bit RGB picture; false (with `why` set) when it cannot.
inline bool readPng(const std::string& path, TestImage& image, std::string& why) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&png, path.c_str()) == 0) {
        why = png.message;
        return false;
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) {
        why = png.message;
        png_image_free(&png);
        return false;
    }
    image.width = png.width;
    image.height = png.height;
    image.pixels.resize(static_cast<size_t>(png.width) * png.height);
    for (size_t i = 0; i < image.pixels.size(); ++i)
        image.pixels[i] =
            (uint32_t{rgb[3 * i]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) | rgb[3 * i + 2];
    return true;
}

// Writes the frame buffer as an 8-bit RGB picture.
inline bool writeFrameBufferPng(const std::string& path) {
    std::vector<uint8_t> rgb(frameBuffer.pixels.size() * 3);
    for (size_t i = 0; i < frameBuffer.pixels.size(); ++i) {
        const uint32_t p = frameBuffer.pixels[i];
        rgb[3 * i] = static_cast<uint8_t>(p >> 16);
        rgb[3 * i + 1] = static_cast<uint8_t>(p >> 8);
        rgb[3 * i + 2] = static_cast<uint8_t>(p);
    }
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = frameBuffer.width;
    png.height = frameBuffer.height;
    png.format = PNG_FORMAT_RGB;
    const bool ok = png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&png);
    return ok;
}

// Compares the frame buffer with a picture; on a difference the result says
// how many pixels differ and where the first one is.
inline ::testing::AssertionResult frameBufferEquals(const TestImage& expected) {
    if (expected.width != frameBuffer.width || expected.height != frameBuffer.height)
        return ::testing::AssertionFailure()
               << "size " << expected.width << "x" << expected.height << ", buffer "
               << frameBuffer.width << "x" << frameBuffer.height;
    size_t differing = 0;
    size_t first = 0;
    for (size_t i = 0; i < expected.pixels.size(); ++i)
        if (expected.pixels[i] != frameBuffer.pixels[i] && differing++ == 0) first = i;
    if (differing == 0) return ::testing::AssertionSuccess();
    char where[160];
    std::snprintf(where, sizeof where,
                  "%zu pixels differ; first at (%zu, %zu): expected 0x%06X, drawn 0x%06X",
                  differing, first % frameBuffer.width, first / frameBuffer.width,
                  expected.pixels[first], frameBuffer.pixels[first]);
    return ::testing::AssertionFailure() << where;
}
