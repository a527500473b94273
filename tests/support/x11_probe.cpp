// quilvane-x11-probe: looks at and acts on the player's window for the
// scripts that run the real player (tests/scripts/, through
// tests/scripts/lib/player_harness.sh), on the X display in $DISPLAY; and
// checks what the player was heard to play. Built by CMake with the tests,
// so the sanitizer builds reach it too.
//
//   quilvane-x11-probe close WINDOW
//       asks the window to close, as a window manager's close button does
//       (a WM_DELETE_WINDOW message);
//   quilvane-x11-probe lit WINDOW
//       prints how many pixels of the window are not black;
//   quilvane-x11-probe grab WINDOW OUT.rgb
//       writes the window's pixels as packed 8-bit RGB rows, top row first;
//   quilvane-x11-probe match WINDOW_OR_RGB PICTURE.png...
//       compares the window (or a grabbed .rgb file) with each picture and
//       prints one line per picture, "INDEX DIFFERENT_PIXELS", then
//       "best INDEX DIFFERENT_PIXELS";
//   quilvane-x11-probe await WINDOW PICTURE.png MILLISECONDS [X0 Y0 X1 Y1]...
//       grabs the window again and again until it shows the picture, pixel
//       for pixel outside the rectangles given (X1, Y1 excluded), or the time
//       is up; prints the different pixels of the last grab;
//   quilvane-x11-probe await-scaled WINDOW PICTURE.png MILLISECONDS FACTOR X Y [X0 Y0 X1 Y1]...
//       as await, for a window that shows the picture scaled: every pixel a
//       FACTOR x FACTOR block, the picture's top left corner at (X, Y) in
//       the window, and every pixel around it black; the rectangles left
//       out are given in the picture's own pixels;
//   quilvane-x11-probe cursor WINDOW
//       moves the pointer to the middle of the window and prints "hidden"
//       when the cursor shown there has no visible pixel, else "shown";
//   quilvane-x11-probe drop WINDOW FILE...
//       drops the files onto the window as a file manager does, through the
//       XDND protocol (version 5) with a text/uri-list of file: URIs, the
//       names made absolute and percent-encoded; succeeds when the window
//       has taken the drop and said it is finished with it;
//   quilvane-x11-probe changes WINDOW COUNT MILLISECONDS
//       waits until the window's picture has changed COUNT times (a player
//       that plays draws a new picture at every pass);
//   quilvane-x11-probe heard RECORDING.raw SONG.wav
//       checks that the recording (mono signed 16-bit little-endian samples,
//       as SDL's disk driver or a sound server's monitor records them) holds
//       the song's samples exactly, preceded by at least one second of
//       silence and followed by nothing but silence; prints what it found;
//   quilvane-x11-probe resumed RECORDING.raw SONG.wav AFTER_SECONDS BEFORE_SECONDS
//       checks a recording made after the sound came back from a sound
//       device that went away: its last sound is the song's end, and going
//       back from there it holds the song sample for sample to a place
//       between AFTER_SECONDS and BEFORE_SECONDS into the song (the bounds of
//       where playback had got to when the device was opened again) and at
//       least a second before its end; before that place only what may be
//       left of the outage. Prints where the sound resumed.
//
// Exit status 0 on success (for heard: the song was heard whole), 1 when the
// display, the window or a file cannot be used or the check fails, 2 for a
// wrong command line. Single-threaded.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <limits.h>
#include <stdlib.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tools/png/png_file.h"

namespace {

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgb;  // width * height * 3
};

Display* openDisplay() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) std::fprintf(stderr, "quilvane-x11-probe: cannot open the display\n");
    return display;
}

Window windowOf(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

bool grabWindow(const char* windowText, Picture& picture) {
    Display* display = openDisplay();
    if (display == nullptr) return false;
    const Window window = windowOf(windowText);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) == 0) {
        std::fprintf(stderr, "quilvane-x11-probe: no window %s\n", windowText);
        XCloseDisplay(display);
        return false;
    }
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) {
        std::fprintf(stderr, "quilvane-x11-probe: cannot read window %s\n", windowText);
        XCloseDisplay(display);
        return false;
    }
    picture.width = static_cast<uint32_t>(attributes.width);
    picture.height = static_cast<uint32_t>(attributes.height);
    picture.rgb.resize(size_t{picture.width} * picture.height * 3);
    uint8_t* out = picture.rgb.data();
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x) {
            const unsigned long pixel = XGetPixel(image, static_cast<int>(x), static_cast<int>(y));
            *out++ = static_cast<uint8_t>((pixel & image->red_mask) >> 16);
            *out++ = static_cast<uint8_t>((pixel & image->green_mask) >> 8);
            *out++ = static_cast<uint8_t>(pixel & image->blue_mask);
        }
    XDestroyImage(image);
    XCloseDisplay(display);
    return true;
}

