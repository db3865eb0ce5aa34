#pragma once

// Start-up on the main thread, before the event loop; and the orderly shutdown
// after it, which returns the loop's code unchanged.
void GUI_init();
int GUI_cleanup(int code);
