/*
 * What the keyboard calls on pieces of the virtual terminals that are not
 * here yet, with the least body each needs.
 */
#include <qarno/vt_kern.h>

/* Who the spawn-console key signals: nobody. */
vt_spawn_console vt_spawn_con;
