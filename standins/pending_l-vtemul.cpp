/*
 * Bodies the emulator calls until their owners' code lands.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/vt_kern.h>

/* Process-controlled switching state back to automatic. */
void reset_vc(vc_record *vc) { vc->vt_mode = {}; vc->vt_pid = nullptr; vc->vt_newvt = -1; }
