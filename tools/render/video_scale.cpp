// Nearest-neighbour scaling by a whole factor (plain code, any thread): each
// native row is widened once and copied `scale` times.
#include "tools/render/video_scale.h"

#include <cstring>

void scalePicture(const uint32_t* native, uint32_t nativeWidth, uint32_t nativeHeight,
                  const VideoPicture& picture, uint32_t* out) {
    const size_t stride = picture.width;
    const uint32_t scale = picture.scale;
    for (uint32_t y = 0; y < nativeHeight; ++y) {
        const uint32_t* source = native + static_cast<size_t>(y) * nativeWidth;
        uint32_t* first = out + (picture.top + static_cast<size_t>(y) * scale) * stride + picture.left;
        uint32_t* cell = first;
        for (uint32_t x = 0; x < nativeWidth; ++x)
            for (uint32_t k = 0; k < scale; ++k) *cell++ = source[x];
        const size_t rowBytes = static_cast<size_t>(nativeWidth) * scale * sizeof(uint32_t);
        for (uint32_t k = 1; k < scale; ++k) std::memcpy(first + k * stride, first, rowBytes);
    }
}
