// The window step, a new start and the end of the process, built on the
// platform.
#include "shell/process_end.h"

#include <cstdio>

#include "platform/platform.h"
#include "platform/song_file.h"
#include "shell/trace.h"

void pumpOneEvent() {
    const WindowEvent event = platformPumpOneEvent();
    if (event.kind == WindowEventKind::quit) endProcess(0);
    if (event.kind == WindowEventKind::fileDropped) startAfreshWith(event.file);
}

void startAfreshWith(const std::string& songPath) {
    // Only a regular file is a song to start with: anything else (a folder,
    // a device, a name that is gone) would end the new start as a song that
    // cannot be opened right after its chooser, and the song playing now
    // would be lost for nothing.
    SongFile file;
    if (platformOpenSongFile(songPath.c_str(), file) != SongFileStatus::opened) {
        traceState("drop ignored");
        return;
    }
    platformCloseSongFile(file);
    traceState("dropped");
    std::fflush(stdout);
    std::fflush(stderr);
    platformStartAfresh(songPath);
    // Still here: the program could not be started again. This run goes on.
    std::fprintf(stderr, "%s: the player could not be started again with this file\n", songPath.c_str());
}

void endProcess(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    platformEndProcess(status);
}
