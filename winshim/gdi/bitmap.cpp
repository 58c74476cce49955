// Bitmaps: loading them from the program's resources, and copying blocks
// of pixels between DCs.
#include <windows.h>

#include "core/faults.h"
#include "core/trace.h"
#include "gdi/internal.h"
#include "resources/resources.h"

#include <unordered_map>

namespace winshim::gdi {

namespace {
// Resources never change, so each bitmap resource is decoded once and every
// later load is a copy of its pixels.  Installing another table drops them.
std::unordered_map<const resources::Entry *, DecodedBitmap> g_decoded;
unsigned g_decoded_generation = 0;
}  // namespace

const DecodedBitmap *DecodedResource(const resources::Entry *entry) {
    if (g_decoded_generation != resources::Generation()) {
        g_decoded.clear();
        g_decoded_generation = resources::Generation();
    }
    auto found = g_decoded.find(entry);
    if (found != g_decoded.end()) return &found->second;
    DecodedBitmap d;
    if (!DecodeDib(entry->data, entry->size, &d.width, &d.height, &d.pixels)) return nullptr;
    return &g_decoded.emplace(entry, std::move(d)).first->second;
}

const Surface *BitmapSurface(HBITMAP bitmap) {
    const Object *o = FindObject(bitmap);
    return o && o->kind == Kind::Bitmap ? &o->surface : nullptr;
}

}  // namespace winshim::gdi

using namespace winshim;

// Only the program's own bitmaps: a null hInstance (the platform's
// predefined bitmaps) finds nothing.
HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName) {
    gdi::Object *bitmap = nullptr;
    if (!WS_DRAW_FAULT("LoadBitmapA", nullptr) && hInstance && lpBitmapName) {
        const resources::Entry *entry = resources::Find(RT_BITMAP, lpBitmapName);
        if (const gdi::DecodedBitmap *decoded = entry ? gdi::DecodedResource(entry) : nullptr) {
            const size_t count = decoded->pixels.size();
            bitmap = gdi::NewObject(gdi::Kind::Bitmap, count);
            bitmap->pixels.assign(decoded->pixels.begin(), decoded->pixels.end());
            bitmap->surface = gdi::Surface{bitmap->pixels.data(), decoded->width, decoded->height, decoded->width};
            bitmap->name = entry->name;
            bitmap->id = entry->id;
        }
    }
    WS_TRACE(GDI, "LoadBitmapA(%s, %s) = %s", gdi::InstanceLabel(hInstance),
             lpBitmapName ? trace::ResourceName(lpBitmapName).c_str() : "NULL",
             bitmap ? gdi::ObjectLabel(*bitmap).c_str() : "NULL");
    return gdi::HandleOf<HBITMAP>(bitmap);
}

// SRCCOPY copies from hdcSrc; BLACKNESS and WHITENESS fill and ignore it.
// No other raster operation is offered.  A block with no width or height
// copies nothing.
BOOL WINAPI BitBlt(HDC hdc, int x, int y, int cx, int cy, HDC hdcSrc, int x1, int y1, DWORD rop) {
    BOOL ok = FALSE;
    if (!WS_DRAW_FAULT("BitBlt", nullptr)) {
        gdi::DC *dst = gdi::FindDC(hdc);
        if (dst && rop == SRCCOPY) {
            if (const gdi::DC *src = gdi::FindDC(hdcSrc)) {
                gdi::CopyBox(*dst->target, x, y, cx, cy, *src->target, x1, y1);
                ok = TRUE;
            }
        } else if (dst && (rop == BLACKNESS || rop == WHITENESS)) {
            if (cx > 0 && cy > 0) {
                gdi::FillBox(*dst->target, x, y, int64_t{x} + cx - 1, int64_t{y} + cy - 1,
                             rop == BLACKNESS ? 0x000000u : 0xffffffu);
            }
            ok = TRUE;
        }
    }
    WS_TRACE(GDI, "BitBlt(%s, %d, %d, %d, %d, %s, %d, %d, %s) = %d", gdi::LabelDC(hdc).c_str(), x, y, cx, cy,
             gdi::LabelDC(hdcSrc).c_str(), x1, y1, gdi::RopName(rop).c_str(), ok);
    return ok;
}
