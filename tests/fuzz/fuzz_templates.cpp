// Any bytes as a menu (byte 0 even) or dialog template (odd), as the
// window system reads them from the resource table: the readers refuse or
// give a tree within what the bytes can hold, and reading twice gives the
// same tree.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "resources/templates.h"

using namespace winshim::resources;

namespace {

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "fuzz_templates: %s\n", what);
    std::abort();
}

// Items in the tree and the deepest popup.  Every item takes at least four
// bytes (flags and an empty text), and popups nest at most 33 deep.
void Count(const std::vector<MenuItem> &items, int depth, size_t *count, int *deepest) {
    if (depth > *deepest) *deepest = depth;
    for (const MenuItem &item : items) {
        ++*count;
        if (!item.IsPopup() && !item.children.empty()) Die("a plain menu item with children");
        Count(item.children, depth + 1, count, deepest);
    }
}

bool SameItems(const std::vector<MenuItem> &a, const std::vector<MenuItem> &b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].text != b[i].text || a[i].flags != b[i].flags || a[i].id != b[i].id ||
            !SameItems(a[i].children, b[i].children)) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const bool dialog = data[0] & 1;
    ++data;
    --size;
    if (!dialog) {
        Menu menu, again;
        if (!ParseMenu(data, size, &menu)) return 0;
        size_t count = 0;
        int deepest = 0;
        Count(menu.items, 0, &count, &deepest);
        if (count * 4 > size) Die("more menu items than the bytes hold");
        if (deepest > 33) Die("popups nested deeper than the reader allows");
        if (!ParseMenu(data, size, &again) || !SameItems(menu.items, again.items)) Die("a second read differs");
        return 0;
    }
    DialogTemplate d, again;
    if (!ParseDialog(data, size, &d)) return 0;
    // The header alone is 18 bytes; each item at least 18 more.
    if (18 + d.items.size() * 18 > size) Die("more dialog items than the bytes hold");
    if (d.has_font != ((d.style & 0x40) != 0)) Die("a font without DS_SETFONT, or none with it");
    if (!ParseDialog(data, size, &again) || again.items.size() != d.items.size() || again.title != d.title) {
        Die("a second read differs");
    }
    return 0;
}
