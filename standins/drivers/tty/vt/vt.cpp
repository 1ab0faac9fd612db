/*
 * The virtual terminals, until they exist: the display back-end setup_arch
 * chooses is only kept and no console is allocated.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

constinit const consw *conswitchp;

vc vc_cons[MAX_NR_CONSOLES]; /* all unallocated */
int fg_console;
