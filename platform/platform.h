// The platform fence: every operation the program needs from the operating
// system, the window system and the sound device, as free functions.
//
// Two implementations exist. platform/sdl/ runs the real player over SDL2 and
// POSIX; platform/headless/ is a scripted stand-in used by the offline
// renderer and by the tests (no window, no sound card, keys and clock driven
// by the test). Nothing outside platform/ includes SDL.
//
// Threads: everything here is called on the main thread except where a
// comment says otherwise. The sound-device operations are called by the audio
// device thread; platformPresentPixels may be called by either thread.
//
// Sections: window, events, pictures, keyboard, counter and sleep, threads,
// a new start, memory, sound device, file dialogs, failure messages.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// ---- Window ---------------------------------------------------------------
// Creates the program's only window: `title` as its caption, a client area of
// exactly width x height pixels, centred on the screen, neither resizable nor
// maximisable, shown and raised; plus the surface that platformPresentPixels
// fills. The calling thread becomes the main thread. Returns false when the
// window system cannot be reached or the window cannot be made.
//
// Full screen is the window's own business, as moving or minimising it is:
// F11 or Alt+Enter (either Alt, either Enter) switches the window to full
// screen over its monitor and back, and Esc also returns; the program above
// never knows. In full screen every picture is shown scaled by the largest
// whole factor that fits the monitor, every pixel a square block (nearest
// neighbour), centred on black, with the mouse cursor hidden; back in the
// window it is as it was (size, place, the picture one to one). The keys are
// taken wherever the window's events are handled (the chooser, the loading,
// playback), and platform/full_screen.h holds the rules both platforms
// share.
bool platformCreateWindow(const char* title, uint32_t width, uint32_t height);

// ---- Events ---------------------------------------------------------------
// What one pump of the window's queue brought the program.
enum class WindowEventKind : uint8_t {
    none,         // nothing the program must act on
    quit,         // the window was closed or a quit requested
    fileDropped,  // a file was dropped onto the window: `file`
};

struct WindowEvent {
    WindowEventKind kind = WindowEventKind::none;
    // For fileDropped: the name of the first file of the drop (a drop of
    // several files gives only its first), whole, as the system gave it.
    std::string file;
};

// Takes at most one event from the window's queue and handles it; returns at
// once when none is queued. A drop made while a file dialog was up is not
// reported (it was not meant for the program, as the keys typed there).
WindowEvent platformPumpOneEvent();

// ---- Pictures -------------------------------------------------------------
// Shows a picture of the window's size: width x height pixels of 0x00RRGGBB,
// rows top-down, copied unscaled to the client area at (0, 0). Any thread:
// on the main thread the picture is shown at once; on another thread (one at
// a time) it is copied and handed over, and the main thread shows it at its
// next event pump. The hand-over swaps buffers under a lock held only for the
// swap, so a thread that presents never waits for the window system. A
// picture shown by the main thread discards a hand-over that has not been
// shown yet, so an older picture never covers a newer one.
void platformPresentPixels(const uint32_t* pixels);

// ---- Keyboard -------------------------------------------------------------
// The keys the program polls. The two Ctrl, Shift and Enter keys are told
// apart here; the shell decides that either one counts. Letter keys are the
// keys that type that letter in the current keyboard layout.
enum class Key : uint8_t {
    up,
    down,
    left,
    right,
    space,
    enter,        // the main Enter (Return) key
    keypadEnter,  // Enter on the numeric keypad
    leftCtrl,
    rightCtrl,
    leftShift,
    rightShift,
    pageUp,
    pageDown,
    insert,
    home,
    d,
    e,
    f,
    g,
    o,
    p,
    q,
    r,
    s,
    count
};
inline constexpr size_t KEY_COUNT = static_cast<size_t>(Key::count);

