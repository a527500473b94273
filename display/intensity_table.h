// The intensity table: linear-light intensity 0..65536 to an 8-bit sRGB
// code value.
//
// The main view mixes every colour channel in linear light as an integer
// intensity from 0 (dark) to 65536 (full) and shows it through one lookup
// here. Filled once at start-up by the program driver, before any view
// draws; read-only afterwards, so any thread may read it.
#pragma once

#include <cstdint>

inline constexpr int32_t INTENSITY_FULL = 65536;

// Entry i (0..254) is the smallest intensity that maps to code value i + 1:
// ceil(65536 * D((i + 0.5) / 255)) with D the sRGB decoding function, except
// entry 86, which holds 6172 (the formula gives 6173). Entry 255 is -1 and is
// never consulted.
extern const int32_t INTENSITY_THRESHOLDS[256];

// 65537 entries, so that full intensity 65536 has its own.
extern uint8_t intensityTable[INTENSITY_FULL + 1];

// The code value of intensity v: the number of thresholds 0..254 that are <= v.
uint8_t intensityByte(int32_t v);

// Fills every entry v of intensityTable with intensityByte(v).
void buildIntensityTable();
