// The plain first loading phase, as the first version of the program did it,
// kept as the baseline for the loading benchmarks: one fgetc per byte, a
// std::vector grid, a fresh pow per deposit, no prefetching. It follows the
// same reading rules for the well-formed songs the benchmarks generate (no
// misaligned chunks, no abandoned loads), and the benchmark checks that its
// grid equals the program's bit for bit before timing either.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "synth/frame_grid.h"

// Reads a MIDI file in one pass, a byte at a time: note starts fill slots, note ends turn them
// into energy in the grid rows. The first track builds the tempo list that later tracks use for
// their timing, so tracks must be read in file order. A final walk over the finished rows fills in
// tempo and tick position and turns the note counts per row into running totals.
struct PlainSong {
    std::vector<GridRow> rows;
    uint64_t notes = 0;
};

namespace plain_detail {

// The start is in ticks times tempo, as the track loop counts time; it becomes frames only when
// the note ends.
struct Slot {
    bool sounding = false;
    int8_t percussion = 0;
    uint16_t amplitude = 0, bin = 0;
    uint64_t start = 0;
};

// Spreads a note from s to e, in frames, over its rows. With s = 1.25, e = 3.5 and a = 100, row 1
// gets 0.75 * 100, row 2 gets decay^0.75 * 100 and row 3 gets half of row 2's value. False means
// nothing was added, and the caller then leaves the note uncounted.
inline bool deposit(PlainSong& song, double s, double e, float a, uint16_t b, int8_t percussion,
                    float decay) {
    if (!(e > s) || percussion < 0 || !(a > 0.0f)) return false;
    // Keeps the last row within int32_t; the negated test also refuses NaN.
    if (!(e <= 2147483648.0)) return false;
    const int32_t first = static_cast<int32_t>(std::floor(s));
    // An end exactly on a frame boundary adds no empty row: e = 3.0 gives row 2.
    const int32_t last = static_cast<int32_t>(std::ceil(e)) - 1;
    if (static_cast<size_t>(last) >= song.rows.size()) song.rows.resize(static_cast<size_t>(last) + 1);
    // Each sum is rounded back to float, so the order of deposits affects the exact bits.
    auto add = [](float& cell, double v) { cell = static_cast<float>(static_cast<double>(cell) + v); };
    song.rows[first].noteCount += 1;
    if (first == last) {
        add(song.rows[first].amplitude[b], (e - s) * a);
        return true;
    }
    add(song.rows[first].amplitude[b], (first + 1 - s) * a);
    float factor = 1.0f;
    if (first + 1 < last) {
        // The exponent is zero or negative, so the first multiplication below gives the decay at
        // the start of the next row.
        factor = static_cast<float>(std::pow(static_cast<double>(decay), first - s));
        for (int32_t k = first + 1; k < last; ++k) {
            factor = decay * factor;
            add(song.rows[k].amplitude[b], static_cast<double>(factor) * a);
        }
    }
    add(song.rows[last].amplitude[b], (e - last) * static_cast<double>(factor) * a);
    return true;
}

inline uint32_t readBig(std::FILE* f, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(std::fgetc(f));
    return v;
}

}  // namespace plain_detail

