// The renderer's command line as one record, filled by render_main.cpp and
// read by every output. Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct RenderOptions {
    std::string songPath;
    int32_t framesPerSecond = 60;
    bool stats = false;
    std::string gridPath;   // --grid: the grid as text
    std::string wavPath;    // -o / --wav: the synthesized song as WAV
    std::string pngPath;    // --png: the picture at one frame
    int32_t frame = 0;      // --frame: playFrame of that picture
    int32_t verticalScale = 5;
    std::string language = "en";
    bool paused = false;    // --paused: the start prompt in the picture
    bool quiet = false;     // --quiet: no progress bars
    int32_t threads = 0;    // --threads: loading, synthesis and drawing threads, 0 = one per core
    uint64_t memoryBudgetMegabytes = 0;  // --memory-budget: 0 = half of physical memory
    std::string videoPath;  // --video: pictures and sound through ffmpeg
    std::string videoCodec;            // --video-codec: ffmpeg encoder, empty = by container
    int32_t videoFramesPerSecond = 0;  // --video-fps: pictures per second, 0 = automatic
    std::string videoSize;             // --video-size: "WxH", empty = the native picture
    std::string videoFit = "whole";    // --video-fit: whole or sharp
    std::string videoPreset;           // --video-preset: the encoder's, empty = the default
    int32_t videoCrf = -1;             // --video-crf: the encoder's quality, -1 = the default
};
