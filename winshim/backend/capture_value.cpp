// The capture value's reading.  See capture_value.h.
#include "backend/capture_value.h"

namespace winshim::backend {

// Matching is exact and case-sensitive; on refusal *kind keeps its old value.
bool ParseCaptureValue(const std::string &value, CaptureKind *kind, std::string *name, std::string *error) {
    // sizeof counts the terminating NUL, hence 8 - 1 = 7: "device:mic" gives "mic", while a bare
    // "device:" is refused.
    static constexpr char kDevicePrefix[] = "device:";
    // Cleared first, so a refusal leaves no stale name.
    name->clear();
    if (value == "default") {
        *kind = CaptureKind::kDefault;
    } else if (value == "monitor") {
        *kind = CaptureKind::kMonitor;
    } else if (value.rfind(kDevicePrefix, 0) == 0 && value.size() > sizeof kDevicePrefix - 1) {
        *kind = CaptureKind::kNamed;
        *name = value.substr(sizeof kDevicePrefix - 1);
    } else {
        if (error) *error = "\"" + value + "\" is not default, monitor or device:NAME";
        return false;
    }
    return true;
}

}  // namespace winshim::backend
