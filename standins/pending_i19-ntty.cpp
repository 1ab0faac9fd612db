/* What N_TTY calls of the tty core, until its own bodies land. */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/sched.h>
#include <qarno/tty.h>

/* No process is ever in an orphaned group. */
int is_current_pgrp_orphaned() { return 0; }

/* The driver's put_char, or a one-byte write. */
int tty_put_char(tty_struct *tty, u8 c) { return tty->ops->put_char ? tty->ops->put_char(tty, c) : tty->ops->write(tty, &c, 1); }

/* Never reached: no console file exists yet. */
ssize_t redirected_tty_write(file *, const char *, size_t, loff_t *) { return -EIO; }