// Loads a well-formed song at `fps` with the plain code paths.
inline void plainLoadSong(const char* path, int32_t fps, float decay, PlainSong& song) {
    using namespace plain_detail;
    // Callers reuse the same song, so the rows and count of an earlier load must go.
    song = PlainSong{};
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return;
    uint16_t division = 0;
    std::vector<std::pair<uint64_t, uint32_t>> tempo = {{0, 333333}};
    uint32_t trackIndex = 0;
    for (;;) {
        char id[4];
        if (std::fread(id, 1, 4, f) != 4) break;
        const uint32_t length = readBig(f, 4);
        if (id[0] == 'M' && id[1] == 'T' && id[2] == 'h' && id[3] == 'd') {
            readBig(f, 4);
            division = static_cast<uint16_t>(readBig(f, 2));
            continue;
        }
        // With division 480 at 60 frames per second, a quarter note at tempo 500000 is 240000000
        // units, or 30 frames.
        const double scale = fps / (division * 1000000.0);
        // Slots are fresh for each track, so a note end cannot close a note of another track.
        std::vector<Slot> slots(16 * 128);
        uint8_t volume[16], running = 0;
        uint16_t bend[16];
        for (int c = 0; c < 16; ++c) volume[c] = 127, bend[c] = 8192;
        size_t ti = 0;
        uint64_t prev = 0, elapsed = 0, tick = 0;
        auto end = [&](uint32_t c, uint32_t k, uint64_t when) {
            Slot& s = slots[c * 128 + k];
            if (!s.sounding) return;
            song.notes += deposit(song, s.start * scale, when * scale, s.amplitude, s.bin,
                                  s.percussion, decay);
            s.sounding = false;
        };
        uint32_t p = 0;
        auto next = [&]() { ++p; return static_cast<uint8_t>(std::fgetc(f)); };
        while (p < length) {
            uint64_t delta = 0;
            uint8_t b;
            do b = next(), delta = (delta << 7) | (b & 0x7F);
            while (b & 0x80);
            tick += delta;
            // A delta may cross tempo changes, so each stretch is charged at its own tempo. From
            // tick 0 to 720, with 500000 changing to 250000 at 480, this gives 240000000 +
            // 60000000.
            while (ti + 1 < tempo.size() && tick >= tempo[ti + 1].first) {
                elapsed += (tempo[ti + 1].first - prev) * tempo[ti].second;
                prev = tempo[++ti].first;
            }
            elapsed += (tick - prev) * tempo[ti].second;
            prev = tick;
            b = next();
            const bool status = b & 0x80;
            if (status) running = b;
            const uint32_t c = running & 15;
            if (running == 0xFF) {
                const uint8_t type = status ? next() : b;
                uint64_t len = 0;
                do b = next(), len = (len << 7) | (b & 0x7F);
                while (b & 0x80);
                if (type == 0x51 && len == 3 && trackIndex == 0) {
                    const uint32_t t = (next() << 16) | (next() << 8) | next();
                    // A tempo at the tick of the last entry replaces it, which is how one at tick
                    // 0 overrides the starting value.
                    if (tempo.back().first == tick) tempo.back().second = t;
                    else tempo.push_back({tick, t});
                } else if (type == 0x2F && len == 0) {
                    // The closing entry marks the song's end and repeats the tempo before it, so a
                    // longer later track can move it without changing any timing.
                    if (trackIndex == 0) tempo.push_back({tick, tempo.back().second});
                    else if (tempo.back().first < tick) tempo.back().first = tick;
                    for (uint32_t ch = 0; ch < 16; ++ch)
                        for (uint32_t k = 0; k < 128; ++k) end(ch, k, elapsed);
                } else {
                    for (uint64_t i = 0; i < len; ++i) next();
                }
                continue;
            }
            // Under running status, b is already the first data byte.
            const uint8_t d1 = status ? next() : b;
            const uint8_t kind = running & 0xF0;
            // These messages have one data byte; reading a second would swallow the next delta.
            if (kind == 0xC0 || kind == 0xD0) continue;
            const uint8_t d2 = next();
            if (kind == 0x80 || (kind == 0x90 && d2 == 0)) {
                end(c, d1 & 127, elapsed);
            } else if (kind == 0x90) {
                // A repeated start on a sounding key overwrites the slot, and the earlier stretch
                // is not deposited.
                Slot& s = slots[c * 128 + (d1 & 127)];
                s.sounding = true;
                s.start = elapsed;
                const int64_t n = BIN_KEY_MUL * (4096 * int64_t(d1 & 127) + bend[c]) + BIN_OFFSET;
                // Rounds down for negative n too, where plain division would round towards zero.
                const int64_t bin = (n >= 0 ? n / BIN_DIVISOR : -((-n + BIN_DIVISOR - 1) / BIN_DIVISOR)) - BIN_SHIFT;
                const bool inBank = bin >= 0 && bin < int64_t(BIN_COUNT);
                // Zero amplitude makes deposit refuse a note outside the bank.
                s.amplitude = inBank ? static_cast<uint16_t>(volume[c] * d2) : 0;
                s.bin = inBank ? static_cast<uint16_t>(bin) : 0;
                s.percussion = c == 9 ? -1 : 0;
            } else if (kind == 0xB0 && d1 == 7) {
                volume[c] = d2;
            } else if (kind == 0xB0 && d1 == 123) {
                for (uint32_t k = 0; k < 128; ++k) end(c, k, elapsed);
            } else if (kind == 0xE0) {
                bend[c] = static_cast<uint16_t>((d2 & 127) * 128 + (d1 & 127));
            }
        }
        ++trackIndex;
    }
    std::fclose(f);
    // Row timing and totals, as the program's passes.
    tempo.back().second = 0;
    const uint64_t d = uint64_t(division) * 1000000, fr = uint64_t(fps);
    size_t s = 0;
    uint64_t start = 0, boundary = tempo.size() > 1 ? (tempo[1].first - tempo[0].first) * tempo[0].second : 0;
    uint64_t total = 0;
    for (uint64_t r = 0; r < song.rows.size(); ++r) {
        // Multiplying both sides avoids a rounded division; a row starting exactly on a boundary
        // stays in the earlier span.
        while (s + 1 < tempo.size() && boundary * fr < r * d) {
            ++s;
            start = boundary;
            if (s + 1 < tempo.size()) boundary += (tempo[s + 1].first - tempo[s].first) * tempo[s].second;
        }
        GridRow& row = song.rows[r];
        row.tempo = tempo[s].second;
        row.tickPosition = row.tempo ? tempo[s].first + (r * d / fr - start) / row.tempo : tempo[s].first;
        total += row.noteCount;
        row.noteCount = total;
    }
}
