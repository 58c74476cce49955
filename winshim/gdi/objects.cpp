// Pens, brushes and the stock objects; selecting objects into DCs, deleting
// them, and counting what is alive.
#include <windows.h>

#include "core/faults.h"
#include "core/trace.h"
#include "gdi/internal.h"

namespace winshim::gdi {

// The one set of tables that the calls here and in dc.cpp work on. Its constructor makes the stock
// objects during static initialisation, before main, so other static initialisers must not count
// on them being there.
State g_state;

namespace {

// Takes the State as a parameter because it runs inside that State's own constructor. The store
// holds unique_ptrs, so the raw pointer returned stays valid when the vector grows.
Object *MakeStock(State &s, Kind kind, int index, COLORREF color, bool null) {
    s.object_store.push_back(std::make_unique<Object>());
    Object *o = s.object_store.back().get();
    o->kind = kind;
    o->stock = index;
    o->null = null;
    o->color = color;
    o->pixel = PixelFromColor(color);
    o->handle = s.objects.Add(o);
    return o;
}

// The stock objects, which LiveObjects leaves out: GetStockObject's and the
// default bitmap.
size_t StockObjectsLive() { return kStockCount + 1; }

}  // namespace

// Fills each slot from 0 to NULL_PEN, so GetStockObject needs only a range check. StockObjectsLive
// counts these nine plus the default bitmap; a stock object added here must be counted there too,
// or LiveObjects goes wrong.
State::State() {
    stock[WHITE_BRUSH] = MakeStock(*this, Kind::Brush, WHITE_BRUSH, RGB(255, 255, 255), false);
    stock[LTGRAY_BRUSH] = MakeStock(*this, Kind::Brush, LTGRAY_BRUSH, RGB(192, 192, 192), false);
    stock[GRAY_BRUSH] = MakeStock(*this, Kind::Brush, GRAY_BRUSH, RGB(128, 128, 128), false);
    stock[DKGRAY_BRUSH] = MakeStock(*this, Kind::Brush, DKGRAY_BRUSH, RGB(64, 64, 64), false);
    stock[BLACK_BRUSH] = MakeStock(*this, Kind::Brush, BLACK_BRUSH, RGB(0, 0, 0), false);
    stock[NULL_BRUSH] = MakeStock(*this, Kind::Brush, NULL_BRUSH, 0, true);
    stock[WHITE_PEN] = MakeStock(*this, Kind::Pen, WHITE_PEN, RGB(255, 255, 255), false);
    stock[BLACK_PEN] = MakeStock(*this, Kind::Pen, BLACK_PEN, RGB(0, 0, 0), false);
    stock[NULL_PEN] = MakeStock(*this, Kind::Pen, NULL_PEN, 0, true);
    // The 1 × 1 monochrome bitmap of a new memory DC: one black pixel.
    default_bitmap = MakeStock(*this, Kind::Bitmap, kDefaultBitmap, 0, false);
    default_bitmap->pixels.assign(1, 0);
    // The surface points into the pixel vector, so the vector must have its storage first and must
    // not be reallocated afterwards.
    default_bitmap->surface = Surface{default_bitmap->pixels.data(), 1, 1, 1};
}

// Takes the first suitable spare, not the tightest. A bitmap of 200 × 100 asks for 20000 pixels
// and accepts any spare with at least that capacity; a pen or brush asks for 0 and accepts only a
// spare with no storage at all.
Object *NewObject(Kind kind, size_t pixels) {
    State &s = g_state;
    Object *o = nullptr;
    // An index equal to the list's size means that no spare has been picked.
    size_t pick = s.spare_objects.size();
    for (size_t i = 0; i < s.spare_objects.size(); ++i) {
        size_t room = s.spare_objects[i]->pixels.capacity();
        if (pixels ? room >= pixels : room == 0) {
            pick = i;
            break;
        }
    }
    // A bitmap takes any spare rather than a new one; a pen or brush leaves
    // the spares with pixel storage to the bitmaps.
    if (pick == s.spare_objects.size() && pixels && !s.spare_objects.empty()) pick = 0;
    if (pick < s.spare_objects.size()) {
        o = s.spare_objects[pick];
        // Order among the spares does not matter, so the last one fills the gap and nothing has to
        // shift.
        s.spare_objects[pick] = s.spare_objects.back();
        s.spare_objects.pop_back();
    } else {
        s.object_store.push_back(std::make_unique<Object>());
        o = s.object_store.back().get();
    }
    // A spare still holds its former life's values, so each field is set again; one added to
    // Object needs a line here too.
    o->kind = kind;
    o->stock = kNotStock;
    o->null = false;
    o->color = 0;
    o->pixel = 0;
    o->selections = 0;
    // clear() keeps the capacity, which is what the search above measures and what lets a later
    // bitmap avoid an allocation.
    o->pixels.clear();
    o->surface = Surface{};
    o->name = nullptr;
    o->dib_section = false;
    o->id = 0;
    o->handle = s.objects.Add(o);
    return o;
}

// Removing the handle stops lookups, while the record itself stays allocated for reuse. Call it
// once per live object: a second call would list the record twice among the spares, and two
// creations would then share it. It does not look at selections, so callers must see to that
// first.
void FreeObject(Object *o) {
    g_state.objects.Remove(o->handle);
    o->handle = 0;
    g_state.spare_objects.push_back(o);
}

// Either side may be null: a new DC has empty slots, and FreeDC selects null to let go. Selecting
// the object already in the slot adds one and takes one, leaving its count unchanged. The DC's
// target is not touched here, so whoever changes a bitmap must set it as well.
void Select(Object **slot, Object *o) {
    Object *old = *slot;
    if (o && o->stock == kNotStock) ++o->selections;
    if (old && old->stock == kNotStock) --old->selections;
    *slot = o;
}

// The object table also holds the ten stock objects, which are subtracted. With one created pen
// and one memory DC that is 11 - 10 + 1 = 2.
size_t LiveObjects() { return g_state.objects.Live() - StockObjectsLive() + g_state.dcs.Live(); }

void ResetForTests() {
    State &s = g_state;
    // The DCs are gathered first because FreeDC removes entries from the table being walked; the
    // objects below are handled the same way.
    std::vector<DC *> dcs;
    s.dcs.ForEach([&](DC *dc) { dcs.push_back(dc); });
    // DCs go before objects, so that every selection is released before the selected records
    // become spares.
    for (DC *dc : dcs) FreeDC(dc);
    // FreeDC leaves this list alone. An entry left behind would let OpenWindowDC find a DC that is
    // already among the spares.
    s.window_dcs.clear();
    std::vector<Object *> objects;
    s.objects.ForEach([&](Object *o) {
        if (o->stock == kNotStock) objects.push_back(o);
    });
    for (Object *o : objects) FreeObject(o);
    s.next_memory_number = 1;
}

}  // namespace winshim::gdi

