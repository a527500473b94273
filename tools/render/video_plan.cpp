// The video plan (plain arithmetic, any thread).
#include "tools/render/video_plan.h"

#include <algorithm>

int32_t defaultVideoRate(int32_t framesPerSecond) {
    for (int32_t rate = std::min(framesPerSecond, MAX_DEFAULT_VIDEO_RATE); rate > 1; --rate)
        if (framesPerSecond % rate == 0) return rate;
    return 1;
}

int32_t chosenVideoRate(int32_t framesPerSecond, int32_t requested) {
    return requested > 0 ? requested : defaultVideoRate(framesPerSecond);
}

VideoPlan planVideo(int32_t framesPerSecond, int32_t videoRate, uint64_t gridRows) {
    VideoPlan plan;
    plan.videoRate = videoRate;
    plan.frameStep = framesPerSecond / videoRate;  // exact: a divisor
    // Song frames 0 .. rows (rows + 1 blocks of sound); pictures at every k-th
    // of them: ceil((rows + 1) / k), at most 2^31 since rows is below 2^31.
    const uint64_t songFrames = gridRows + 1;
    const uint64_t step = static_cast<uint64_t>(plan.frameStep);
    plan.pictureCount = static_cast<uint32_t>((songFrames + step - 1) / step);  // ceiling
    return plan;
}
