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

VideoPicture fitPicture(uint32_t nativeWidth, uint32_t nativeHeight, uint32_t width,
                        uint32_t height, VideoFit fit) {
    VideoPicture picture;
    picture.width = width;
    picture.height = height;
    if (nativeWidth == 0 || nativeHeight == 0) return picture;
    const uint32_t whole = std::min(width / nativeWidth, height / nativeHeight);  // floor of each
    if (whole == 0) return picture;
    picture.scale = whole;
    picture.shownWidth = whole * nativeWidth;
    picture.shownHeight = whole * nativeHeight;
    if (fit == VideoFit::sharp) {
        // The side whose ratio is the smaller binds and is filled; the other
        // follows the picture's shape, rounded down (products below 2^27).
        uint32_t shownWidth = width;
        uint32_t shownHeight = height;
        if (static_cast<uint64_t>(width) * nativeHeight >= static_cast<uint64_t>(height) * nativeWidth)
            shownWidth = static_cast<uint32_t>(static_cast<uint64_t>(nativeWidth) * height / nativeHeight);
        else
            shownHeight = static_cast<uint32_t>(static_cast<uint64_t>(nativeHeight) * width / nativeWidth);
        if (shownWidth != picture.shownWidth || shownHeight != picture.shownHeight) {
            picture.scale = whole + 1;  // larger than shown on both sides
            picture.shownWidth = shownWidth;
            picture.shownHeight = shownHeight;
        }
    }
    picture.left = (width - picture.shownWidth) / 2;  // floor
    picture.top = (height - picture.shownHeight) / 2;
    return picture;
}

bool parseVideoSize(const std::string& text, uint32_t& width, uint32_t& height) {
    const size_t cross = text.find('x');
    if (cross == std::string::npos) return false;
    uint64_t sides[2] = {0, 0};
    const std::string parts[2] = {text.substr(0, cross), text.substr(cross + 1)};
    for (int k = 0; k < 2; ++k) {
        if (parts[k].empty() || parts[k].size() > 5) return false;
        for (const char c : parts[k]) {
            if (c < '0' || c > '9') return false;
            sides[k] = sides[k] * 10 + static_cast<uint64_t>(c - '0');
        }
        if (sides[k] < 1 || sides[k] > MAX_VIDEO_SIDE) return false;
    }
    width = static_cast<uint32_t>(sides[0]);
    height = static_cast<uint32_t>(sides[1]);
    return true;
}
