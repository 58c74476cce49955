// One reset of everything winshim keeps between calls, for every test
// fixture's set-up and tear-down, so that no fixture forgets a part.
#pragma once

namespace testing_reset {

// Back to how a process starts: no fault rule and fresh call counts; the
// trace off, not captured, to stderr; no window, class, menu, timer,
// message, icon or message-box record, and the plain frame with no menu
// bar layer; no GDI object but the stock ones and no DC; no memory block;
// no wave device, source, capabilities override or live-source maker; no
// resource table; the headless back end current, shut down, with an empty
// desktop and no script; and real time.
void ResetAllForTests();

}  // namespace testing_reset
