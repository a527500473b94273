// The video's pictures at a size of their own (--video-size): the player's
// picture scaled by a whole factor, nearest neighbour, into a black picture
// (video_plan.h says where). Plain code, any thread.
#pragma once

#include <cstdint>

#include "tools/render/video_plan.h"

// Writes `native` (nativeWidth x nativeHeight pixels, rows top-down) into
// `out` (picture.width x picture.height pixels): native pixel (x, y) becomes
// the block of picture.scale x picture.scale pixels at (left + x * scale,
// top + y * scale). Only that area is written; the caller keeps the rest of
// `out` black. `picture` must come from fitPicture with a scale of 1 or more.
void scalePicture(const uint32_t* native, uint32_t nativeWidth, uint32_t nativeHeight,
                  const VideoPicture& picture, uint32_t* out);