// One poll of the keyboard. `down` is only ever set while `foreground` is
// (the window has keyboard focus). A key counts as down when it is held now
// or was pressed at any moment since the previous poll, so that a tap shorter
// than one pass is not lost at low frame rates. Only real presses count: the
// window system's auto-repeat of a held key is never taken for a press, so a
// key released between two polls counts once whatever the frame rate. The
// Enter of Alt+Enter belongs to full screen: it is not down, nor pressed,
// until it has been let go of.
struct KeyboardState {
    bool foreground = false;
    bool down[KEY_COUNT] = {};
};

KeyboardState platformPollKeyboard();

// Forgets every press noted since the previous poll; keys held now still
// count as down at the next poll. Called when a stage that polls keys begins
// (a press from before it, such as a tap while the song loaded, belongs to
// no stage), and after a file dialog (presses made while a dialog was up were
// meant for the dialog).
void platformForgetKeyPresses();

inline bool isDown(const KeyboardState& keys, Key key) {
    return keys.down[static_cast<size_t>(key)];
}

// ---- Counter and sleep ----------------------------------------------------
uint64_t platformCounterFrequency();  // counter ticks per second
uint64_t platformCounter();           // monotonic counter reading
void platformSleepMilliseconds(uint32_t milliseconds);  // any thread

// ---- Threads --------------------------------------------------------------
// Starts a detached thread running entry(argument) with at least
// `stackBytes` of stack. Returns false when the thread cannot be created.
bool platformStartThread(void (*entry)(void*), void* argument, size_t stackBytes);

// Ends the process at once with exit status `status`, from any thread:
// nothing more runs in it (no exit handlers, destructors or library
// clean-up), since the audio device thread may still be running and using
// program state, the sound device and its libraries. The caller flushes
// what must be written first.
[[noreturn]] void platformEndProcess(int status);

// ---- A new start ------------------------------------------------------------
// Starts the program afresh with `songPath` as its only argument, as if the
// user had started it so: on POSIX this process's image is replaced by the
// program's own file (exec, no shell; the standard streams are kept, every
// other descriptor closed), on Windows a new process of the program's own
// file is started with the name quoted as one argument, and this one ends
// with status 0. Either way nothing of this run (its threads, its window,
// its sound device) outlives the call. The caller flushes what must be
// written first. Returns only when no new start could be made; this run
// then goes on as it was. Main thread.
void platformStartAfresh(const std::string& songPath);

// ---- Memory -----------------------------------------------------------------
// Any thread. Bytes of physical memory, 0 when the system does not say.
uint64_t platformPhysicalMemoryBytes();
// The smallest limit the system sets on this process's memory (address
// space, data segment, job), in bytes; 0 when none is set.
uint64_t platformProcessMemoryLimitBytes();

// ---- Sound device ---------------------------------------------------------
// A small block-queue model of an output device: blocks of sample bytes are
// queued and played in order, straight from the caller's memory (the caller
// may keep writing parts of a queued block that are not yet played); the
// device reports how many bytes it has played and whether a block is still
// queued. A device can fail or go away while it is open (its sound server
// ended, the hardware unplugged); it then says so (platformSoundLost, or
// platformSoundCheck when asked) and is closed, and the default device may
// be opened again later. A device may also be slow: start to play a new
// stream seconds after the open, or stand still for a while; its position
// then stands still, which is no failure. Called by the audio device
// thread, apart from pause and restart and the first open.

// Stream format of the device, fixed when it is opened.
struct SoundFormat {
    uint16_t formatTag = 1;       // 1 integer PCM, 3 IEEE floating point
    uint16_t channels = 1;
    uint32_t sampleRate = 48000;  // sample frames per second
    uint32_t bytesPerSecond = 96000;
    uint16_t blockAlign = 2;      // bytes per sample frame
    uint16_t bitsPerSample = 16;  // integer PCM of 8 bits is unsigned, wider is signed
};

inline constexpr uint16_t SOUND_FORMAT_PCM = 1;
inline constexpr uint16_t SOUND_FORMAT_FLOAT = 3;

// One block descriptor. `data` and `length` are set by the caller before
// preparing; `queued` is true from platformSoundQueue until the device has
// played the block's last byte (release store by the device).
struct SoundBlock {
    uint8_t* data = nullptr;
    uint32_t length = 0;  // bytes
    bool prepared = false;
    std::atomic<bool> queued{false};
};

