// A brush's colour for the window system, which paints class backgrounds.
#include "gdi/gdi.h"
#include "gdi/internal.h"

namespace winshim::gdi {

bool BrushPixel(HBRUSH brush, uint32_t *pixel) {
    const Object *o = FindObject(brush);
    if (!o || o->kind != Kind::Brush || o->null) return false;
    *pixel = o->pixel;
    return true;
}

}  // namespace winshim::gdi