using namespace winshim;

// An unknown style makes no pen and returns NULL. The width is only traced, not stored.
HPEN WINAPI CreatePen(int iStyle, int cWidth, COLORREF color) {
    gdi::Object *pen = nullptr;
    // Dashed and dotted pens draw solid; every width draws one pixel wide,
    // which is all the program asks for (it only makes 1-pixel solid pens).
    bool known = iStyle == PS_SOLID || iStyle == PS_DASH || iStyle == PS_DOT || iStyle == PS_NULL;
    if (!WS_DRAW_FAULT("CreatePen", nullptr) && known) {
        pen = gdi::NewObject(gdi::Kind::Pen, 0);
        pen->null = iStyle == PS_NULL;
        pen->color = color & 0x00ffffffu;
        pen->pixel = gdi::PixelFromColor(color);
    }
    WS_TRACE(GDI, "CreatePen(%s, %d, %u) = %s", gdi::PenStyleName(iStyle).c_str(), cWidth, static_cast<unsigned>(color),
             pen ? gdi::ObjectLabel(*pen).c_str() : "NULL");
    return gdi::HandleOf<HPEN>(pen);
}

HBRUSH WINAPI CreateSolidBrush(COLORREF color) {
    gdi::Object *brush = nullptr;
    if (!WS_DRAW_FAULT("CreateSolidBrush", nullptr)) {
        brush = gdi::NewObject(gdi::Kind::Brush, 0);
        brush->color = color & 0x00ffffffu;
        brush->pixel = gdi::PixelFromColor(color);
    }
    WS_TRACE(GDI, "CreateSolidBrush(%u) = %s", static_cast<unsigned>(color),
             brush ? gdi::ObjectLabel(*brush).c_str() : "NULL");
    return gdi::HandleOf<HBRUSH>(brush);
}

