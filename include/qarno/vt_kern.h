/*
 * The virtual terminals' services for the rest of the kernel. Stand-in
 * (kernel/standins-core.cpp) until the virtual terminals exist.
 */
#pragma once

/* Wakes the virtual-terminal console if it was blanked; any context. */
void unblank_screen();
