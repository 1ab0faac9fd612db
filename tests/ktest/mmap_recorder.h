/*
 * The test programs link with sys_mmap_pgoff wrapped (--wrap): every call
 * from another file is counted and its arguments kept; while mmap_answer
 * is not 0 it is the call's answer and nothing is mapped, otherwise the
 * real call runs. A test that sets it puts 0 back when done.
 */
#pragma once

struct mmap_pgoff_args {
	unsigned long addr, len, prot, flags, fd, pgoff;
};
extern mmap_pgoff_args mmap_last;
extern int mmap_calls;
extern long mmap_answer;
