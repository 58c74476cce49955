/*
 * Keeps a pointer to one resource table and searches it by type and by name or id. Install swaps
 * the table and moves the generation on; Find settles which kind of name it has, then scans from
 * the start, so the first match wins.
 */
#include "resources/resources.h"

#include <strings.h>

namespace winshim::resources {

namespace {
const Table *g_table = nullptr;
unsigned g_generation = 0;
}

void Install(const Table *table) {
    // Only the pointer is kept, so the table must outlive its use here.
    g_table = table;
    ++g_generation;
}

unsigned Generation() { return g_generation; }

const Entry *Find(LPCSTR type, LPCSTR name) {
    if (!g_table || !name) return nullptr;
    uintptr_t t = reinterpret_cast<uintptr_t>(type);
    if ((t >> 16) != 0) return nullptr;  // only the standard numbered types
    uintptr_t n = reinterpret_cast<uintptr_t>(name);
    // An integer resource is a small number in a pointer's place, so this must be settled before
    // name[0] is read.
    bool by_id = (n >> 16) == 0;
    if (!by_id && name[0] == '#') {
        // "#123" names the integer resource 123, as on the platform.
        unsigned long v = 0;
        const char *p = name + 1;
        if (!*p) return nullptr;
        for (; *p; ++p) {
            // Testing v before it grows keeps it from overflowing: "#65536" is refused after the
            // loop, "#655360" at its last digit.
            if (*p < '0' || *p > '9' || v > 0xffff) return nullptr;
            v = v * 10 + static_cast<unsigned long>(*p - '0');
        }
        if (v > 0xffff) return nullptr;
        by_id = true;
        n = v;
    }
    for (size_t i = 0; i < g_table->count; ++i) {
        const Entry &e = g_table->entries[i];
        if (e.type != t) continue;
        if (by_id ? (!e.name && e.id == n) : (e.name && strcasecmp(e.name, name) == 0)) return &e;
    }
    return nullptr;
}

}  // namespace winshim::resources
