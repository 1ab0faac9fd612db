/*
 * What the keyboard calls on pieces of the virtual terminals that are not
 * here yet, with the least body each needs.
 */
#include <qarno/errno.h>
#include <qarno/vt_kern.h>

/* Requests a switch to console n: refused, no console exists. */
int set_console(int) { return -EINVAL; }
/* Whether console i exists: none does. */
bool vc_cons_allocated(unsigned) { return false; }
/* Runs the console work: nothing to do. */
void schedule_console_callback() {}
/* Scroll the shown console's view back or forward: there is none. */
void scrollback(vc_record *, int) {}
void scrollfront(vc_record *, int) {}
/* Who the spawn-console key signals: nobody. */
vt_spawn_console vt_spawn_con;
/* The console switched to, -1 when none, and the one shown before. */
int want_console = -1;
int last_console;
/* Consoles start in UTF-8 mode when set. */
int default_utf8;
/* Set when a key should unblank the console. */
int do_poke_blanked_console;
