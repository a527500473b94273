// WAV export from the playback loop: asks for a file name with the save
// dialog and writes the synthesized song there as 48000 Hz mono 16-bit PCM.
//
// Main thread, during playback. The audio thread keeps playing meanwhile;
// both only read songSamples, which no longer changes.
#pragma once

// Shows the save dialog ("WAV files" *.wav, "All Files" *.*; ".wav" added to
// a name typed without an extension; an existing file is replaced without a
// question) and writes the song. A cancelled dialog or a file that cannot be
// written is a silent no-op; closing the window meanwhile ends the process
// with status 0.
void exportWav();
