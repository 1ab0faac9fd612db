/* The recording wrap of sys_mmap_pgoff: see mmap_recorder.h. */
#include <qarno/syscalls.h>
#include "mmap_recorder.h"

// Keeps the arguments of the latest wrapped call and counts it, then returns the test's answer or
// goes on to the real function.
constinit mmap_pgoff_args mmap_last;
constinit int mmap_calls;
constinit long mmap_answer;

extern "C" long __real__Z14sys_mmap_pgoffmmmmmm(unsigned long addr, unsigned long len, unsigned long prot,
						 unsigned long flags, unsigned long fd, unsigned long pgoff);

extern "C" long __wrap__Z14sys_mmap_pgoffmmmmmm(unsigned long addr, unsigned long len, unsigned long prot,
						 unsigned long flags, unsigned long fd, unsigned long pgoff)
{
	mmap_last = { addr, len, prot, flags, fd, pgoff };
	mmap_calls++;
	// Zero means that no answer is set, so a result of 0 cannot be forced here.
	if (mmap_answer)
		return mmap_answer;
	return __real__Z14sys_mmap_pgoffmmmmmm(addr, len, prot, flags, fd, pgoff);
}
