// How GDI objects, DCs and flags read in the trace.  Only called when a
// GDI line is about to be written (or by the window system's own lines).
#include <cstdio>

#include "core/trace.h"
#include "gdi/internal.h"

namespace winshim::gdi {

namespace {

// The mask drops the top byte, so exactly six digits come out. A COLORREF keeps red in its low
// byte, so the digits read blue, green, red: RGB(0, 0, 255) with "pen" gives pen(0xff0000).
std::string Hex6(const char *kind, COLORREF color) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s(0x%06x)", kind, static_cast<unsigned>(color & 0x00ffffffu));
    return buf;
}

}  // namespace

std::string ObjectLabel(const Object &o) {
    switch (o.kind) {
    case Kind::Pen:
        // Tested before the colour, because a null pen still carries one: this catches both the
        // stock NULL_PEN and a pen made with PS_NULL.
        if (o.null) return "pen(null)";
        // Only the stock black pen gets this name. A created black pen reads pen(0x000000), and
        // the stock white pen reads pen(0xffffff).
        if (o.stock == BLACK_PEN) return "pen(default)";
        return Hex6("pen", o.color);
    case Kind::Brush:
        // A created brush has stock set to kNotStock, matches no case and is shown by its colour,
        // even when that colour equals a stock one.
        switch (o.stock) {
        case WHITE_BRUSH: return "brush(white)";
        case LTGRAY_BRUSH: return "brush(ltgray)";
        case GRAY_BRUSH: return "brush(gray)";
        case DKGRAY_BRUSH: return "brush(dkgray)";
        case BLACK_BRUSH: return "brush(black)";
        case NULL_BRUSH: return "brush(null)";
        default: return Hex6("brush", o.color);
        }
    case Kind::Bitmap:
        // The default bitmap has neither a name nor an id, so without this test it would read
        // bitmap(#0).
        if (o.stock == kDefaultBitmap) return "bitmap(default)";
        if (o.dib_section) return "bitmap(dib " + std::to_string(o.surface.width) + "x" + std::to_string(o.surface.height) + ")";
        if (o.name) return "bitmap(" + trace::Quote(o.name) + ")";
        return "bitmap(#" + std::to_string(o.id) + ")";
    }
    // Reached only if kind holds none of its enumerators; it keeps a return on every path.
    return InvalidLabel(reinterpret_cast<const void *>(o.handle));
}

std::string DCLabel(const DC &dc) {
    return std::string(dc.memory ? "hdc(memory " : "hdc(window ") + std::to_string(dc.number) + ")";
}

std::string InvalidLabel(const void *handle) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "invalid(0x%lx)", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
    return buf;
}

std::string Label(HGDIOBJ object) {
    if (!object) return "NULL";
    // An HGDIOBJ may carry an object or a DC, so both tables are tried before the handle is called
    // invalid.
    if (const Object *o = FindObject(object)) return ObjectLabel(*o);
    if (const DC *dc = FindDC(static_cast<HDC>(object))) return DCLabel(*dc);
    return InvalidLabel(object);
}

// Looks in the DC table alone, so a handle that is not found there reads as invalid even if it
// belongs to a live pen.
std::string LabelDC(HDC hdc) {
    if (!hdc) return "NULL";
    if (const DC *dc = FindDC(hdc)) return DCLabel(*dc);
    return InvalidLabel(hdc);
}

std::string StockName(int index) {
    switch (index) {
    case WHITE_BRUSH: return "WHITE_BRUSH";
    case LTGRAY_BRUSH: return "LTGRAY_BRUSH";
    case GRAY_BRUSH: return "GRAY_BRUSH";
    case DKGRAY_BRUSH: return "DKGRAY_BRUSH";
    case BLACK_BRUSH: return "BLACK_BRUSH";
    case NULL_BRUSH: return "NULL_BRUSH";
    case WHITE_PEN: return "WHITE_PEN";
    case BLACK_PEN: return "BLACK_PEN";
    case NULL_PEN: return "NULL_PEN";
    // The fonts are named although GetStockObject holds none: their indices lie past NULL_PEN, so
    // such a call traces as GetStockObject(SYSTEM_FONT) = NULL.
    case SYSTEM_FONT: return "SYSTEM_FONT";
    case DEFAULT_GUI_FONT: return "DEFAULT_GUI_FONT";
    default: return std::to_string(index);
    }
}

std::string PenStyleName(int style) {
    switch (style) {
    case PS_SOLID: return "PS_SOLID";
    case PS_DASH: return "PS_DASH";
    case PS_DOT: return "PS_DOT";
    case PS_NULL: return "PS_NULL";
    default: return std::to_string(style);
    }
}

std::string RopName(DWORD rop) {
    switch (rop) {
    case SRCCOPY: return "SRCCOPY";
    case SRCPAINT: return "SRCPAINT";
    case SRCAND: return "SRCAND";
    case BLACKNESS: return "BLACKNESS";
    case WHITENESS: return "WHITENESS";
    default: return std::to_string(rop);
    }
}

}  // namespace winshim::gdi
