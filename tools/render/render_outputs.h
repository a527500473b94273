// The offline renderer's outputs beyond loading: each lives in its own file
// and is called by render_main.cpp after the song has been loaded with the
// same code the player uses.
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
    int32_t threads = 0;    // --threads: synthesis workers, 0 = one per core
    uint64_t memoryBudgetMegabytes = 0;  // --memory-budget: 0 = half of physical memory
    std::string videoPath;  // --video: pictures and sound through ffmpeg
    std::string videoCodec;            // --video-codec: ffmpeg encoder, empty = by container
    int32_t videoFramesPerSecond = 0;  // --video-fps: pictures per second, 0 = automatic
};

// Removes a partly written output, but only a regular file: a device or pipe
// named as the output (/dev/full, /dev/stdout) must survive a failed write.
void removePartialFile(const std::string& path);

// True when the options need the song synthesized (samples, WAV).
bool renderNeedsSynthesis(const RenderOptions& options);

// Runs the second loading phase with progress on stderr. Returns 0 or an exit
// status after printing a message.
int renderSynthesize(const RenderOptions& options);

// Writes the WAV file; 0 on success, otherwise prints a message and returns
// the exit status (1 for a write failure, 2 for a song that cannot be stored).
int renderWriteWav(const RenderOptions& options);

// Writes the PNG picture; 0 on success, otherwise an exit status after a
// message.
int renderWritePng(const RenderOptions& options);

// Sets up the display state the player has while it shows the song: frame
// buffer, intensity table, the --lang string set, --vscale, the paused flag
// and both rate meters at the nominal rate. 0, or 2 after a message.
int prepareViewState(const RenderOptions& options, bool paused);

// Checks the video options and that ffmpeg can be started, before any work
// is done. 0, or an exit status after a message.
int checkVideoOptions(const RenderOptions& options);

// Writes the video (every picture of the song and the synthesized sound) with
// ffmpeg; needs the song synthesized. 0, or an exit status after a message.
int renderWriteVideo(const RenderOptions& options);

// Extra "--stats" members that the synthesis adds (written after the loading
// members, each starting with a comma), e.g. `,"samples":1600,"seconds":0.0333`.
std::string renderSynthesisStats(const RenderOptions& options);
