// Helpers shared by the display tests: readable texts in failure messages,
// a known display state before each test (PNG pictures: png_file.h).
//
// Test thread only. Touches the program-wide display state (frame buffer,
// text top, intensity table, current string set) and the shell, song and
// grid records the views read.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <string_view>

#include "display/frame_buffer.h"
#include "display/intensity_table.h"
#include "display/string_sets.h"
#include "midi/song_info.h"
#include "shell/pacing.h"
#include "shell/shell_state.h"
#include "synth/build_constants.h"
#include "synth/frame_grid.h"
#include "tests/support/program_state.h"

// A colour no drawing produces: a buffer filled with it before a drawing
// shows which pixels the drawing left alone.
inline constexpr uint32_t UNDRAWN = 0x00123456u;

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
