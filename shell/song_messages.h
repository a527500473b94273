// What the programs say about a song they could not open, refused or loaded
// leniently: one text per case, made here for the players and the renderer
// alike, so that both word it the same. Each text is one line without its
// newline; SONG is the name as the user gave it. Any thread (nothing here
// keeps state).
#pragma once

#include <string>
#include <vector>

#include "midi/song_loader.h"
#include "platform/song_file.h"

// "cannot open SONG: REASON" for a song that platformOpenSongFile did not
// open. REASON is the system's text for `error` (the errno it left) when the
// file could not be opened at all, "Is a directory" for a directory, and
// "Not a regular file (a device or a pipe)" for anything else that is no
// file.
std::string cannotOpenMessage(const std::string& path, SongFileStatus status, int error);

// The reason a load that did not complete was refused: the song is no MIDI
// file, holds an unsupported status byte or a data byte before any status
// byte (with the byte's offset), or kept changing or failing while it was
// read. Empty for a completed load.
std::string refusedSongMessage(const std::string& path, const LoadResult& result);

// One warning per kind of damage a completed load forgave, in a fixed order
// (a track longer than the file, a track that ends inside an event, events
// after the end of a track), each naming the first track that showed it,
// counted from 1 in the file's order, and how many more did. Empty when the
// song was whole.
std::vector<std::string> songDamageWarnings(const std::string& path, const SongDamage& damage);
