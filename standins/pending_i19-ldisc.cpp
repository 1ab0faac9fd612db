/* N_TTY until its own body lands: a table with a name and no operations. */
#include <qarno/tty.h>

tty_ldisc_ops tty_ldisc_N_TTY = { .magic = TTY_LDISC_MAGIC, .name = "n_tty" };
