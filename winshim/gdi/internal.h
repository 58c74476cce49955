// GDI's own records: objects, device contexts, the tables that hold them,
// and the drawing and decoding routines the calls share.  Only gdi/*.cpp
// include this; everyone else goes through gdi.h or windows.h.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/handles.h"
#include "gdi/gdi.h"
#include "gdi/surface.h"
#include "resources/resources.h"

namespace winshim::gdi {

enum class Kind : uint8_t { Pen, Brush, Bitmap };

// Stock objects are made once and live for the whole run; `stock` is their
// GetStockObject index, or kDefaultBitmap for the bitmap every new memory
// DC starts with.
constexpr int kNotStock = -1;
constexpr int kDefaultBitmap = 100;
constexpr int kStockCount = NULL_PEN + 1;  // GetStockObject indices 0 … NULL_PEN

struct Object {
    uintptr_t handle = 0;
    Kind kind = Kind::Pen;
    int stock = kNotStock;
    bool null = false;   // a null pen or hollow brush: draws nothing
    COLORREF color = 0;  // pens and brushes, 0x00BBGGRR
    uint32_t pixel = 0;  // the same colour as the framebuffer holds it
    int selections = 0;  // DCs it is selected into now (not kept for stock objects)
    // Bitmaps: the pixels and where they came from.
    std::vector<uint32_t> pixels;
    Surface surface;
    const char *name = nullptr;  // the resource table's name, or nullptr for an integer id
    bool dib_section = false;    // made by CreateDIBSection, its pixels handed to the caller
    uint16_t id = 0;
};

struct DC {
    uintptr_t handle = 0;
    bool memory = false;
    int number = 0;             // window id, or the memory DC's number
    Surface *target = nullptr;  // where drawing lands: the window's framebuffer or the selected bitmap
    Object *pen = nullptr;
    Object *brush = nullptr;
    Object *bitmap = nullptr;  // memory DCs only
    int x = 0;                 // current point
    int y = 0;
    // While the default bitmap is selected a memory DC draws into a single
    // pixel of its own, so one DC's scribbles never show in another's.
    uint32_t default_pixel = 0;
    Surface default_surface;
};

// Everything GDI keeps.  Objects and DCs are never freed while the program
// runs: a deleted one goes to the spares and the next creation reuses it,
// pixel storage included, so that steady-state frames make no allocation.
struct State {
    State();

    HandleTable<Object> objects{TAG_GDI};
    HandleTable<DC> dcs{TAG_DC};
    std::vector<std::unique_ptr<Object>> object_store;
    std::vector<Object *> spare_objects;
    std::vector<std::unique_ptr<DC>> dc_store;
    std::vector<DC *> spare_dcs;
    std::vector<DC *> window_dcs;  // the window DCs that are out
    Object *stock[kStockCount] = {};
    Object *default_bitmap = nullptr;
    int next_memory_number = 1;
};

extern State g_state;

inline Object *FindObject(HGDIOBJ h) { return g_state.objects.Get(reinterpret_cast<uintptr_t>(h)); }
inline DC *FindDC(HDC hdc) { return g_state.dcs.Get(reinterpret_cast<uintptr_t>(hdc)); }
template <class H>
H HandleOf(const Object *o) {
    return o ? reinterpret_cast<H>(o->handle) : nullptr;
}

// objects.cpp
// A fresh object in the table; `pixels` is how many pixels a bitmap will
// need, so that a spare with room for them is preferred.
Object *NewObject(Kind kind, size_t pixels);
void FreeObject(Object *o);
// Puts `o` in the place of `*slot`, keeping the selection counts.
void Select(Object **slot, Object *o);

// dc.cpp
DC *NewDC(bool memory, int number);
void FreeDC(DC *dc);

// labels.cpp
std::string ObjectLabel(const Object &o);
std::string DCLabel(const DC &dc);
std::string InvalidLabel(const void *handle);
std::string StockName(int index);  // WHITE_BRUSH …, else the number
std::string PenStyleName(int style);
std::string RopName(DWORD rop);
inline const char *InstanceLabel(HINSTANCE h) { return h ? "hinstance(1)" : "NULL"; }

// raster.cpp: drawing onto a surface, clipped to it.
// A one-pixel line from (x0, y0) towards (x1, y1), the end point left out.
void DrawLine(const Surface &s, int x0, int y0, int x1, int y1, uint32_t pixel);
// Fills columns left … right and rows top … bottom, all inclusive.
void FillBox(const Surface &s, int64_t left, int64_t top, int64_t right, int64_t bottom, uint32_t pixel);
// Rectangle's picture: outline in `pen`, inside in `brush`.
void DrawRectangle(const Surface &s, int left, int top, int right, int bottom, const Object &pen, const Object &brush);
// Copies a w × h block from (sx, sy) of `src` to (dx, dy) of `dst`; pixels
// outside either surface are left alone.  `src` and `dst` may be the same.
void CopyBox(const Surface &dst, int dx, int dy, int w, int h, const Surface &src, int sx, int sy);

// bitmap.cpp: a bitmap resource's pixels, decoded once; nullptr when the
// resource is no bitmap we can read.
struct DecodedBitmap {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;
};
DecodedBitmap const *DecodedResource(const resources::Entry *entry);

// dib.cpp
struct DibLayout {
    int width = 0;
    int height = 0;  // rows, always positive
    bool top_down = false;
    int bits_per_pixel = 0;
    const unsigned char *palette = nullptr;  // RGBQUADs
    uint32_t colours = 0;                    // palette entries present
    const unsigned char *bits = nullptr;     // first stored row
    size_t row_bytes = 0;                    // stored row length, padded to 4 bytes
};
// Checks a DIB and finds its parts; false when malformed or unsupported.
bool ParseDib(const unsigned char *dib, size_t size, DibLayout *layout);
// Writes width × height 0x00RRGGBB pixels, top row first, to `out`.
void UnpackDib(const DibLayout &layout, uint32_t *out);

}  // namespace winshim::gdi
