// A one-line progress bar on stderr for the renderer's long steps, drawn by a
// small thread that samples a counter ten times a second. Nothing is drawn
// when stderr is not a terminal or when the bar is disabled.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

struct ProgressBar {
    const char* label = "";
    const std::atomic<uint64_t>* done = nullptr;  // counter to show
    uint64_t total = 0;                           // its final value
    const char* unit = "";
    std::atomic<bool> running{false};
    std::thread thread;
};

// Starts drawing `bar` when `enabled` and stderr is a terminal.
void startProgress(ProgressBar& bar, bool enabled);

// Stops the thread and finishes the line with the counter's last value.
void stopProgress(ProgressBar& bar);
