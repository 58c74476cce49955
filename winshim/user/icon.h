// Icons and cursors: the program's RT_GROUP_ICON / RT_ICON resources
// decoded to pixels for the frame, the task bar and dialogs, and the
// standard arrow.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winshim::user {

constexpr int kIconSize = 32;

struct Icon {
    std::string label;        // icon("NAME") or icon(#N)
    std::vector<uint32_t> argb;  // kIconSize × kIconSize 0xAARRGGBB, rows top first; 0 where transparent
};

const Icon *IconFromHandle(HICON icon);
// LoadIconA without trace and fault point: one icon object per resource,
// the same handle each time; nullptr when missing or undecodable.
HICON LoadIconInternal(LPCSTR name);
std::string IconLabel(HICON icon);
HCURSOR ArrowCursor();

// Decodes one RT_ICON image (BITMAPINFOHEADER with the doubled height, a
// 1, 4, 8, 24 or 32-bit XOR bitmap and the AND mask) to kIconSize ×
// kIconSize pixels, scaling other sizes to it.  False on malformed or
// unsupported data; never reads outside [data, data + size).
bool DecodeIconImage(const unsigned char *data, size_t size, std::vector<uint32_t> *argb);

void ResetIconsForTests();

}  // namespace winshim::user
