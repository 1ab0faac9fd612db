/*
 * Least bodies of what the virtual consoles' lifecycle calls on the
 * screen-memory devices until those land.
 */
#include <qarno/vt_kern.h>

/* Screen-memory devices: none yet. */
int vcs_init() { return 0; }
void vcs_make_sysfs(int) {}
void vcs_remove_sysfs(int) {}
