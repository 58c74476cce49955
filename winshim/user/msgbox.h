#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace winshim::user {

struct MessageBoxRecord {
    std::string text;
    std::string caption;
    UINT type;
};

// The boxes shown since the last call, oldest first.
std::vector<MessageBoxRecord> TakeMessageBoxes();
// MB_OK|MB_ICONHAND|MB_SYSTEMMODAL and the like, as the trace writes it.
std::string MessageBoxTypeName(UINT type);
void RecordMessageBox(const char *text, const char *caption, UINT type);

}  // namespace winshim::user
