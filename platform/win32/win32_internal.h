// What the Windows window file offers the other files of the Windows player
// platform (the dialogs). Main thread only.
#pragma once

#include <windows.h>

// The program's window, or null before it exists.
HWND win32Window();

// Brackets a modal loop that the program does not run itself (a file
// dialog): meanwhile a timer on the window shows the pictures the audio
// thread hands over, and closing the window cancels the dialog. Returns true
// from the end call when the window was closed meanwhile.
void win32BeginModal();
bool win32EndModal();
