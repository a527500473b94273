// The player's lines about its sound device on stderr: one when the sound
// goes (or no device opened at the start) and one when it is back, at the
// loaders' ticks (pumpOnTick) and at the playback passes alike, and nothing
// while the device stays gone or stays open. The device thread's word is
// the handle it publishes (audioDevice.handle), set here by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/playback_loop.h"
#include "shell/sound_notice.h"
#include "synth/audio_device.h"
#include "synth/build_constants.h"
#include "tests/support/player_state.h"

namespace {

std::string noticeLine(const char* text) {
    return "quilvane-" + std::to_string(STEPS_PER_OCTAVE) + ": " + text + "\n";
}

// One window step as a stage takes it: a loader's tick, or a playback pass.
void noticeStep(bool playing) {
    shell.tickPending.store(true);
    if (playing) {
        playbackPass();
    } else {
        pumpOnTick();
    }
}

TEST(SoundNotices, OneLineWhenTheSoundGoesAndOneWhenItIsBackInEveryStage) {
    const std::string gone = noticeLine(SOUND_GONE_TEXT);
    const std::string back = noticeLine(SOUND_BACK_TEXT);
    const std::string none = noticeLine(SOUND_NONE_AT_START_TEXT);
    const struct {
        const char* name;
        SoundHandle atStart;               // the device open when it started
        std::vector<SoundHandle> handles;  // the device open at each step
        std::string said;                  // everything on stderr
    } rows[] = {
        {"open throughout", 7, {7, 7, 7, 7}, ""},
        {"gone for a while, then back", 7, {7, 0, 0, 0, 0, 0, 8, 8}, gone + back},
        {"gone and back twice", 7, {0, 9, 9, 0, 0, 10}, gone + back + gone + back},
        {"none at the start, one later", 0, {0, 0, 0, 7, 7}, none + back},
        {"none at all", 0, {0, 0, 0, 0}, none},
    };
    for (const bool playing : {false, true}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(row.name) + (playing ? ", playing" : ", loading"));
            resetPlayerState();
            shell.loadingPhase.store(playing ? 0 : 1);
            audioDevice.handle.store(row.atStart);
            ::testing::internal::CaptureStderr();
            beginSoundNotices();
            for (const SoundHandle handle : row.handles) {
                audioDevice.handle.store(handle);
                noticeStep(playing);
            }
            EXPECT_EQ(::testing::internal::GetCapturedStderr(), row.said);
        }
    }
    audioDevice.handle.store(0);
}

TEST(SoundNotices, NothingIsSaidBeforeTheDeviceStartsOrAfterTheReset) {
    resetPlayerState();
    ::testing::internal::CaptureStderr();
    // The chooser runs before the audio device exists: no device, no word.
    for (const SoundHandle handle : {SoundHandle{0}, SoundHandle{7}, SoundHandle{0}}) {
        audioDevice.handle.store(handle);
        noticeStep(false);
    }
    audioDevice.handle.store(7);
    beginSoundNotices();
    resetPlayerState();  // the one reset forgets the device
    audioDevice.handle.store(0);
    noticeStep(true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
