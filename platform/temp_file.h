// Temporary files: a new, empty file that no other user can read, under a
// name no other process has, in the system's folder for temporary files.
// Used by the renderer's video export for the sound track it hands to ffmpeg.
//
// Implemented in platform/posix/ with mkstemps in $TMPDIR (or /tmp); a
// Windows build uses GetTempPath and CreateFile with CREATE_NEW. Any thread.
// The caller removes the file (std::remove) when done.
#pragma once

#include <string>

// Creates `prefix` + a unique part + `suffix` (for example "quilvane-video-",
// ".wav") in the temporary folder and sets `path` to it. False, with errno
// set, when it cannot.
bool platformCreateTempFile(const char* prefix, const char* suffix, std::string& path);
