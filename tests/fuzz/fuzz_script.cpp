// Any bytes as an automation script: the reader never crashes, an error is
// one line naming a script line, and every command it accepts formats to a
// line that reads back as the same command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "backend/script.h"

using namespace winshim::backend;

static void Check(bool ok, const char *what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_script: %s\n", what);
        std::abort();
    }
}

static bool Same(const Command &a, const Command &b) {
    return a.op == b.op && a.ms == b.ms && a.popup == b.popup && a.item == b.item && a.key.alt == b.key.alt &&
           a.key.ctrl == b.key.ctrl && a.key.shift == b.key.shift && a.key.vk == b.key.vk && a.key.ch == b.key.ch &&
           a.x == b.x && a.y == b.y && a.path == b.path && a.client == b.client;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string_view text(reinterpret_cast<const char *>(data), size);
    Script script;
    std::string error;
    if (!ParseScript(text, &script, &error)) {
        Check(error.rfind("script line ", 0) == 0, "error does not name the script line");
        Check(error.find('\n') == std::string::npos && error.find('\r') == std::string::npos,
              "error is not one line");
        Check(script.commands.empty(), "commands left after an error");
        return 0;
    }
    int previous = 0;
    for (const Command &c : script.commands) {
        Check(c.line > previous, "line numbers do not increase");
        previous = c.line;
        Script again;
        std::string line = FormatCommand(c);
        Check(ParseScript(line, &again, &error), "formatted command does not parse");
        Check(again.commands.size() == 1 && Same(again.commands[0], c), "formatted command reads back differently");
    }
    return 0;
}