HGDIOBJ WINAPI GetStockObject(int i) {
    gdi::Object *o = nullptr;
    // An index outside 0 to NULL_PEN, such as a font's, gives NULL and never reaches the array.
    if (!WS_DRAW_FAULT("GetStockObject", nullptr) && i >= 0 && i < gdi::kStockCount) o = gdi::g_state.stock[i];
    WS_TRACE(GDI, "GetStockObject(%s) = %s", gdi::StockName(i).c_str(), o ? gdi::ObjectLabel(*o).c_str() : "NULL");
    return gdi::HandleOf<HGDIOBJ>(o);
}

// Returns the object that was replaced, so the caller can select it back later. NULL means that
// nothing changed: a dead handle, a bitmap offered to a window DC, or a bitmap held by another DC.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
    gdi::Object *old = nullptr;
    if (!WS_DRAW_FAULT("SelectObject", nullptr)) {
        gdi::DC *dc = gdi::FindDC(hdc);
        gdi::Object *o = gdi::FindObject(h);
        if (dc && o) {
            switch (o->kind) {
            case gdi::Kind::Pen:
                old = dc->pen;
                gdi::Select(&dc->pen, o);
                break;
            case gdi::Kind::Brush:
                old = dc->brush;
                gdi::Select(&dc->brush, o);
                break;
            case gdi::Kind::Bitmap:
                // Only a memory DC takes a bitmap, and a bitmap goes into one
                // DC at a time; the shared default bitmap is the exception.
                if (!dc->memory) break;
                // Selecting a DC's own bitmap again is allowed, though its count is already 1;
                // without the first test that would be refused.
                if (o != dc->bitmap && o->stock == gdi::kNotStock && o->selections > 0) break;
                old = dc->bitmap;
                gdi::Select(&dc->bitmap, o);
                // The target must follow the bitmap, since drawing goes through target alone. The
                // default bitmap leads to the DC's own pixel rather than to the shared object's
                // surface.
                dc->target = o->stock == gdi::kDefaultBitmap ? &dc->default_surface : &o->surface;
                break;
            }
        }
    }
    WS_TRACE(GDI, "SelectObject(%s, %s) = %s", gdi::LabelDC(hdc).c_str(), gdi::Label(h).c_str(),
             old ? gdi::ObjectLabel(*old).c_str() : "NULL");
    return gdi::HandleOf<HGDIOBJ>(old);
}

BOOL WINAPI DeleteObject(HGDIOBJ ho) {
    std::string label;
    if (trace::On(trace::GDI)) label = gdi::Label(ho);  // before the object goes
    BOOL ok = FALSE;
    if (!WS_DRAW_FAULT("DeleteObject", nullptr)) {
        // Only the object table is searched, so a DC's handle yields FALSE here.
        if (gdi::Object *o = gdi::FindObject(ho)) {
            if (o->stock != gdi::kNotStock) {
                ok = TRUE;  // stock objects are never deleted; asking is harmless
            } else if (o->selections == 0) {
                // Reached only when no DC has the object selected. DCs keep raw pointers, so
                // recycling a selected object would change what they draw with.
                gdi::FreeObject(o);
                ok = TRUE;
            }
        }
    }
    WS_TRACE(GDI, "DeleteObject(%s) = %d", label.c_str(), ok);
    return ok;
}

DWORD WINAPI GetObjectType(HGDIOBJ h) {
    DWORD type = 0;
    if (!WS_DRAW_FAULT("GetObjectType", nullptr)) {
        // Objects are tried first, then DCs; a handle found in neither table leaves the type at 0,
        // the failure value.
        if (const gdi::Object *o = gdi::FindObject(h)) {
            type = o->kind == gdi::Kind::Pen ? OBJ_PEN : o->kind == gdi::Kind::Brush ? OBJ_BRUSH : OBJ_BITMAP;
        } else if (const gdi::DC *dc = gdi::FindDC(static_cast<HDC>(h))) {
            type = dc->memory ? OBJ_MEMDC : OBJ_DC;
        }
    }
    WS_TRACE(GDI, "GetObjectType(%s) = %u", gdi::Label(h).c_str(), static_cast<unsigned>(type));
    return type;
}
