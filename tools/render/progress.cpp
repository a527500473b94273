// Progress bar drawing for the renderer (its own thread, reads one atomic).
#include "tools/render/progress.h"

#include <chrono>
#include <cstdio>

#include "platform/terminal.h"

namespace {
void drawLine(const ProgressBar& bar) {
    constexpr int WIDTH = 30;
    uint64_t done = bar.done->load(std::memory_order_relaxed);
    if (done > bar.total) done = bar.total;
    // Filled cells rounded down, so the bar is full only when the work is.
    const int filled =
        bar.total == 0 ? WIDTH : static_cast<int>(done * WIDTH / bar.total);
    char cells[WIDTH + 1];
    for (int i = 0; i < WIDTH; ++i) cells[i] = i < filled ? '#' : '.';
    cells[WIDTH] = 0;
    std::fprintf(stderr, "\r%-12s [%s] %llu/%llu %s", bar.label, cells,
                 static_cast<unsigned long long>(done),
                 static_cast<unsigned long long>(bar.total), bar.unit);
    std::fflush(stderr);
}
}  // namespace

void startProgress(ProgressBar& bar, bool enabled) {
    if (!enabled || !platformStandardErrorIsTerminal() || bar.done == nullptr) return;
    bar.running.store(true);
    bar.thread = std::thread([&bar] {
        while (bar.running.load()) {
            drawLine(bar);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

void stopProgress(ProgressBar& bar) {
    if (!bar.thread.joinable()) return;
    bar.running.store(false);
    bar.thread.join();
    drawLine(bar);
    std::fputc('\n', stderr);
}
