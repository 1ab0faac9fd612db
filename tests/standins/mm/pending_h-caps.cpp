/* The pending stand-ins, recording: see pending_h-caps.h. */
#include <qarno/mm.h>
#include <qarno/syscalls.h>
#include "pending_h-caps.h"

// Keeps the arguments of the latest mmap and commit-charge calls, each overwriting the one before.
// Nothing is mapped: sys_mmap_pgoff returns mmap_answer, and __vm_enough_memory grants every
// charge with 0.
constinit mmap_pgoff_args mmap_last;
constinit int mmap_calls;
constinit long mmap_answer;

constinit vm_charge charge_last;

int __vm_enough_memory(mm_struct *mm, long pages, int admin)
{
	charge_last = { mm, pages, admin };
	return 0;
}

long sys_mmap_pgoff(unsigned long addr, unsigned long len, unsigned long prot, unsigned long flags, unsigned long fd,
		    unsigned long pgoff)
{
	mmap_last = { addr, len, prot, flags, fd, pgoff };
	mmap_calls++;
	return mmap_answer;
}
