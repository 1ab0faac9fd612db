/*
 * The virtual terminals, until they exist: the display back-end setup_arch
 * chooses is only kept, and nothing is blanked.
 */
#include <qarno/console.h>
#include <qarno/vt_kern.h>

constinit const consw *conswitchp;

void unblank_screen() {}
