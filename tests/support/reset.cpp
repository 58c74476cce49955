#include "tests/support/reset.h"

#include "backend/backend.h"
#include "backend/headless/headless.h"
#include "core/clock.h"
#include "core/faults.h"
#include "core/trace.h"
#include "gdi/gdi.h"
#include "memory/memory.h"
#include "resources/resources.h"
#include "user/icon.h"
#include "user/menu_ui.h"
#include "user/msgbox.h"
#include "user/window.h"
#include "winmm/caps.h"
#include "winmm/device.h"
#include "winmm/source.h"
#include "winmm/sources.h"

namespace testing_reset {

using namespace winshim;

void ResetAllForTests() {
    // First, so that no rule left behind makes the clean-up itself fail.
    faults::Configure({});
    trace::SetMask(0);
    trace::Capture(false);
    trace::SetSink(nullptr);

    // The window system before the back end it shows on, and both before
    // the GDI objects and memory their windows and the program may hold.
    user::RemoveMenus();  // and the back end's menu command with it
    user::RemoveFrame();
    user::ResetForTests();
    user::ResetIconsForTests();
    user::TakeMessageBoxes();
    headless::kBackend.Shutdown();
    headless::ResetForTests();
    backend::UseBackend(&headless::kBackend);
    gdi::ResetForTests();

    winmm::ResetForTests();
    winmm::InstallSource(nullptr);
    winmm::SetCapsOverride({});
    winmm::RegisterLiveSourceFactory(nullptr);

    memory::ResetForTests();
    resources::Install(nullptr);
    clock::UseReal();
    // Last, so that every count starts from nothing.
    faults::Configure({});
}

}  // namespace testing_reset
