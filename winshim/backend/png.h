// Screenshots: framebuffers as 8-bit RGB PNG files, and back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "gdi/surface.h"

namespace winshim::backend {

// Writes the surface as an 8-bit RGB PNG without alpha.  The same pixels
// always give the same bytes: one fixed compression level and filter set, and
// no chunks besides IHDR, IDAT and IEND (no time stamp, no text).  The file
// appears complete or not at all: it is written beside `path` under a
// temporary name and renamed into place.  On failure returns false with
// *error one line naming the path and what went wrong.
bool WritePng(const std::string &path, const gdi::Surface &surface, std::string *error);

// Reads any PNG as 0x00RRGGBB pixels, rows top to bottom, width pixels a row
// (alpha, if the file has any, is dropped).
bool ReadPng(const std::string &path, std::vector<uint32_t> *pixels, int *width, int *height,
             std::string *error);

}  // namespace winshim::backend
