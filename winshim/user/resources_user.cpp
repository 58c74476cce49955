// LoadIconA and LoadCursorA: the program's icons decoded to pixels once,
// and the standard arrow.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "core/faults.h"
#include "core/handles.h"
#include "core/trace.h"
#include "resources/resources.h"
#include "user/icon.h"
#include "user/names.h"

namespace winshim::user {

namespace {

// Turns an RT_GROUP_ICON resource into a kIconSize square of 32-bit ARGB pixels and hands out a
// handle for it. LoadIconInternal finds the group, ChooseImage picks one of its images, and
// DecodeIconImage checks and scales it. g_icons owns the results and g_loaded maps a group to its
// handle, so repeated loads share one icon; the two must be emptied together, or the map would
// return handles whose icon is gone. The arrow cursor is in neither.
constexpr size_t kInfoHeaderSize = 40;    // BITMAPINFOHEADER
constexpr size_t kGroupHeaderSize = 6;    // reserved, type, count
constexpr size_t kGroupEntrySize = 14;    // GRPICONDIRENTRY
constexpr int kMaxImageSide = 256;

uint16_t U16(const unsigned char *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t U32(const unsigned char *p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}
int32_t I32(const unsigned char *p) {
    uint32_t v = U32(p);
    int32_t out;
    std::memcpy(&out, &v, sizeof out);
    return out;
}

OwningHandleTable<Icon> g_icons(TAG_ICON);
std::map<const resources::Entry *, HICON> g_loaded;
unsigned g_loaded_generation = 0;

// The arrow is one fixed object: an address, which no table's handle is.
struct Arrow {
    alignas(16) int unused = 0;
};
Arrow g_arrow;

// The group's image to show at kIconSize: one of that size with the most
// colours, else the largest.
const resources::Entry *ChooseImage(const resources::Entry &group) {
    // Type 1 marks icons; a cursor group has 2.
    if (group.size < kGroupHeaderSize || U16(group.data + 2) != 1) return nullptr;
    size_t count = U16(group.data + 4);
    // `count` comes from the data, so the entries are checked to fit before any is read: two need
    // 6 + 2 * 14 = 34 bytes.
    if (group.size < kGroupHeaderSize + count * kGroupEntrySize) return nullptr;
    int best = -1, best_score = -1;
    for (size_t i = 0; i < count; ++i) {
        const unsigned char *e = group.data + kGroupHeaderSize + i * kGroupEntrySize;
        // The width is one byte, so 256 is stored as 0.
        int side = e[0] ? e[0] : kMaxImageSide;
        int bits = U16(e + 6);
        // The exact size beats all others, whose scores reach at most 256 * 100 + 65535 = 91135.
        // Among those the side outweighs the usual depths: 64 pixels at 4 bits (6404) beat 48 at
        // 32 (4832).
        int score = side == kIconSize ? 1000000 + bits : side * 100 + bits;
        if (score > best_score) {
            best_score = score;
            best = static_cast<int>(i);
        }
    }
    if (best < 0) return nullptr;
    uint16_t id = U16(group.data + kGroupHeaderSize + static_cast<size_t>(best) * kGroupEntrySize + 12);
    return resources::Find(RT_ICON, MAKEINTRESOURCEA(id));
}

}  // namespace

// `*argb` is touched only after the last check, so a failed call leaves it as it was.
bool DecodeIconImage(const unsigned char *data, size_t size, std::vector<uint32_t> *argb) {
    if (!data || size < kInfoHeaderSize) return false;
    uint32_t header = U32(data);
    // The stored height counts the colour rows and the mask rows together, so 64 means an image 32
    // high. Reading both as signed lets the range test below refuse negative values.
    int32_t width = I32(data + 4), doubled = I32(data + 8);
    int bpp = U16(data + 14);
    uint32_t compression = U32(data + 16), used = U32(data + 32);
    if (header < kInfoHeaderSize || header > size || compression != 0) return false;
    if (width <= 0 || width > kMaxImageSide || doubled <= 0 || doubled % 2 || doubled / 2 > kMaxImageSide) return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return false;
    int height = doubled / 2;
    // 0 means a full palette, 16 colours at 4 bits.
    size_t colours = bpp <= 8 ? (used ? used : 1u << bpp) : 0;
    if (bpp <= 8 && colours > (1u << bpp)) return false;
    // Rows are padded to whole 32-bit words: 33 pixels at 24 bits need 99 bytes and take 100, and
    // the same width in the mask takes 8.
    size_t xor_row = (static_cast<size_t>(width) * bpp + 31) / 32 * 4;
    size_t and_row = (static_cast<size_t>(width) + 31) / 32 * 4;
    size_t palette_at = header;
    size_t xor_at = palette_at + colours * 4;
    size_t and_at = xor_at + xor_row * static_cast<size_t>(height);
    if (xor_at > size || and_at > size) return false;
    // A 32-bit image may leave the mask out: its alpha says it all.
    bool has_mask = and_at + and_row * static_cast<size_t>(height) <= size;
    if (!has_mask && bpp != 32) return false;

    // A 32-bit image with any alpha in it is transparent by its alpha;
    // without, by the mask as the others are.
    bool use_alpha = false;
    for (int y = 0; bpp == 32 && y < height && !use_alpha; ++y) {
        const unsigned char *row = data + xor_at + xor_row * static_cast<size_t>(y);
        for (int x = 0; x < width && !use_alpha; ++x) use_alpha = row[static_cast<size_t>(x) * 4 + 3] != 0;
    }
    std::vector<uint32_t> image(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom up, so the top line of a 32 high image is stored row 31.
        const unsigned char *row = data + xor_at + xor_row * static_cast<size_t>(height - 1 - y);
        const unsigned char *mask = has_mask ? data + and_at + and_row * static_cast<size_t>(height - 1 - y) : nullptr;
        for (int x = 0; x < width; ++x) {
            uint32_t rgb = 0;
            uint32_t alpha = 0xff;
            if (bpp <= 8) {
                size_t bit = static_cast<size_t>(x) * bpp;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 3 gives bit 12, so
                // byte 1 shifted by 0, its low half.
                unsigned index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                // A short palette may leave indexes without a colour; those stay black instead of
                // reading past it.
                if (index < colours) {
                    const unsigned char *c = data + palette_at + index * 4;
                    rgb = static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
                }
            } else {
                const unsigned char *c = row + static_cast<size_t>(x) * (bpp / 8);
                rgb = static_cast<uint32_t>(c[2]) << 16 | static_cast<uint32_t>(c[1]) << 8 | c[0];
                if (use_alpha) alpha = c[3];
            }
            // A set mask bit means transparent: x = 10 tests bit 5 of byte 1.
            if (!use_alpha && mask && ((mask[x / 8] >> (7 - x % 8)) & 1)) alpha = 0;
            // Fully transparent pixels become 0 whole, dropping whatever colour they carried.
            image[static_cast<size_t>(y) * width + x] = alpha ? alpha << 24 | rgb : 0;
        }
    }
    argb->resize(static_cast<size_t>(kIconSize) * kIconSize);
    for (int y = 0; y < kIconSize; ++y) {
        for (int x = 0; x < kIconSize; ++x) {
            // Nearest pixel scaling, each axis on its own, so an image that is not square is
            // stretched. As x stays below kIconSize, sx stays below width.
            int sx = x * width / kIconSize, sy = y * height / kIconSize;
            (*argb)[static_cast<size_t>(y) * kIconSize + x] = image[static_cast<size_t>(sy) * width + sx];
        }
    }
    return true;
}

HICON LoadIconInternal(LPCSTR name) {
    // Tested before the lookup in g_loaded, whose keys are entry addresses that a new resource
    // table could use again.
    if (g_loaded_generation != resources::Generation()) {
        // Another resource table: what was made from the old one is stale.
        g_loaded.clear();
        g_icons.Clear();
        g_loaded_generation = resources::Generation();
    }
    const resources::Entry *group = resources::Find(RT_GROUP_ICON, name);
    if (!group) {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (auto it = g_loaded.find(group); it != g_loaded.end()) return it->second;
    const resources::Entry *image = ChooseImage(*group);
    auto icon = std::make_unique<Icon>();
    // Failures are not cached, so a bad group is tried again on each load; the unique_ptr frees
    // the icon.
    if (!image || !DecodeIconImage(image->data, image->size, &icon->argb)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    icon->label = "icon(" + (group->name ? trace::Quote(group->name) : "#" + std::to_string(group->id)) + ")";
    HICON handle = reinterpret_cast<HICON>(g_icons.Add(icon.release()));
    g_loaded[group] = handle;
    return handle;
}

const Icon *IconFromHandle(HICON icon) { return g_icons.Get(reinterpret_cast<uintptr_t>(icon)); }

std::string IconLabel(HICON icon) {
    if (!icon) return "NULL";
    // The arrow has to be recognised first, as the table does not know it.
    if (icon == ArrowCursor()) return "cursor(arrow)";
    if (const Icon *i = IconFromHandle(icon)) return i->label;
    char buf[40];
    std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(icon)));
    return buf;
}

HCURSOR ArrowCursor() { return reinterpret_cast<HCURSOR>(&g_arrow); }

void ResetIconsForTests() {
    g_loaded.clear();
    g_icons.Clear();
}

}  // namespace winshim::user

using namespace winshim;

HICON WINAPI LoadIconA(HINSTANCE hInstance, LPCSTR lpIconName) {
    HICON icon = nullptr;
    uint32_t code = 0;
    if (WS_FAULT("LoadIconA", &code)) {
        SetLastError(code ? code : ERROR_RESOURCE_NAME_NOT_FOUND);
    } else if (hInstance) {
        icon = user::LoadIconInternal(lpIconName);
    } else {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // no stock icons
    }
    WS_TRACE(USER, "LoadIconA(%s, %s) = %s", user::InstanceLabel(hInstance), trace::ResourceName(lpIconName).c_str(),
             user::IconLabel(icon).c_str());
    return icon;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE hInstance, LPCSTR lpCursorName) {
    HCURSOR cursor = nullptr;
    uint32_t code = 0;
    if (WS_FAULT("LoadCursorA", &code)) {
        SetLastError(code ? code : ERROR_RESOURCE_NAME_NOT_FOUND);
    } else if (!hInstance && lpCursorName == IDC_ARROW) {
        cursor = user::ArrowCursor();
    } else {
        SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);  // the program has no cursors of its own
    }
    WS_TRACE(USER, "LoadCursorA(%s, %s) = %s", user::InstanceLabel(hInstance), trace::ResourceName(lpCursorName).c_str(),
             user::IconLabel(cursor).c_str());
    return cursor;
}
