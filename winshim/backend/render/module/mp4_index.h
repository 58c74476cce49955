// An MP4 written in fragments made whole: one index (moov) for the whole
// file, built from the fragments' own, with every byte of sound and
// picture left where it is.
//
// Why: the container's muxer keeps one entry of index a packet in memory
// until the file ends, when it writes them all; over an hour of 60 fps
// video and AAC that is some 20 MB.  Written in fragments, it keeps only
// the current fragment's, and this pass, reading the fragments back from
// the file, writes the index at the end with a few kilobytes of memory,
// however long the file.
//
// The result is the ordinary file the muxer writes without fragments: one
// moov at the end (ftyp and the media data where they were), with the
// sample tables, durations and edit lists every player reads; the
// fragments' headers and their empty moov become free space.  The edit
// list keeps the AAC priming skipped at the start, which players honour
// only in a file of this kind.
#pragma once

#include <string>

namespace winshim::render {

// Turns the fragmented MP4 in `fd` (a regular file, read and written in
// place) into one with a single index.  False with *error one line, and
// errno left as the failed call set it (0 for a file it cannot read).
bool IndexFragments(int fd, std::string *error);

}  // namespace winshim::render
