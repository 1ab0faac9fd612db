/*
 * What the recording pending stand-ins keep: the latest mmap step's
 * arguments (it answers mmap_answer) and the latest commit charge's.
 */
#pragma once

struct mmap_pgoff_args {
	unsigned long addr, len, prot, flags, fd, pgoff;
};
extern mmap_pgoff_args mmap_last;
extern int mmap_calls;
extern long mmap_answer;

struct mm_struct;
struct vm_charge {
	mm_struct *mm;
	long pages;
	int admin;
};
extern vm_charge charge_last;
