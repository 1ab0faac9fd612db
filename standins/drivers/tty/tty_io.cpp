/* Terminals, until they exist: no task has a controlling terminal to hang up. */
#include <qarno/tty.h>

void tty_vhangup_self() {}