bool readRgb(const char* path, uint32_t width, uint32_t height, Picture& picture) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    picture.width = width;
    picture.height = height;
    picture.rgb.resize(size_t{width} * height * 3);
    const bool whole = std::fread(picture.rgb.data(), 1, picture.rgb.size(), file) == picture.rgb.size();
    std::fclose(file);
    return whole;
}

bool readPng(const char* path, Picture& picture) {
    PngPicture png;
    if (readPngFile(path, png) != PngResult::ok) return false;
    picture.width = png.width;
    picture.height = png.height;
    picture.rgb.resize(png.pixels.size() * 3);
    uint8_t* out = picture.rgb.data();
    for (const uint32_t pixel : png.pixels) {
        *out++ = static_cast<uint8_t>(pixel >> 16);
        *out++ = static_cast<uint8_t>(pixel >> 8);
        *out++ = static_cast<uint8_t>(pixel);
    }
    return true;
}

int closeWindow(const char* windowText) {
    Display* display = openDisplay();
    if (display == nullptr) return 1;
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = windowOf(windowText);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, event.xclient.window, False, NoEventMask, &event);
    XFlush(display);
    XCloseDisplay(display);
    return 0;
}

int countLit(const char* windowText) {
    Picture picture;
    if (!grabWindow(windowText, picture)) return 1;
    uint64_t lit = 0;
    for (size_t i = 0; i < picture.rgb.size(); i += 3)
        lit += (picture.rgb[i] | picture.rgb[i + 1] | picture.rgb[i + 2]) != 0;
    std::printf("%llu\n", static_cast<unsigned long long>(lit));
    return 0;
}

int grabToFile(const char* windowText, const char* path) {
    Picture picture;
    if (!grabWindow(windowText, picture)) return 1;
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return 1;
    const bool whole = std::fwrite(picture.rgb.data(), 1, picture.rgb.size(), file) == picture.rgb.size();
    return std::fclose(file) == 0 && whole ? 0 : 1;
}

int matchPictures(const char* source, int count, char** paths) {
    std::vector<Picture> candidates(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i)
        if (!readPng(paths[i], candidates[static_cast<size_t>(i)])) {
            std::fprintf(stderr, "quilvane-x11-probe: cannot read %s\n", paths[i]);
            return 1;
        }
    Picture seen;
    const std::string name = source;
    const bool fromFile = name.size() > 4 && name.compare(name.size() - 4, 4, ".rgb") == 0;
    if (fromFile ? !readRgb(source, candidates[0].width, candidates[0].height, seen)
                 : !grabWindow(source, seen))
        return 1;
    int best = -1;
    uint64_t bestCount = 0;
    for (int i = 0; i < count; ++i) {
        const Picture& candidate = candidates[static_cast<size_t>(i)];
        uint64_t different = uint64_t{candidate.width} * candidate.height;
        if (candidate.width == seen.width && candidate.height == seen.height) {
            different = 0;
            for (size_t p = 0; p < seen.rgb.size(); p += 3)
                different += std::memcmp(&seen.rgb[p], &candidate.rgb[p], 3) != 0;
        }
        std::printf("%d %llu\n", i, static_cast<unsigned long long>(different));
        if (best < 0 || different < bestCount) {
            best = i;
            bestCount = different;
        }
    }
    std::printf("best %d %llu\n", best, static_cast<unsigned long long>(bestCount));
    return 0;
}

struct Rectangle {
    long x0, y0, x1, y1;
};

uint64_t differentOutside(const Picture& a, const Picture& b, const std::vector<Rectangle>& left) {
    if (a.width != b.width || a.height != b.height) return uint64_t{a.width} * a.height;
    uint64_t different = 0;
    for (uint32_t y = 0; y < a.height; ++y)
        for (uint32_t x = 0; x < a.width; ++x) {
            bool excluded = false;
            for (const Rectangle& r : left)
                excluded |= x >= r.x0 && x < r.x1 && y >= r.y0 && y < r.y1;
            const size_t p = (size_t{y} * a.width + x) * 3;
            different += !excluded && std::memcmp(&a.rgb[p], &b.rgb[p], 3) != 0;
        }
    return different;
}

