#include <qarno/errno.h>
#include <qarno/mm.h>
#include <qarno/syscalls.h>

/* Commit accounting: every charge is granted until the real accounting lands. */
int __vm_enough_memory(mm_struct *, long, int) { return 0; }
/* mmap's common step: nothing is mapped until the real one lands. */
long sys_mmap_pgoff(unsigned long, unsigned long, unsigned long, unsigned long, unsigned long, unsigned long)
{
	return -ENOSYS;
}
