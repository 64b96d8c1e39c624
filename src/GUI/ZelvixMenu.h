// The overlay's main menu bar at the top of the screen.
#pragma once

// Draws the menu bar while the menu is shown; the scripts' pass-2 entries
// join it.
void ZelvixMenu_Render();