// The expected picture from a PNG file, and the rectangles left out of the
// comparison, given as groups of four numbers (x0 y0 x1 y1).
bool readExpected(const char* path, int rectCount, char** rects, Picture& expected,
                  std::vector<Rectangle>& left) {
    if (!readPng(path, expected)) {
        std::fprintf(stderr, "quilvane-x11-probe: cannot read %s\n", path);
        return false;
    }
    for (int i = 0; i + 3 < rectCount; i += 4)
        left.push_back({std::strtol(rects[i], nullptr, 10), std::strtol(rects[i + 1], nullptr, 10),
                        std::strtol(rects[i + 2], nullptr, 10), std::strtol(rects[i + 3], nullptr, 10)});
    return true;
}

int awaitPicture(const char* windowText, const char* path, const char* millisecondsText, int rectCount,
                 char** rects) {
    Picture expected;
    std::vector<Rectangle> left;
    if (!readExpected(path, rectCount, rects, expected, left)) return 1;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::strtol(millisecondsText, nullptr, 10));
    uint64_t different = 0;
    do {
        Picture seen;
        if (!grabWindow(windowText, seen)) return 1;
        different = differentOutside(seen, expected, left);
        if (different == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    std::printf("%llu\n", static_cast<unsigned long long>(different));
    return different == 0 ? 0 : 1;
}

// The scaled picture's pixel at window position (x, y): `expected` where the
// placed picture covers it, black elsewhere; false for a pixel that is left
// out.
bool scaledPixel(const Picture& expected, const std::vector<Rectangle>& left, long factor, long placeX,
                 long placeY, long x, long y, const uint8_t** pixel) {
    static const uint8_t BLACK[3] = {0, 0, 0};
    const long px = x - placeX;
    const long py = y - placeY;
    if (px < 0 || py < 0 || px >= static_cast<long>(expected.width) * factor ||
        py >= static_cast<long>(expected.height) * factor) {
        *pixel = BLACK;
        return true;
    }
    // Whole blocks: the quotients of non-negative numbers, rounded down.
    const long sx = px / factor;
    const long sy = py / factor;
    for (const Rectangle& r : left)
        if (sx >= r.x0 && sx < r.x1 && sy >= r.y0 && sy < r.y1) return false;
    *pixel = &expected.rgb[(static_cast<size_t>(sy) * expected.width + static_cast<size_t>(sx)) * 3];
    return true;
}

int awaitScaled(const char* windowText, const char* path, const char* millisecondsText,
                const char* factorText, const char* xText, const char* yText, int rectCount, char** rects) {
    Picture expected;
    std::vector<Rectangle> left;
    if (!readExpected(path, rectCount, rects, expected, left)) return 1;
    const long factor = std::strtol(factorText, nullptr, 10);
    const long placeX = std::strtol(xText, nullptr, 10);
    const long placeY = std::strtol(yText, nullptr, 10);
    if (factor < 1) return 2;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::strtol(millisecondsText, nullptr, 10));
    uint64_t different = 0;
    long firstX = -1;
    long firstY = -1;
    uint32_t seenWidth = 0;
    uint32_t seenHeight = 0;
    do {
        Picture seen;
        if (!grabWindow(windowText, seen)) return 1;
        seenWidth = seen.width;
        seenHeight = seen.height;
        different = 0;
        firstX = firstY = -1;
        for (uint32_t y = 0; y < seen.height; ++y)
            for (uint32_t x = 0; x < seen.width; ++x) {
                const uint8_t* want = nullptr;
                if (!scaledPixel(expected, left, factor, placeX, placeY, x, y, &want)) continue;
                if (std::memcmp(&seen.rgb[(size_t{y} * seen.width + x) * 3], want, 3) == 0) continue;
                if (different++ == 0) {
                    firstX = x;
                    firstY = y;
                }
            }
        if (different == 0) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    std::printf("%llu", static_cast<unsigned long long>(different));
    if (different != 0)
        std::printf(" (of the %ux%u window; the first at %ld,%ld)", seenWidth, seenHeight, firstX, firstY);
    std::printf("\n");
    return different == 0 ? 0 : 1;
}

int cursorShown(const char* windowText) {
    Display* display = openDisplay();
    if (display == nullptr) return 1;
    const Window window = windowOf(windowText);
    XWindowAttributes attributes;
    int eventBase = 0;
    int errorBase = 0;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        !XFixesQueryExtension(display, &eventBase, &errorBase)) {
        std::fprintf(stderr, "quilvane-x11-probe: no window %s, or no XFIXES\n", windowText);
        XCloseDisplay(display);
        return 1;
    }
    XWarpPointer(display, None, window, 0, 0, 0, 0, attributes.width / 2, attributes.height / 2);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    bool visible = false;
    if (image != nullptr) {
        // ARGB pixels, one per long; alpha in the top byte.
        for (size_t k = 0; k < size_t{image->width} * image->height; ++k)
            visible = visible || ((image->pixels[k] >> 24) & 0xFF) != 0;
        XFree(image);
    }
    std::printf("%s\n", visible ? "shown" : "hidden");
    XCloseDisplay(display);
    return 0;
}

