// The five interface string sets: every word the program shows.
//
// A StringSet is eighteen fixed texts of one language; the views read the set
// that `currentStringSet` designates once per drawn picture, so a language
// change shows on the next picture. Numbers are never part of these texts.
//
// Threads: the sets and `separatorText` are built during static
// initialisation and never change. `currentStringSet` is written only by the
// main thread (the language keys) and read by whichever thread draws; keys are
// not handled while the audio thread draws the loading screens, so a plain
// pointer suffices.
#pragma once

#include "display/frame_buffer.h"

struct StringSet {
    WideText notesLabel;               // 0  overlay: note counter
    WideText npsLabel;                 // 1  overlay: notes per second
    WideText frameLabel;               // 2  overlay: frame position
    WideText audioFpsLabel;            // 3  overlay: measured audio rate
    WideText imageFpsLabel;            // 4  overlay: measured image rate
    WideText polyphonyLabel;           // 5  overlay: polyphony
    WideText tempoLabel;               // 6  overlay: PPQ / tempo
    WideText ticksLabel;               // 7  overlay: tick position
    WideText bpmLabel;                 // 8  overlay: beats per minute
    WideText vscaleLabel;              // 9  overlay: vertical scale
    WideText startPrompt;              // 10 overlay line while paused
    WideText firstPhaseTitle;          // 11 first loading screen
    WideText bytesLoadedSuffix;        // 12 after the byte counts
    WideText noteEventsSuffix;         // 13 after the processed-note count
    WideText secondPhaseTitle;         // 14 second loading screen
    WideText framesSynthesizedSuffix;  // 15 after the frame counts
    WideText fpsSuffix;                // 16 chooser: after the candidate rate
    WideText chooserHint;              // 17 chooser: instruction line
};

inline constexpr int STRING_SET_SLOTS = 18;

// Slot `slot` (0 to 17) of a set, in the order above (tests and tools that
// walk every text).
const WideText& stringSetSlot(const StringSet& set, int slot);

extern const StringSet russianTexts;
extern const StringSet englishTexts;
extern const StringSet filipinoTexts;
extern const StringSet drummerTexts;
extern const StringSet spanishTexts;

// The five sets in the order above.
inline constexpr int STRING_SET_COUNT = 5;
extern const StringSet* const ALL_STRING_SETS[STRING_SET_COUNT];

// "/" between a current value and its total, shared by all sets.
extern const WideText separatorText;

// The set in force; every run starts in English.
extern const StringSet* currentStringSet;
