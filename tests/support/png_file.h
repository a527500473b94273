// The tests' pictures: PNG files read and written with the program's own
// codec (tools/png/), and the frame buffer compared with a picture.
//
// Test thread only; reads the program-wide frame buffer.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "display/frame_buffer.h"
#include "tools/png/png_file.h"

// A picture read from a file: 0x00RRGGBB words, rows top-down.
using TestImage = PngPicture;

// Reads an 8-bit RGB picture; false (with `why` set) when it cannot.
inline bool readPng(const std::string& path, TestImage& image, std::string& why) {
    const PngResult result = readPngFile(path.c_str(), image);
    if (result != PngResult::ok) why = pngResultText(result);
    return result == PngResult::ok;
}

// Writes the frame buffer as an 8-bit RGB picture.
inline bool writeFrameBufferPng(const std::string& path) {
    return writePngFile(path.c_str(), frameBuffer.pixels.data(), frameBuffer.width,
                        frameBuffer.height) == PngResult::ok;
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
