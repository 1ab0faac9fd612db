/*
 * What the mprotect and madvise tests' programs share (their bodies run
 * as a started program, tests/fs/exec_user_context.h): calls with the
 * kernel's signed result, the program's own loads and stores, the
 * mapping list over a range, and the data file they map.
 */
#pragma once

#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/string.h>
#include "tests/fs/exec_user_context.h"

namespace progcalls {

constexpr u32 NR_OPEN = 4005, NR_CLOSE = 4006, NR_MMAP = 4090, NR_MUNMAP = 4091, NR_MPROTECT = 4125,
	      NR_MINCORE = 4217, NR_MADVISE = 4218;
constexpr u32 PG = 0x1000, RW = PROT_READ | PROT_WRITE, ANON = MAP_PRIVATE | MAP_ANONYMOUS, NOFD = (u32)-1;

/* The call's result as the kernel gave it: the value, or the negative error. */
inline long sys(execctx::program &p, u32 nr, u32 a0 = 0, u32 a1 = 0, u32 a2 = 0, u32 a3 = 0, u32 a4 = 0, u32 a5 = 0)
{
	u32 v = p.call(nr, a0, a1, a2, a3, a4, a5);
	return p.failed ? -(long)v : (long)v;
}

inline bool store(u32 addr, u32 v) { return execctx::user_access(addr, &v, true); }
/* The word the program reads, 0xdeadbeef when the load faulted. */
inline u32 load(u32 addr)
{
	u32 v = 0xdeadbeef;
	execctx::user_access(addr, &v, false);
	return v;
}

/* The mappings overlapping [start, end), at most four: their bounds and the flags of mask. */
struct region {
	u32 start, end, flags;
};
struct regions {
	int n;
	region r[4];
};
inline regions list(u32 start, u32 end, unsigned long mask)
{
	regions out = {};
	for (vm_area_struct *v = get_current()->mm->mmap; v; v = v->vm_next)
		if (v->vm_end > start && v->vm_start < end && out.n < 4)
			out.r[out.n++] = { (u32)v->vm_start, (u32)v->vm_end, (u32)(v->vm_flags & mask) };
	return out;
}
inline void expect_regions(const regions &got, const regions &want)
{
	KT_EXPECT_EQ(got.n, want.n);
	for (int i = 0; i < want.n && i < got.n; i++) {
		KT_EXPECT_EQ(got.r[i].start, want.r[i].start);
		KT_EXPECT_EQ(got.r[i].end, want.r[i].end);
		KT_EXPECT_EQ(got.r[i].flags, want.r[i].flags);
	}
}

/* A two-page file of one repeated byte in /e: 0 or the error. */
inline int put_data_file(const char *name, u8 byte)
{
	execfx::mkdir("/e");
	u8 *b = static_cast<u8 *>(vmalloc(2 * PG));
	if (!b)
		return -ENOMEM;
	memset(b, byte, 2 * PG);
	int err = execfx::put_file(name, b, 2 * PG, 0644);
	vfree(b);
	return err;
}

} // namespace progcalls
