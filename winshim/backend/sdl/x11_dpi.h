// The X server's own idea of the screen's DPI, for when SDL cannot tell
// (an X server whose RandR outputs report no physical size, as a virtual
// one does).
#pragma once

namespace winshim::sdl {

// Horizontal dots per inch of the default screen of $DISPLAY, from its size
// in pixels and millimetres; 0 when there is no such display or it gives no
// size.
float X11CoreDpi();

}  // namespace winshim::sdl
