// The audio device thread's arithmetic against a fake sound device: chunk
// counts, the lead and the pre-fill for every kind of frame rate, the order
// in which the device gets to play the chunks (also across the wrap of the
// 32-bit play position), the start-up result codes, and the timed stand-in
// used when no device opens.
//
// The fake device plays in simulated time: every 1 ms sleep of the ring
// thread lets it play a millisecond of sound from the blocks queued, and it
// checks each chunk it plays against what the callback wrote there.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "synth/audio_device.h"

namespace {

struct QueuedBlock {
    SoundBlock* block;
    uint64_t streamStart;  // stream byte at which the block starts playing
};

struct FakeDevice {
    int32_t openResult = 0;
    bool threadStarts = true;
    int32_t threadStartsSeen = 0;
    int32_t opens = 0;
    int32_t pauses = 0;
    int32_t restarts = 0;
    SoundFormat openedFormat;

    uint32_t positionOrigin = 0;  // what the position reads before anything plays
    uint64_t played = 0;          // stream bytes played
    uint32_t bytesPerSleep = 96;  // 1 ms at 96000 bytes per second
    std::deque<QueuedBlock> queue;
    uint64_t queuedEnd = 0;       // stream byte where the queue's last block ends
    std::vector<SoundBlock*> queueOrder;

    // Callback records.
    const DeviceRing* ring = nullptr;
    std::vector<int64_t> callOffsets;  // ring offset of each call's chunk
    std::vector<uint64_t> playedAtCall;
    uint32_t chunkBytes = 0;
    int64_t wrongChunksPlayed = 0;
    int64_t chunksPlayed = 0;
    const uint8_t* ringStart = nullptr;
    size_t ringSize = 0;
    bool playing = true;

    uint64_t counter = 0;
    uint64_t frequency = 1000000000ull;

