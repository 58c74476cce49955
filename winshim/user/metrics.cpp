#include "user/metrics.h"

namespace winshim::user::metrics {

RECT ClientRect(DWORD style, bool has_menu, int width, int height) {
    int frame = 0;
    if (style & WS_THICKFRAME) {
        frame = kFixedFrame + 1;
    } else if ((style & WS_CAPTION) == WS_CAPTION || (style & WS_DLGFRAME)) {
        frame = kFixedFrame;
    } else if (style & WS_BORDER) {
        frame = kBorder;
    }
    int top = frame;
    if ((style & WS_CAPTION) == WS_CAPTION) top += kCaption;
    if (has_menu) top += kMenuBar;
    RECT r{frame, top, width - frame, height - frame};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

}  // namespace winshim::user::metrics
