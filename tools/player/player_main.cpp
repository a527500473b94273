// quilvane-19 / quilvane-24: the player. Starts in the rate chooser, takes
// the song from the only argument or an open dialog, loads and synthesizes
// it with the loading screens showing, then plays it under keyboard control
// until the window is closed. The run itself is in shell/player_driver.
#include "shell/player_driver.h"

int main(int argc, char** argv) { return runPlayer(argc, argv); }
