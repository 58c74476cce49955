// Any bytes for the resource compiler: byte 0 picks what they are.
//   0: a resource script, read as if it were tests/rc/fuzz.rc, so that it
//      can include the fixture's header and name its bitmap and icon;
//   1: a .bmp file as a BITMAP statement names it;
//   2: a .ico file as an ICON statement names it.
// The compiler stops with its Error and nothing else; what it compiles
// emits as C++, and every menu and dialog it writes reads back through the
// window system's template readers.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "compiler.h"
#include "formats.h"
#include "resources/templates.h"

namespace {

[[noreturn]] void Die(const char *what) {
    std::fprintf(stderr, "fuzz_rc: %s\n", what);
    std::abort();
}

void Script(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<rc::Resource> resources;
    try {
        resources = rc::CompileText(KORVANE_RC_FIXTURES "/fuzz.rc", text, {});
    } catch (const rc::Error &e) {
        const std::string what = e.what();
        if (e.where().file.empty() || e.where().line < 0 || what.empty()) Die("an error without its place");
        for (char c : what + e.where().file) {
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) Die("an error that is not one printable line");
        }
        return;
    }
    if (rc::EmitCpp(resources, "fuzz.rc").empty()) Die("no C++ for compiled resources");
    for (const rc::Resource &r : resources) {
        if (r.type == rc::kMenu) {
            winshim::resources::Menu menu;
            if (!winshim::resources::ParseMenu(r.data.data(), r.data.size(), &menu)) Die("a compiled menu does not read back");
        } else if (r.type == rc::kDialog) {
            winshim::resources::DialogTemplate dialog;
            if (!winshim::resources::ParseDialog(r.data.data(), r.data.size(), &dialog)) {
                Die("a compiled dialog does not read back");
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    const uint8_t kind = data[0] % 3;
    ++data;
    --size;
    if (kind == 0) {
        Script(data, size);
        return 0;
    }
    const rc::Bytes file(data, data + size);
    std::string error;
    if (kind == 1) {
        rc::Bytes dib;
        if (!rc::BitmapFromFile(file, &dib, &error) && error.empty()) Die("a bitmap refused without a reason");
        return 0;
    }
    std::vector<rc::IconImage> images;
    if (!rc::IconFromFile(file, &images, &error)) {
        if (error.empty()) Die("an icon refused without a reason");
        return 0;
    }
    if (images.empty()) Die("an icon file accepted with no image");
    return 0;
}
