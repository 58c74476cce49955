// The program's linked resources: a table the resource compiler makes from
// the program's resource script, in the platform's binary formats:
//   RT_BITMAP      a device-independent bitmap (a .bmp file without its
//                  14-byte file header)
//   RT_GROUP_ICON  an icon directory whose entries name RT_ICON ids
//   RT_ICON        one icon image (BITMAPINFOHEADER, palette, XOR and AND masks)
//   RT_MENU        a MENUITEMTEMPLATEHEADER and its items
//   RT_DIALOG      a DLGTEMPLATE and its DLGITEMTEMPLATEs
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace winshim::resources {

struct Entry {
    uint16_t type;          // RT_* number
    const char *name;       // upper-case name, or nullptr for an integer id
    uint16_t id;            // integer id when name is nullptr
    const unsigned char *data;
    size_t size;
};

struct Table {
    const Entry *entries;
    size_t count;
};

// Makes `table` the one that lookups search (the host installs the
// program's at start-up; tests install their own).
void Install(const Table *table);
// Changes with every Install, so that what was made from the old table's
// entries (decoded bitmaps) can be dropped.
unsigned Generation();

// Finds a resource by type and name; `name` is a string (compared without
// regard to case, as the platform does) or an integer resource.  nullptr if
// there is none.
const Entry *Find(LPCSTR type, LPCSTR name);

}  // namespace winshim::resources

// Defined by the resource compiler's output for the program.
extern const winshim::resources::Table winshim_program_resources;