// ---- A drop ---------------------------------------------------------------------

// A file: URI of `path` made absolute: every byte outside the unreserved
// set and '/' percent-encoded.
std::string fileUri(const char* path) {
    char absolute[PATH_MAX];
    const char* name = realpath(path, absolute) != nullptr ? absolute : path;
    static const char HEX[] = "0123456789ABCDEF";
    std::string uri = "file://";
    for (const char* c = name; *c != '\0'; ++c) {
        const unsigned char u = static_cast<unsigned char>(*c);
        if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') ||
            std::strchr("-._~/", u) != nullptr) {
            uri += static_cast<char>(u);
        } else {
            uri += '%';
            uri += HEX[u >> 4];
            uri += HEX[u & 15];
        }
    }
    return uri;
}

void sendClientMessage(Display* display, Window to, Atom type, long l0, long l1, long l2, long l3,
                       long l4) {
    XEvent event;
    std::memset(&event, 0, sizeof event);
    event.xclient.type = ClientMessage;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    XSendEvent(display, to, False, NoEventMask, &event);
    XFlush(display);
}

// The source side of XDND: enter, position, and once the target accepts,
// drop; then the selection's data on request, until the target says it
// has finished.
int dropFiles(const char* windowText, int count, char** paths) {
    Display* display = openDisplay();
    if (display == nullptr) return 1;
    const Window target = windowOf(windowText);
    const Window root = DefaultRootWindow(display);
    auto atom = [&](const char* name) { return XInternAtom(display, name, False); };
    const Atom aware = atom("XdndAware"), enter = atom("XdndEnter"), position = atom("XdndPosition"),
               status = atom("XdndStatus"), drop = atom("XdndDrop"), finished = atom("XdndFinished"),
               selection = atom("XdndSelection"), copy = atom("XdndActionCopy"),
               uriList = atom("text/uri-list");

    // The target says which version of the protocol it speaks.
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    long version = 0;
    if (XGetWindowProperty(display, target, aware, 0, 1, False, XA_ATOM, &type, &format, &items, &after,
                           &data) == Success &&
        type == XA_ATOM && items == 1)
        version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    if (data != nullptr) XFree(data);
    if (version < 1) {
        std::printf("the window takes no drops (no XdndAware)\n");
        XCloseDisplay(display);
        return 1;
    }
    if (version > 5) version = 5;

    std::string list;
    for (int k = 0; k < count; ++k) list += fileUri(paths[k]) + "\r\n";
    const Window source = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, selection, source, CurrentTime);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, target, &attributes);
    int rootX = 0;
    int rootY = 0;
    Window child = None;
    XTranslateCoordinates(display, target, root, attributes.width / 2, attributes.height / 2, &rootX, &rootY,
                          &child);
    const long from = static_cast<long>(source);
    sendClientMessage(display, target, enter, from, version << 24, static_cast<long>(uriList), None, None);
    sendClientMessage(display, target, position, from, 0, (static_cast<long>(rootX) << 16) | rootY,
                      CurrentTime, static_cast<long>(copy));

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool dropped = false;
    int result = 1;
    const char* outcome = "the window did not answer in time";
    while (std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == status && !dropped) {
            if ((event.xclient.data.l[1] & 1) == 0) {
                outcome = "the window refused the drop";
                break;
            }
            sendClientMessage(display, target, drop, from, 0, CurrentTime, 0, 0);
            dropped = true;
        } else if (event.type == ClientMessage && event.xclient.message_type == finished) {
            const bool taken = version < 5 || (event.xclient.data.l[1] & 1) != 0;
            outcome = taken ? nullptr : "the window finished without taking the drop";
            result = taken ? 0 : 1;
            break;
        } else if (event.type == SelectionRequest && event.xselectionrequest.selection == selection) {
            const XSelectionRequestEvent& request = event.xselectionrequest;
            XEvent reply;
            std::memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == uriList) {
                const Atom property = request.property != None ? request.property : request.target;
                XChangeProperty(display, request.requestor, property, uriList, 8, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(list.data()),
                                static_cast<int>(list.size()));
                reply.xselection.property = property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        }
    }
    if (outcome != nullptr) std::printf("%s\n", outcome);
    else std::printf("dropped %d file%s\n", count, count == 1 ? "" : "s");
    XDestroyWindow(display, source);
    XCloseDisplay(display);
    return result;
}

