// What the SDL window file offers the other files of the SDL platform (the
// dialogs). Main thread only.
#pragma once

// Serves the window while something else has the user's attention (a
// dialog): shows a picture the audio thread has handed over and handles every
// queued event. Returns true when the window was closed or a quit requested.
bool sdlServeWindow();

// The window system's identifier of the window (an X11 window id), for
// making dialogs its children. Returns false when there is none.
bool sdlNativeWindowId(unsigned long* id);