using SoundHandle = uint32_t;  // 0: no device

// Opens the default output device with `format`, playing at once (blocks
// queued later are played as they come), its position at 0 and nothing
// queued. Returns 0 and a handle, or a positive error code and handle 0. At
// most one device is open at a time: the main thread opens the first, the
// audio device thread opens it again after closing a lost one.
int32_t platformSoundOpen(const SoundFormat& format, SoundHandle* handle);
void platformSoundPrepare(SoundHandle handle, SoundBlock* block);
// Appends the block to the play queue; at most four blocks may be queued.
void platformSoundQueue(SoundHandle handle, SoundBlock* block);
bool platformSoundIsQueued(SoundHandle handle, const SoundBlock* block);
// Bytes played since the device was opened, wrapping after 2^32.
uint32_t platformSoundPosition(SoundHandle handle);
// Tells the device that the queued blocks hold the stream up to byte
// `streamBytes` (counted as the position is, wrapping after 2^32); called
// after every chunk written. The device never plays past it: if it gets
// there before more is written, it plays silence and its position stands
// still, as with no block queued, so it never reads a chunk while it is
// being written. (A device that copies the blocks when they are queued may
// ignore it.)
void platformSoundWritten(SoundHandle handle, uint32_t streamBytes);
// True once the device has failed or gone away: a position it could not
// tell, a block it would not take, a device or server that ended. A lost
// device plays nothing more (its position may stand still or run on); the
// caller closes it.
bool platformSoundLost(SoundHandle handle);
// Asks the device whether it is lost, in whatever way makes it report a
// stream or server that has ended; called when its position has stood still
// for a while although the queued blocks hold sound ahead of it. True when
// it is lost (platformSoundLost is true from then on). A device that is
// merely slow (a sink that starts seconds late, a long buffer) answers
// false, and the caller waits for it. The question may pause and restart
// the device; the caller applies the pause it last asked for again.
bool platformSoundCheck(SoundHandle handle);
// Closes the device and forgets its queue; the blocks it held are the
// caller's again.
void platformSoundClose(SoundHandle handle);
// Main thread; a handle the audio device thread has closed meanwhile is
// ignored.
void platformSoundPause(SoundHandle handle);
void platformSoundRestart(SoundHandle handle);

// ---- File dialogs ---------------------------------------------------------
// One entry of a dialog's filter list; the pattern is of the form "*.ext" or
// "*.*" (every file).
struct FileFilter {
    const char* name;
    const char* pattern;
};

struct FileDialogRequest {
    bool save = false;                  // false: open an existing file
    const FileFilter* filters = nullptr;  // the first one is preselected
    uint32_t filterCount = 0;
    const char* defaultExtension = "";  // without the dot; added to a saved
                                        // name typed without an extension
};

enum class DialogOutcome {
    chosen,       // `chosenPath` holds the name, whole, as the user gave it
    cancelled,    // the user cancelled, or the dialog failed
    unavailable,  // no dialog program could be started (acts as a cancel)
    quit,         // the window was closed while the dialog was up
};

// Shows a modal file dialog over the window and waits for the answer. The
// window keeps being served meanwhile: pictures handed over by the audio
// thread are shown, and closing it ends the dialog with `quit`. Saving never
// asks before replacing an existing file.
DialogOutcome platformFileDialog(const FileDialogRequest& request, std::string& chosenPath);

// ---- Failure messages -----------------------------------------------------
// Shows `text` to the user just before the program ends with a failure, where
// its standard error may reach nobody: the Windows player, started from
// Explorer or the Start menu, has no console, so there a message box over the
// window (with `caption` as its title and an OK button) shows it and waits
// for OK, while the window goes on showing the pictures the audio thread
// hands over. The SDL player leaves it to standard error, where the caller
// has printed the same text already. Main thread.
void platformShowFailure(const char* caption, const char* text);