int awaitChanges(const char* windowText, const char* countText, const char* millisecondsText) {
    const long wanted = std::strtol(countText, nullptr, 10);
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(std::strtol(millisecondsText, nullptr, 10));
    Picture last;
    if (!grabWindow(windowText, last)) return 1;
    long changes = 0;
    while (changes < wanted && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Picture seen;
        if (!grabWindow(windowText, seen)) return 1;
        if (seen.rgb == last.rgb) continue;
        changes += 1;
        last = std::move(seen);
    }
    std::printf("%ld\n", changes);
    return changes >= wanted ? 0 : 1;
}

// ---- What was heard ------------------------------------------------------------

bool readSamples(const char* path, long skipBytes, std::vector<int16_t>& samples) {
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    std::fseek(file, skipBytes, SEEK_SET);
    uint8_t pair[2];
    while (std::fread(pair, 1, 2, file) == 2)
        samples.push_back(static_cast<int16_t>(static_cast<uint16_t>(pair[0] | (pair[1] << 8))));
    std::fclose(file);
    return true;
}

long firstNonZero(const std::vector<int16_t>& samples) {
    for (size_t i = 0; i < samples.size(); ++i)
        if (samples[i] != 0) return static_cast<long>(i);
    return -1;
}

int checkHeard(const char* recordingPath, const char* wavPath) {
    constexpr long SAMPLE_RATE = 48000;
    std::vector<int16_t> heard, song;
    if (!readSamples(recordingPath, 0, heard) || !readSamples(wavPath, 44, song)) {
        std::fprintf(stderr, "cannot read the recording or the song\n");
        return 1;
    }
    const long songFirst = firstNonZero(song);
    const long heardFirst = firstNonZero(heard);
    std::printf("recording %zu samples, song %zu samples\n", heard.size(), song.size());
    if (songFirst < 0 || heardFirst < 0) {
        std::printf("no sound in the %s\n", songFirst < 0 ? "song" : "recording");
        return 1;
    }
    const long start = heardFirst - songFirst;  // where sample 0 of the song was heard
    if (start < SAMPLE_RATE) {
        std::printf("the song starts at sample %ld, less than a second into the recording\n", start);
        return 1;
    }
    // heardFirst is the first nonzero sample, so everything before the song,
    // the second of silence included, is silent.
    if (start + static_cast<long>(song.size()) > static_cast<long>(heard.size())) {
        std::printf("the recording ends %ld samples into the song\n",
                    static_cast<long>(heard.size()) - start);
        return 1;
    }
    for (size_t i = 0; i < song.size(); ++i) {
        if (heard[static_cast<size_t>(start) + i] != song[i]) {
            std::printf("song sample %zu was heard as %d, not %d\n", i,
                        heard[static_cast<size_t>(start) + i], song[i]);
            return 1;
        }
    }
    for (size_t i = static_cast<size_t>(start) + song.size(); i < heard.size(); ++i) {
        if (heard[i] != 0) {
            std::printf("sound after the song's end, at recording sample %zu\n", i);
            return 1;
        }
    }
    std::printf("the song was heard whole from sample %ld (%.3f s), then silence for %zu samples\n",
                start, static_cast<double>(start) / SAMPLE_RATE,
                heard.size() - static_cast<size_t>(start) - song.size());
    return 0;
}

