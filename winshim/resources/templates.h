// Reading menu and dialog templates (RT_MENU, RT_DIALOG) back into trees
// the window system can build menus and dialogs from.  Every read is
// checked against the resource's size: malformed data makes the parser
// return false, never read past the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace winshim::resources {

// ---- menus: a MENUITEMTEMPLATEHEADER and normal menu items ----

struct MenuItem {
    std::string text;     // Latin-1; characters beyond it become '?'
    uint16_t flags = 0;   // as stored: MF_POPUP, MF_END, MF_GRAYED, MF_CHECKED, ...
    uint16_t id = 0;      // command id; 0 for popups
    std::vector<MenuItem> children;  // a popup's items

    bool IsPopup() const { return (flags & 0x0010) != 0; }
    // A separator is stored as an item with no text and id 0.
    bool IsSeparator() const { return !IsPopup() && id == 0 && text.empty(); }
};

struct Menu {
    std::vector<MenuItem> items;  // the menu bar, left to right
};

bool ParseMenu(const unsigned char *data, size_t size, Menu *out);

// ---- dialogs: DLGTEMPLATE / DLGITEMTEMPLATE, or their extended forms ----

// A string or a 16-bit ordinal (sz_Or_Ord); neither when both are unset.
struct NameOrOrdinal {
    bool is_ordinal = false;
    uint16_t ordinal = 0;
    std::string name;

    bool empty() const { return !is_ordinal && name.empty(); }
};

// Window class atoms of the predefined controls.
constexpr uint16_t kButtonAtom = 0x0080;
constexpr uint16_t kEditAtom = 0x0081;
constexpr uint16_t kStaticAtom = 0x0082;
constexpr uint16_t kListBoxAtom = 0x0083;
constexpr uint16_t kScrollBarAtom = 0x0084;
constexpr uint16_t kComboBoxAtom = 0x0085;

struct DialogItem {
    uint32_t style = 0;
    uint32_t exstyle = 0;
    uint32_t help_id = 0;  // extended templates only
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    uint16_t id = 0;                       // -1 reads as 0xFFFF
    NameOrOrdinal window_class;            // an atom (kButtonAtom, ...) or a class name
    NameOrOrdinal title;                   // text, or a resource (an ICON control's icon)
    std::vector<unsigned char> creation_data;
};

struct DialogTemplate {
    bool extended = false;
    uint32_t style = 0;
    uint32_t exstyle = 0;
    uint32_t help_id = 0;
    int16_t x = 0, y = 0, cx = 0, cy = 0;  // dialog units
    NameOrOrdinal menu;
    NameOrOrdinal window_class;
    std::string title;
    // Present when style has DS_SETFONT.
    bool has_font = false;
    uint16_t point_size = 0;
    uint16_t weight = 0;  // extended templates only
    bool italic = false;
    uint8_t charset = 0;
    std::string face_name;
    std::vector<DialogItem> items;
};

bool ParseDialog(const unsigned char *data, size_t size, DialogTemplate *out);

}  // namespace winshim::resources
