/*
 * Turns window styles into client rectangles, fits rectangles into a work area, and answers the
 * program's GetSystemMetrics from the same constants, so that the sizes reported and the sizes
 * laid out agree. Screen size and work area are asked of the current back end at each call, and
 * nothing is kept between calls.
 */
#include "user/metrics.h"

#include <algorithm>

#include "backend/backend.h"
#include "core/faults.h"
#include "core/trace.h"
#include "user/names.h"

namespace winshim::user::metrics {

RECT ClientRect(DWORD style, bool has_menu, int width, int height) {
    int frame = 0;
    // Tested first, since a sizable window usually has the caption bits too and would otherwise
    // get the thinner fixed frame.
    if (style & WS_THICKFRAME) {
        frame = kFixedFrame + 1;
    } else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) {
        frame = kFixedFrame;
    } else if (style & WS_BORDER) {
        frame = kBorder;
    }
    int top = frame;
    // WS_CAPTION is WS_BORDER and WS_DLGFRAME together, so both bits must be set. A captioned 200
    // × 100 window with a menu gets {3, 41, 197, 97}.
    if ((style & WS_CAPTION) == WS_CAPTION) top += kCaption;
    if (has_menu) top += kMenuBar;
    RECT r{frame, top, width - frame, height - frame};
    // A window smaller than its frame gets an empty client area, not a negative one.
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

uint32_t SystemColour(int index) {
    static const uint32_t kColours[] = {
        0xc0c0c0, 0x008080, 0x000080, 0x808080, 0xc0c0c0, 0xffffff, 0x000000, 0x000000, 0x000000, 0xffffff, 0xc0c0c0,
        0xc0c0c0, 0x808080, 0x000080, 0xffffff, 0xc0c0c0, 0x808080, 0x808080, 0x000000, 0xc0c0c0, 0xffffff,
    };
    if (index < 0 || index >= static_cast<int>(sizeof kColours / sizeof kColours[0])) return 0;
    return kColours[index];
}

RECT WorkAreaAround(const RECT &around) {
    const backend::Backend *b = backend::CurrentBackend();
    RECT area{0, 0, 0, 0};
    // WorkArea is optional in a back end; without it the whole screen serves, wherever `around`
    // lies.
    if (b->WorkArea) {
        b->WorkArea(around, &area);
    } else {
        int width = 0, height = 0;
        b->ScreenSize(&width, &height);
        area = RECT{0, 0, width, height};
    }
    return area;
}

RECT KeptInside(const RECT &r, const RECT &area) {
    const LONG w = r.right - r.left, h = r.bottom - r.top;
    // The max comes last so that the left edge wins: 800 wide in 0..640 gives min -160, then 0.
    LONG x = std::max(area.left, std::min(r.left, area.right - w));
    LONG y = std::max(area.top, std::min(r.top, area.bottom - h));
    return RECT{x, y, x + w, y + h};
}

}  // namespace winshim::user::metrics

using namespace winshim;

int WINAPI GetSystemMetrics(int nIndex) {
    int value = 0;
    uint32_t code = 0;
    if (WS_FAULT("GetSystemMetrics", &code)) {
        SetLastError(code ? code : ERROR_INVALID_PARAMETER);
    } else {
        int width = 0, height = 0;
        switch (nIndex) {
        case SM_CXSCREEN:
        case SM_CYSCREEN:
            backend::CurrentBackend()->ScreenSize(&width, &height);
            value = nIndex == SM_CXSCREEN ? width : height;
            break;
        case SM_CYCAPTION: value = user::metrics::kCaption; break;
        case SM_CXBORDER:
        case SM_CYBORDER: value = user::metrics::kBorder; break;
        case SM_CXDLGFRAME:
        case SM_CYDLGFRAME: value = user::metrics::kFixedFrame; break;
        case SM_CXICON:
        case SM_CYICON: value = backend::kIconSize; break;
        case SM_CYMENU: value = user::metrics::kMenuBar; break;
        // An index not listed returns 0 and leaves the last error alone.
        default: break;
        }
    }
    WS_TRACE(USER, "GetSystemMetrics(%s) = %d", user::MetricName(nIndex).c_str(), value);
    return value;
}
