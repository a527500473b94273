/*
 * Defines the one shared song record, constant-initialized before any dynamic initialization runs.
 */
#include "midi/song_info.h"

SongInfo song;