    // The ring thread's written marks (stream bytes, counted as the
    // position is): each must be what the callback has written, and the
    // device must never have played past the last one.
    uint32_t writtenMark = 0;
    int64_t wrongMarks = 0;
    int64_t playedPastMark = 0;
};

FakeDevice fake;

uint8_t chunkPattern(uint64_t chunk) { return static_cast<uint8_t>(chunk % 251 + 1); }

// Plays `bytes` from the queue (less when the queue runs dry) and checks the
// first byte of every chunk that starts in that stretch.
void fakePlay(uint64_t bytes) {
    const uint64_t until = std::min(fake.played + bytes, fake.queuedEnd);
    while (fake.played < until) {
        QueuedBlock& head = fake.queue.front();
        const uint64_t blockEnd = head.streamStart + head.block->length;
        const uint64_t stop = std::min(until, blockEnd);
        for (uint64_t at = fake.played; at < stop; ++at) {
            if (fake.chunkBytes == 0 || at % fake.chunkBytes != 0) continue;
            fake.chunksPlayed += 1;
            const uint8_t heard = head.block->data[at - head.streamStart];
            if (heard != chunkPattern(at / fake.chunkBytes)) fake.wrongChunksPlayed += 1;
        }
        fake.played = stop;
        const uint32_t position = static_cast<uint32_t>(fake.positionOrigin + fake.played);
        if (fake.ring != nullptr && static_cast<int32_t>(fake.writtenMark - position) < 0)
            fake.playedPastMark += 1;
        if (fake.played == blockEnd) {
            head.block->queued.store(false);
            fake.queue.pop_front();
        }
    }
}

int32_t fakeOpen(const SoundFormat& format, SoundHandle* handle) {
    fake.opens += 1;
    fake.openedFormat = format;
    *handle = fake.openResult == 0 ? 7 : 0;
    return fake.openResult;
}
void fakePrepare(SoundHandle, SoundBlock* block) { block->prepared = true; }
void fakeQueue(SoundHandle, SoundBlock* block) {
    block->queued.store(true);
    fake.queue.push_back({block, fake.queuedEnd});
    fake.queuedEnd += block->length;
    fake.queueOrder.push_back(block);
}
bool fakeIsQueued(SoundHandle, const SoundBlock* block) { return block->queued.load(); }
uint32_t fakePosition(SoundHandle) {
    return static_cast<uint32_t>(fake.positionOrigin + fake.played);  // wraps
}
void fakePause(SoundHandle) { fake.pauses += 1; }
void fakeRestart(SoundHandle) { fake.restarts += 1; }
bool fakeStartThread(void (*)(void*), void*, size_t) {
    fake.threadStartsSeen += 1;
    return fake.threadStarts;
}
void fakeSleep(uint32_t milliseconds) {
    fake.counter += fake.frequency / 1000 * milliseconds;
    if (fake.playing) fakePlay(uint64_t{fake.bytesPerSleep} * milliseconds);
}
uint64_t fakeCounter() { return fake.counter; }
uint64_t fakeFrequency() { return fake.frequency; }
void fakeWritten(SoundHandle, uint32_t streamBytes) {
    fake.writtenMark = streamBytes;
    // Once the ring is known (after the pre-fill) the stream starts at the
    // position's origin.
    const uint64_t written = uint64_t{fake.chunkBytes} * fake.callOffsets.size();
    const uint32_t origin = fake.ring != nullptr ? fake.positionOrigin : 0;
    if (streamBytes != static_cast<uint32_t>(origin + written)) fake.wrongMarks += 1;
}

const SoundDeviceOps FAKE_OPS = {fakeOpen,    fakePrepare,     fakeQueue, fakeIsQueued,
                                 fakePosition, fakePause,      fakeRestart, fakeStartThread,
                                 fakeSleep,   fakeCounter,     fakeFrequency, fakeWritten};

// Writes the chunk's pattern and records where it went. Chunk k of the
// stream is the k-th call.
void recordingCallback(void*, uint8_t* destination, int32_t length) {
    const uint64_t chunk = fake.callOffsets.size();
    fake.callOffsets.push_back(destination - fake.ringStart);
    fake.playedAtCall.push_back(fake.played);
    std::memset(destination, chunkPattern(chunk), static_cast<size_t>(length));
}

AudioSpec programStream(int32_t framesPerSecond) {
    AudioSpec stream;
    stream.sampleRate = 48000;
    stream.format = AUDIO_FORMAT_S16;
    stream.channels = 1;
    stream.samples = static_cast<uint16_t>(48000 / framesPerSecond);
    stream.callback = recordingCallback;
    return stream;
}

// Starts the device on the fake and begins the ring; the ring's memory
// becomes known to the callback records once ringBegin has allocated it, so
// the pre-fill calls are re-based afterwards.
void beginRing(DeviceRing& ring, int32_t framesPerSecond, uint32_t positionOrigin) {
    fake = FakeDevice{};
    fake.positionOrigin = positionOrigin;
    ASSERT_EQ(startAudioDeviceWith(FAKE_OPS, programStream(framesPerSecond), nullptr), 0);
    fake.chunkBytes = audioDevice.stream.size;
    // ringBegin allocates the ring and pre-fills it in one call: record the
    // pre-fill through a ring whose memory is known beforehand.
    ring.ring.reserve(size_t{audioDevice.stream.size} * static_cast<size_t>(audioDevice.chunkCount));
    fake.ringStart = ring.ring.data();
    ringBegin(ring, audioDevice);
    ASSERT_EQ(fake.ringStart, ring.ring.data()) << "the ring moved after the pre-fill";
    fake.ring = &ring;
    ring.base = positionOrigin;  // as if the device had played that much already
}

struct RateRow {
    int32_t framesPerSecond;
    uint32_t chunkBytes;
    int32_t chunkCount;
    uint32_t ringBytes;
    uint32_t leadBytes;
    size_t prefillCalls;
};

const RateRow RATE_ROWS[] = {
    {1, 96000, 2, 192000, 9600, 1},       {2, 48000, 2, 96000, 9600, 1},
    {10, 9600, 12, 115200, 9600, 1},      {30, 3200, 38, 121600, 9600, 3},
    {60, 1600, 76, 121600, 9600, 6},      {100, 960, 128, 122880, 9600, 10},
    {48000, 2, 61440, 122880, 9600, 4800},
};

// Runs the ring until the device has played `passes` whole rings, checking
// every callback against the play position at that moment.
void runPasses(DeviceRing& ring, uint32_t passes, const char* row) {
    const uint64_t target = uint64_t{ring.ringBytes} * passes;
    uint64_t steps = 0;
    while (fake.played < target && steps < 100000000) {
        ringStep(ring);
        steps += 1;
    }
    ASSERT_GE(fake.played, target) << row << ": the device stopped playing";
    for (size_t k = 0; k < fake.callOffsets.size(); ++k) {
        const uint64_t stream = uint64_t{fake.chunkBytes} * k;
        ASSERT_EQ(fake.callOffsets[k], static_cast<int64_t>(stream % ring.ringBytes))
            << row << ": chunk " << k << " went to the wrong place in the ring";
        // Never a chunk the device has already played, never more than a
        // lead ahead of the play position.
        ASSERT_GE(stream, fake.playedAtCall[k]) << row << ": chunk " << k << " written too late";
        ASSERT_LE(stream, fake.playedAtCall[k] + ring.lead)
            << row << ": chunk " << k << " written too early";
    }
    EXPECT_EQ(fake.wrongChunksPlayed, 0) << row << ": the device played stale chunks";
    EXPECT_GT(fake.chunksPlayed, 0) << row;
    EXPECT_EQ(fake.wrongMarks, 0) << row << ": a written mark is not what the ring holds";
    EXPECT_EQ(fake.playedPastMark, 0) << row << ": the device got past the written mark";
    // The two descriptors are queued alternately.
    ASSERT_GE(fake.queueOrder.size(), passes);
    for (size_t k = 0; k < fake.queueOrder.size(); ++k)
        EXPECT_EQ(fake.queueOrder[k], &ring.blocks[k % 2]) << row << ": queue entry " << k;
}

TEST(AudioDeviceRing, ChunkCountLeadAndPrefillForEveryKindOfRate) {
    for (const RateRow& row : RATE_ROWS) {
        const std::string name = std::to_string(row.framesPerSecond) + " fps";
        DeviceRing ring;
        beginRing(ring, row.framesPerSecond, 0);
        EXPECT_EQ(audioDevice.stream.size, row.chunkBytes) << name;
        EXPECT_EQ(audioDevice.chunkCount, row.chunkCount) << name;
        EXPECT_EQ(ring.ringBytes, row.ringBytes) << name;
        EXPECT_EQ(ring.lead, row.leadBytes) << name;
        EXPECT_EQ(fake.callOffsets.size(), row.prefillCalls) << name;
        // Only the first descriptor is queued after the pre-fill, and it and
        // the second one both cover the whole ring.
        ASSERT_EQ(fake.queueOrder.size(), 1u) << name;
        EXPECT_EQ(fake.queueOrder[0], &ring.blocks[0]) << name;
        for (const SoundBlock& block : ring.blocks) {
            EXPECT_TRUE(block.prepared) << name;
            EXPECT_EQ(block.data, ring.ring.data()) << name;
            EXPECT_EQ(block.length, row.ringBytes) << name;
        }
        // The device was opened with the stream's format.
        EXPECT_EQ(fake.openedFormat.formatTag, SOUND_FORMAT_PCM) << name;
        EXPECT_EQ(fake.openedFormat.bytesPerSecond, 96000u) << name;
        EXPECT_EQ(fake.openedFormat.blockAlign, 2) << name;
        EXPECT_EQ(fake.openedFormat.bitsPerSample, 16) << name;
    }
}

TEST(AudioDeviceRing, DevicePlaysEveryChunkInOrderOverSeveralPasses) {
    for (const RateRow& row : RATE_ROWS) {
        const std::string name = std::to_string(row.framesPerSecond) + " fps";
        DeviceRing ring;
        beginRing(ring, row.framesPerSecond, 0);
        runPasses(ring, 3, name.c_str());
    }
}

TEST(AudioDeviceRing, OneTurnFillsWhileTheWritePositionIsNotALeadAhead) {
    DeviceRing ring;
    beginRing(ring, 60, 0);  // pre-filled: written 9600 = the lead
    fake.playing = false;
    const struct {
        uint64_t played;
        size_t calls;  // callback calls made by this turn
        uint32_t written;
    } turns[] = {
        {0, 1, 11200},     // exactly a lead ahead still fills one chunk
        {0, 0, 11200},     // now more than a lead ahead: sleep
        {1599, 0, 11200},  // one byte short of the next chunk being due
        {1600, 1, 12800},
        {4800, 2, 16000},  // two chunks due in one turn
        {4800, 0, 16000},
    };
    for (const auto& turn : turns) {
        fake.played = turn.played;
        const size_t before = fake.callOffsets.size();
        ringStep(ring);
        EXPECT_EQ(fake.callOffsets.size() - before, turn.calls) << "played " << turn.played;
        EXPECT_EQ(ring.written, turn.written) << "played " << turn.played;
    }
}

TEST(AudioDeviceRing, PlayPositionWrapAfter2To32BytesChangesNothing) {
    // The device has played almost 2^32 bytes: its position wraps in the
    // middle of the first pass and again never in this run. The ring must
    // behave exactly as it does from position 0.
    const uint32_t origins[] = {0xFFFFFFFFu - 60000u, 0xFFFFFFFFu - 9600u, 0xFFFFFFFFu};
    for (uint32_t origin : origins) {
        const std::string name = "origin " + std::to_string(origin);
        DeviceRing ring;
        beginRing(ring, 60, origin);
        runPasses(ring, 3, name.c_str());
        const size_t callsWithWrap = fake.callOffsets.size();
        const uint64_t playedWithWrap = fake.played;

        DeviceRing plain;
        beginRing(plain, 60, 0);
        while (fake.played < playedWithWrap) ringStep(plain);
        EXPECT_EQ(fake.callOffsets.size(), callsWithWrap) << name;
    }
}

TEST(AudioDeviceRing, PositionFarAheadOfTheQueueNeverWritesOutsideTheRing) {
    DeviceRing ring;
    beginRing(ring, 60, 0);
    fake.playing = false;
    // A broken device reports ten rings played at once.
    fake.played = uint64_t{ring.ringBytes} * 10;
    for (int k = 0; k < 1000; ++k) ringStep(ring);
    const int64_t lastChunk = static_cast<int64_t>(ring.ringBytes - audioDevice.stream.size);
    for (size_t k = 0; k < fake.callOffsets.size(); ++k) {
        ASSERT_GE(fake.callOffsets[k], 0) << "call " << k;
        ASSERT_LE(fake.callOffsets[k], lastChunk) << "call " << k;
    }
    EXPECT_LE(ring.written, 2 * ring.ringBytes);
}

TEST(AudioDeviceStart, ResultCodesAndTheCompletedStreamDescription) {
    struct Row {
        const char* name;
        uint16_t samples;
        int32_t openResult;
        bool threadStarts;
        int32_t expected;
        int32_t opens;
        int32_t threadStarted;
    };
    const Row rows[] = {
        {"no samples per chunk", 0, 0, true, -2, 0, 0},
        {"thread cannot be created", 800, 0, false, -1, 1, 1},
        {"device opens", 800, 0, true, 0, 1, 1},
        {"device fails to open: its code, thread started anyway", 800, 4, true, 4, 1, 1},
    };
    for (const Row& row : rows) {
        fake = FakeDevice{};
        fake.openResult = row.openResult;
        fake.threadStarts = row.threadStarts;
        AudioSpec stream = programStream(60);
        stream.samples = row.samples;
        AudioSpec obtained;
        EXPECT_EQ(startAudioDeviceWith(FAKE_OPS, stream, &obtained), row.expected) << row.name;
        EXPECT_EQ(fake.opens, row.opens) << row.name;
        EXPECT_EQ(fake.threadStartsSeen, row.threadStarted) << row.name;
        if (row.samples != 0) {
            EXPECT_EQ(obtained.size, 1600u) << row.name;
            EXPECT_EQ(obtained.silence, 0) << row.name;
            EXPECT_EQ(obtained.callback, recordingCallback) << row.name;
        }
    }

    // Unsigned 8-bit samples are silent at 0x80; a stereo chunk of 441
    // frames takes 1764 bytes at 16 bits.
    fake = FakeDevice{};
    AudioSpec unsignedStream = programStream(60);
    unsignedStream.format = 0x0008;
    AudioSpec obtained;
    startAudioDeviceWith(FAKE_OPS, unsignedStream, &obtained);
    EXPECT_EQ(obtained.silence, 0x80);
    EXPECT_EQ(obtained.size, 800u);
    AudioSpec stereo = programStream(60);
    stereo.channels = 2;
    stereo.samples = 441;
    startAudioDeviceWith(FAKE_OPS, stereo, &obtained);
    EXPECT_EQ(obtained.size, 1764u);
    EXPECT_EQ(audioDevice.chunkCount, 139);  // 61440 / 441, truncated
}

TEST(AudioDeviceStart, PauseAndResumeReachTheDevice) {
    fake = FakeDevice{};
    startAudioDeviceWith(FAKE_OPS, programStream(60), nullptr);
    setAudioPaused(0);
    EXPECT_EQ(fake.restarts, 1);
    EXPECT_EQ(fake.pauses, 0);
    setAudioPaused(1);
    EXPECT_EQ(fake.pauses, 1);
}

TEST(AudioDeviceWithoutDevice, CallsTheCallbackAtTheNominalRateFromTheCounter) {
    fake = FakeDevice{};
    fake.openResult = 3;
    fake.playing = false;
    ASSERT_EQ(startAudioDeviceWith(FAKE_OPS, programStream(60), nullptr), 3);
    TimedCallbacks timed;
    timed.ring.reserve(size_t{audioDevice.stream.size} * static_cast<size_t>(audioDevice.chunkCount));
    fake.ringStart = timed.ring.data();
    timedBegin(timed, audioDevice);
    ASSERT_EQ(fake.ringStart, timed.ring.data());

    // Chunk k is due once k chunks' worth of time (k / 60 s) has passed.
    const struct {
        uint64_t milliseconds;
        size_t calls;
    } checkpoints[] = {{0, 1}, {16, 1}, {17, 2}, {500, 31}, {1000, 61}, {2500, 151}};
    for (const auto& point : checkpoints) {
        while (fake.counter < point.milliseconds * 1000000ull) timedStep(timed);
        timedStep(timed);  // whatever is due exactly now
        EXPECT_EQ(fake.callOffsets.size(), point.calls) << "at " << point.milliseconds << " ms";
    }
    const int64_t lastChunk =
        static_cast<int64_t>(timed.ring.size()) - static_cast<int64_t>(audioDevice.stream.size);
    for (size_t k = 0; k < fake.callOffsets.size(); ++k) {
        ASSERT_GE(fake.callOffsets[k], 0);
        ASSERT_LE(fake.callOffsets[k], lastChunk);
    }

    // A five-second stall is not made up in a burst: one call, then the
    // nominal rate again.
    const size_t before = fake.callOffsets.size();
    fake.counter += 5000000000ull;
    timedStep(timed);
    EXPECT_EQ(fake.callOffsets.size(), before + 1);
    const uint64_t resumed = fake.counter;
    while (fake.counter < resumed + 1000000000ull) timedStep(timed);
    timedStep(timed);
    EXPECT_EQ(fake.callOffsets.size(), before + 1 + 60);
}

}  // namespace
