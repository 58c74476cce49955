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

// Only the layout the framebuffers have: 32 bits a pixel, BI_RGB, rows top
// to bottom (a negative biHeight), colours as DIB_RGB_COLORS.  Each pixel's
// bytes are blue, green, red and an unused fourth, so the bits handed back
// are the bitmap's own pixels: drawing into the bitmap shows in them at
// once, and what the caller writes there is what the bitmap holds.  The
// pixels start black; they live until the bitmap is deleted.  Any other
// layout, a file mapping, or a bitmap of no pixels is refused with NULL.
HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO *pbmi, UINT usage, VOID **ppvBits, HANDLE hSection,
                                DWORD offset) {
    gdi::Object *bitmap = nullptr;
    const BITMAPINFOHEADER *h = pbmi ? &pbmi->bmiHeader : nullptr;
    bool known = h && h->biSize >= sizeof(BITMAPINFOHEADER) && h->biPlanes == 1 && h->biBitCount == 32 &&
                 h->biCompression == BI_RGB && h->biWidth > 0 && h->biHeight < 0 && h->biHeight > -(1 << 15) &&
                 h->biWidth < (1 << 15) && usage == DIB_RGB_COLORS && hSection == nullptr;
    if (!WS_DRAW_FAULT("CreateDIBSection", nullptr) && known) {
        const int width = static_cast<int>(h->biWidth), height = static_cast<int>(-h->biHeight);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        bitmap = gdi::NewObject(gdi::Kind::Bitmap, count);
        bitmap->pixels.assign(count, 0);
        bitmap->surface = gdi::Surface{bitmap->pixels.data(), width, height, width};
        bitmap->dib_section = true;
    }
    if (ppvBits) *ppvBits = bitmap ? bitmap->pixels.data() : nullptr;
    if (trace::On(trace::GDI)) {
        std::string layout = h ? std::to_string(static_cast<long>(h->biWidth)) + " x " +
                                     std::to_string(static_cast<long>(h->biHeight)) + " x " +
                                     std::to_string(h->biBitCount)
                               : "NULL";
        WS_TRACE(GDI, "CreateDIBSection(%s, %s, %u, %s, %s, %u) = %s", gdi::LabelDC(hdc).c_str(), layout.c_str(),
                 usage, ppvBits ? "&" : "NULL", hSection ? "section" : "NULL", static_cast<unsigned>(offset),
                 bitmap ? gdi::ObjectLabel(*bitmap).c_str() : "NULL");
    }
    return gdi::HandleOf<HBITMAP>(bitmap);
}

// Nothing is batched: every call has drawn by the time it returns.
BOOL WINAPI GdiFlush(void) { return TRUE; }
