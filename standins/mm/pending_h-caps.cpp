#include <qarno/mm.h>

/* Commit accounting: every charge is granted until the real accounting lands. */
int __vm_enough_memory(mm_struct *, long, int) { return 0; }
