/* What the recording pending stand-in keeps: the latest mmap step's arguments; it answers mmap_answer. */
#pragma once

struct mmap_pgoff_args {
	unsigned long addr, len, prot, flags, fd, pgoff;
};
extern mmap_pgoff_args mmap_last;
extern int mmap_calls;
extern long mmap_answer;
