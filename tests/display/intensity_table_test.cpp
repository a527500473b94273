// Tests of the stored sRGB thresholds, the unrolled search and the filled
// intensity table.
//
// Test thread only.
#include <cmath>

#include "display/intensity_table.h"
#include "tests/support/display.h"

namespace {

// sRGB decoding: code value fraction s to linear light.
double decodeSrgb(double s) {
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
}

TEST(IntensityTable, ThresholdsFollowTheSrgbCurveExceptEntry86) {
    for (int i = 0; i <= 254; ++i) {
        const int32_t rule =
            static_cast<int32_t>(std::ceil(65536.0 * decodeSrgb((i + 0.5) / 255.0)));
        const int32_t expected = i == 86 ? 6172 : rule;
        EXPECT_EQ(INTENSITY_THRESHOLDS[i], expected) << "threshold " << i;
    }
    EXPECT_EQ(INTENSITY_THRESHOLDS[255], -1);
    const int32_t reference[][2] = {{0, 10},    {1, 30},      {8, 170},    {9, 189},
                                    {86, 6172}, {127, 14028}, {254, 65245}};
    for (const auto& row : reference)
        EXPECT_EQ(INTENSITY_THRESHOLDS[row[0]], row[1]) << "threshold " << row[0];
}

// The unrolled search equals a plain count of the thresholds at or below v,
// for every entry of the table and beyond its ends.
TEST(IntensityTable, SearchCountsTheThresholdsAtOrBelow) {
    for (int32_t v = -5; v <= INTENSITY_FULL + 5; ++v) {
        int count = 0;
        for (int i = 0; i <= 254; ++i) count += INTENSITY_THRESHOLDS[i] <= v ? 1 : 0;
        ASSERT_EQ(intensityByte(v), count) << "v " << v;
    }
}

TEST(IntensityTable, NamedEntries) {
    buildIntensityTable();
    struct Case {
        int32_t first;
        int32_t last;
        uint8_t value;
    };
    const Case cases[] = {
        {0, 9, 0},           {10, 10, 1},         {29, 29, 1},         {30, 30, 2},
        {6171, 6171, 86},    {6172, 6172, 87},    {16384, 16384, 137}, {32768, 32768, 188},
        {49152, 49152, 225}, {65244, 65244, 254}, {65245, 65536, 255},
    };
    for (const Case& c : cases)
        for (int32_t v = c.first; v <= c.last; ++v)
            EXPECT_EQ(intensityTable[v], c.value) << "entry " << v;
    for (int32_t v = 1; v <= INTENSITY_FULL; ++v)
        ASSERT_LE(intensityTable[v - 1], intensityTable[v]) << "decreases at " << v;
}

}  // namespace
