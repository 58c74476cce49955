// What a frame needs besides a block: the program's resources, a main
// window of the program's size on winshim's screen, the spectrum tables,
// the pens and the arc pictures, made as start-up makes them.
#pragma once

// Opens them; call CloseDisplayResources before opening again.
void OpenDisplayResources();
void CloseDisplayResources();
