// WAV export: the save dialog and the write through the WAV writer. Main
// thread only; reads songSamples, which the audio thread also reads.
#include "shell/wav_export.h"

#include <string>

#include "platform/platform.h"
#include "shell/process_end.h"
#include "shell/shell_state.h"
#include "shell/trace.h"
#include "synth/synthesizer.h"
#include "synth/wav_writer.h"

namespace {
const FileFilter WAV_FILTERS[] = {{"WAV files", "*.wav"}, {"All Files", "*.*"}};
}

void exportWav() {
    FileDialogRequest request;
    request.save = true;
    request.filters = WAV_FILTERS;
    request.filterCount = 2;
    request.defaultExtension = "wav";
    std::string path;
    const DialogOutcome outcome = platformFileDialog(request, path);
    if (outcome == DialogOutcome::quit) endProcess(0);
    // What was typed into the dialog was meant for it.
    platformForgetKeyPresses();
    if (outcome != DialogOutcome::chosen) {
        traceState("export cancelled");
        return;
    }
    // The writer leaves no partial file behind when it fails; a failure is
    // as silent as a cancel.
    const bool written = writeWavFile(path.c_str(), songSamples) == WavWriteResult::ok;
    traceState(written ? "exported" : "export failed");
}