int checkResumed(const char* recordingPath, const char* wavPath, const char* afterText,
                 const char* beforeText) {
    constexpr long SAMPLE_RATE = 48000;
    std::vector<int16_t> heard, song;
    if (!readSamples(recordingPath, 0, heard) || !readSamples(wavPath, 44, song)) {
        std::fprintf(stderr, "cannot read the recording or the song\n");
        return 1;
    }
    // Rounded down, as a sample index.
    const long after = static_cast<long>(std::floor(std::strtod(afterText, nullptr) * SAMPLE_RATE));
    const long before = static_cast<long>(std::floor(std::strtod(beforeText, nullptr) * SAMPLE_RATE));
    long songLast = static_cast<long>(song.size()) - 1;
    while (songLast >= 0 && song[static_cast<size_t>(songLast)] == 0) --songLast;
    long heardLast = static_cast<long>(heard.size()) - 1;
    while (heardLast >= 0 && heard[static_cast<size_t>(heardLast)] == 0) --heardLast;
    std::printf("recording %zu samples, song %zu samples\n", heard.size(), song.size());
    if (songLast < 0 || heardLast < 0) {
        std::printf("no sound in the %s\n", songLast < 0 ? "song" : "recording");
        return 1;
    }
    // Recording sample i is song sample i - shift; walk back from the end.
    const long shift = heardLast - songLast;
    long from = songLast;
    while (from > 0 && from + shift > 0 &&
           heard[static_cast<size_t>(from - 1 + shift)] == song[static_cast<size_t>(from - 1)])
        --from;
    // Whatever silence the song has just before the place matches silence
    // heard in the outage: the sound resumed at the first sound after it.
    long resumed = from;
    while (resumed < songLast && song[static_cast<size_t>(resumed)] == 0) ++resumed;
    std::printf("the song was heard from sample %ld (%.3f s into the song) to its end\n", resumed,
                static_cast<double>(resumed) / SAMPLE_RATE);
    if (resumed < after) {
        std::printf("that is before %.3f s, where the song had got to at the least when the sound came back\n",
                    static_cast<double>(after) / SAMPLE_RATE);
        return 1;
    }
    if (resumed > before) {
        std::printf("that is after %.3f s, where the song had got to at the most when the sound came back\n",
                    static_cast<double>(before) / SAMPLE_RATE);
        return 1;
    }
    if (songLast - resumed < SAMPLE_RATE) {
        if (from > 0 && from + shift > 0)
            std::printf("song sample %ld was heard as %d, not %d\n", from - 1,
                        heard[static_cast<size_t>(from - 1 + shift)], song[static_cast<size_t>(from - 1)]);
        std::printf("less than a second of the song was heard after the sound came back\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return closeWindow(argv[2]);
    if (argc == 3 && std::strcmp(argv[1], "lit") == 0) return countLit(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "grab") == 0) return grabToFile(argv[2], argv[3]);
    if (argc >= 4 && std::strcmp(argv[1], "match") == 0)
        return matchPictures(argv[2], argc - 3, argv + 3);
    if (argc >= 5 && std::strcmp(argv[1], "await") == 0)
        return awaitPicture(argv[2], argv[3], argv[4], argc - 5, argv + 5);
    if (argc >= 8 && std::strcmp(argv[1], "await-scaled") == 0)
        return awaitScaled(argv[2], argv[3], argv[4], argv[5], argv[6], argv[7], argc - 8, argv + 8);
    if (argc == 3 && std::strcmp(argv[1], "cursor") == 0) return cursorShown(argv[2]);
    if (argc >= 4 && std::strcmp(argv[1], "drop") == 0) return dropFiles(argv[2], argc - 3, argv + 3);
    if (argc == 5 && std::strcmp(argv[1], "changes") == 0) return awaitChanges(argv[2], argv[3], argv[4]);
    if (argc == 4 && std::strcmp(argv[1], "heard") == 0) return checkHeard(argv[2], argv[3]);
    if (argc == 6 && std::strcmp(argv[1], "resumed") == 0)
        return checkResumed(argv[2], argv[3], argv[4], argv[5]);
    std::fprintf(stderr,
                 "usage: quilvane-x11-probe close|lit WINDOW | grab WINDOW OUT.rgb | "
                 "match WINDOW_OR_RGB PICTURE.png... | await WINDOW PICTURE.png MILLISECONDS "
                 "[X0 Y0 X1 Y1]... | await-scaled WINDOW PICTURE.png MILLISECONDS FACTOR X Y "
                 "[X0 Y0 X1 Y1]... | cursor WINDOW | drop WINDOW FILE... | "
                 "changes WINDOW COUNT MILLISECONDS | heard RECORDING.raw SONG.wav | "
                 "resumed RECORDING.raw SONG.wav AFTER_SECONDS BEFORE_SECONDS\n");
    return 2;
}
