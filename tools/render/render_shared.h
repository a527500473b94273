// What more than one of the renderer's outputs needs: removing a partly
// written file, and the display state the player has while it shows the
// song (the picture and the video draw with it). Main thread only.
#pragma once

#include <string>

#include "tools/render/render_options.h"

// Removes a partly written output, but only a regular file: a device or pipe
// named as the output (/dev/full, /dev/stdout) must survive a failed write.
void removePartialFile(const std::string& path);

// Sets up the display state the player has while it shows the song: frame
// buffer, intensity table, the --lang string set, --vscale, the paused flag
// and both rate meters at the nominal rate. 0, or 2 after a message.
int prepareViewState(const RenderOptions& options, bool paused);
