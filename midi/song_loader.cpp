#include "midi/song_loader.h"
