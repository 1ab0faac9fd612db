/* Terminals as the rest of the system reaches them (drivers/tty/, not built yet). */
#pragma once

/* Hangs up the calling task's controlling terminal, if it has one. */
void tty_vhangup_self();
