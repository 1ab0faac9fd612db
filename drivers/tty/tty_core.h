/*
 * What the tty core's files share among themselves: the console
 * redirection target, the count check and the entries of the file
 * operations that the hang-up and the ioctls compare against.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/tty.h>

/* The file /dev/console output goes to (referenced), or null; changed with interrupts masked. */
extern file *redirect;

/* Warns when the open count differs from the files on the tty; 1 when it did. */
int check_tty_count(tty_struct *tty, const char *routine);
ssize_t tty_read(file *file, char *buf, size_t count, loff_t *ppos);
ssize_t tty_write(file *file, const char *buf, size_t count, loff_t *ppos);
ssize_t redirected_tty_write(file *file, const char *buf, size_t count, loff_t *ppos);
int tioccons(file *file);

/* A pid reference swapped in: the old one dropped. */
inline void tty_pid_set(pid **slot, pid *p)
{
	pid *old = *slot;
	*slot = p;
	put_pid(old);
}
