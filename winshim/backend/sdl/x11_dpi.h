// The DPI the X11 desktop announces, for WINSHIM_SCALE=auto: first
// `Xft.dpi` in the server's resource database (the RESOURCE_MANAGER
// property, which xrdb and most desktops' settings daemons set, and which
// is how they announce HiDPI), then the X server's own screen size (an X
// server whose RandR outputs report no physical size, as a virtual one
// does, still has the DPI it was set up with).
#pragma once

namespace winshim::sdl {

// `Xft.dpi` of the resource database of $DISPLAY; 0 when there is no such
// display, no database, or no such resource.
float X11XftDpi();

// `Xft.dpi` in the text of a resource database (lines `name:\tvalue`); 0
// when it is not there or is not a positive number.
float XftDpiIn(const char *resources);

// Horizontal dots per inch of the default screen of $DISPLAY, from its size
// in pixels and millimetres; 0 when there is no such display or it gives no
// size.
float X11CoreDpi();

}  // namespace winshim::sdl
