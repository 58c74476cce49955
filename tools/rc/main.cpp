// korvane-rc: compiles a resource script into a C++ source that links the
// resources into the program.
//
//   korvane-rc INPUT.rc -o OUTPUT.cpp [-I DIR]...
//
// On any error it prints one line, FILE:LINE: what is wrong, exits with
// status 1 and leaves no OUTPUT.cpp behind.

#include "compiler.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

int Usage() {
    std::cerr << "usage: korvane-rc INPUT.rc -o OUTPUT.cpp [-I DIR]...\n";
    return 2;
}

bool WriteAtomically(const std::string &path, const std::string &text) {
    std::string temp = path + ".tmp" + std::to_string(getpid());
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        out.close();
        if (!out) {
            std::remove(temp.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(temp, path, ec);
    if (ec) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::string input, output;
    std::vector<std::string> include_dirs;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "-o" || a == "-I") {
            if (i + 1 >= argc) return Usage();
            (a == "-o" ? output : include_dirs.emplace_back()) = argv[++i];
        } else if (a.size() > 2 && a.compare(0, 2, "-I") == 0) {
            include_dirs.push_back(a.substr(2));
        } else if (a.size() > 2 && a.compare(0, 2, "-o") == 0) {
            output = a.substr(2);
        } else if (!a.empty() && a[0] == '-') {
            return Usage();
        } else if (input.empty()) {
            input = a;
        } else {
            return Usage();
        }
    }
    if (input.empty() || output.empty()) return Usage();

    std::string text;
    try {
        text = rc::EmitCpp(rc::Compile(input, include_dirs), fs::path(input).filename().string());
    } catch (const rc::Error &e) {
        // A stale output would let a build go on with old resources.
        std::remove(output.c_str());
        std::cerr << rc::OneLine(e.where().file) << ":" << e.where().line << ": " << e.what() << "\n";
        return 1;
    }
    if (!WriteAtomically(output, text)) {
        std::remove(output.c_str());
        std::cerr << output << ":1: cannot write the output file\n";
        return 1;
    }
    return 0;
}
