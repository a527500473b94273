// The rules of full screen that the players' platforms share: which key
// presses switch it, and where the picture goes on the monitor. Plain
// arithmetic, no system call; any thread.
//
// A press switches only when it is a real press (the window system's
// auto-repeat of a held key never does, so a held F11 cannot flicker):
//   F11, with or without modifiers     switches to full screen and back;
//   Enter (either one) with Alt held   the same; that Enter is the window's,
//                                      never the program's (the platform
//                                      reports it up until it is let go of);
//   Esc                                returns to the window from full
//                                      screen, and does nothing in it.
#pragma once

#include <algorithm>
#include <cstdint>

enum class FullScreenKey : uint8_t { f11, enter, escape, other };

enum class FullScreenAction : uint8_t {
    none,
    toggle,  // to full screen from the window, to the window from full screen
    leave,   // to the window
};

inline FullScreenAction fullScreenActionFor(FullScreenKey key, bool altHeld, bool repeat,
                                            bool fullScreen) {
    if (repeat) return FullScreenAction::none;
    switch (key) {
        case FullScreenKey::f11: return FullScreenAction::toggle;
        case FullScreenKey::enter: return altHeld ? FullScreenAction::toggle : FullScreenAction::none;
        case FullScreenKey::escape: return fullScreen ? FullScreenAction::leave : FullScreenAction::none;
        case FullScreenKey::other: break;
    }
    return FullScreenAction::none;
}

// Where a picture of pictureWidth x pictureHeight is shown on a screen of
// screenWidth x screenHeight: scaled by `factor` (every pixel a factor x
// factor block) with its top left corner at (x, y) on the screen. The factor
// is the largest whole one at which the picture fits; on a screen smaller
// than the picture it is 1, and the picture's edges beyond the screen are
// cut off evenly (x or y is then negative). The picture is centred: the
// space left over is halved, rounded down, so that the extra pixel of an odd
// remainder goes to the right or the bottom edge.
struct PictureLayout {
    int64_t x = 0;
    int64_t y = 0;
    uint32_t factor = 1;
    int64_t width = 0;   // pictureWidth x factor
    int64_t height = 0;  // pictureHeight x factor
};

// Halves a difference, rounding toward minus infinity (also when it is
// negative, where integer division would round toward zero).
inline int64_t halfRoundedDown(int64_t difference) {
    return difference >= 0 ? difference / 2 : -((-difference + 1) / 2);
}

inline PictureLayout fullScreenLayout(uint32_t screenWidth, uint32_t screenHeight,
                                      uint32_t pictureWidth, uint32_t pictureHeight) {
    PictureLayout layout;
    if (pictureWidth == 0 || pictureHeight == 0) return layout;
    // Whole factors, the quotients rounded down.
    const uint32_t across = screenWidth / pictureWidth;
    const uint32_t down = screenHeight / pictureHeight;
    layout.factor = std::max(1u, std::min(across, down));
    layout.width = int64_t{pictureWidth} * layout.factor;
    layout.height = int64_t{pictureHeight} * layout.factor;
    layout.x = halfRoundedDown(int64_t{screenWidth} - layout.width);
    layout.y = halfRoundedDown(int64_t{screenHeight} - layout.height);
    return layout;
}
