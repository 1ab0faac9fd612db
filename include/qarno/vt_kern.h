/*
 * The virtual terminals' services for the rest of the kernel. Stand-in
 * (standins/drivers/tty/vt/vt.cpp) until the virtual terminals exist.
 */
#pragma once

/* Wakes the virtual-terminal console if it was blanked; any context. */
void unblank_screen();
