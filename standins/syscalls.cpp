/*
 * The system calls whose owners have not built them yet: each returns
 * -ENOSYS. Replace one by deleting its line here and its declaration in
 * qarno/syscalls.h, which the real handler's prototype takes the place of.
 */
#include <qarno/errno.h>
#include <qarno/syscalls.h>

#define STANDIN(name) \
	long name() { return -ENOSYS; }

