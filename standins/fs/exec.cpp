/* Program execution, until it exists: no file can be looked up, so none is found. */
#include <qarno/binfmts.h>
#include <qarno/errno.h>

int do_execve(const char *, const char *const *, const char *const *) { return -ENOENT; }
