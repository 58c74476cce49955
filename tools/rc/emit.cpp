// EmitCpp: the compiled resources as the C++ source of a resource table.
#include "compiler.h"

#include <cstdio>
#include <string>

namespace rc {

namespace {

// Quotes a name as a C++ literal. Bytes outside printable ASCII, quotes and backslashes become
// octal escapes, and so does '?', which could otherwise form a trigraph.
std::string CString(const std::string &s) {
    std::string out = "\"";
    for (char c : s) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += c;
        } else {
            char buf[8];
            // Three digits are the most an octal escape can take, so a digit that follows is not
            // absorbed: byte 0x01 before '2' gives \0012.
            std::snprintf(buf, sizeof buf, "\\%03o", u);
            out += buf;
        }
    }
    return out + "\"";
}

}  // namespace

std::string EmitCpp(const std::vector<Resource> &resources, const std::string &script_name) {
    std::string s;
    s += "// Made by korvane-rc from " + script_name + ": change the script, not this file.\n";
    s += "#include \"resources/resources.h\"\n\n";
    s += "namespace {\n\n";
    for (size_t i = 0; i < resources.size(); ++i) {
        const Resource &r = resources[i];
        // C++ has no zero-length arrays, so empty data gets no array and its entry below uses
        // nullptr with size 0. Numbering by index keeps the remaining names in step between both
        // loops.
        if (r.data.empty()) continue;
        s += "alignas(4) const unsigned char kData" + std::to_string(i) + "[] = {";
        static const char kHex[] = "0123456789abcdef";
        for (size_t j = 0; j < r.data.size(); ++j) {
            // Starts a new row every 16 bytes, so 17 bytes take two rows.
            s += j % 16 == 0 ? "\n   " : "";
            s += " 0x";
            s += kHex[r.data[j] >> 4];
            s += kHex[r.data[j] & 15];
            s += ",";
        }
        s += "\n};\n\n";
    }
    if (!resources.empty()) {
        s += "const winshim::resources::Entry kEntries[] = {\n";
        for (size_t i = 0; i < resources.size(); ++i) {
            const Resource &r = resources[i];
            std::string data = r.data.empty() ? "nullptr" : "kData" + std::to_string(i);
            s += "    {" + std::to_string(r.type) + ", " + (r.name.empty() ? "nullptr" : CString(r.name)) + ", " +
                 std::to_string(r.id) + ", " + data + ", " + std::to_string(r.data.size()) + "},\n";
        }
        s += "};\n\n";
    }
    s += "}  // namespace\n\n";
    // With no resources kEntries is not written, so the table must not refer to it.
    if (resources.empty()) {
        s += "const winshim::resources::Table winshim_program_resources = {nullptr, 0};\n";
    } else {
        s += "const winshim::resources::Table winshim_program_resources = {kEntries, " +
             std::to_string(resources.size()) + "};\n";
    }
    return s;
}

}  // namespace rc
