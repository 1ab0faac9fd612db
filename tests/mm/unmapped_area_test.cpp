/*
 * The free-range searches over a fixture map and against a linear scan of
 * random maps, the checks of get_unmapped_area on a finder's answer, and
 * the unmap hints.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include "tests/ktest/fuzz.h"
#include "tests/ktest/test_cred.h"

namespace {

constexpr unsigned long NOMEM = (unsigned long)-ENOMEM;

mm_struct mm;
vm_area_struct vmas[48];

/* Makes mm the current address space, holding the given [start, end) pairs. */
struct space {
	mm_struct *saved = get_current()->mm;
	space(const unsigned long (*ranges)[2], unsigned n)
	{
		mm = {};
		init_rwsem(&mm.mmap_sem);
		memset(vmas, 0, sizeof(vmas));
		for (unsigned i = 0; i < n; i++) {
			vmas[i].vm_start = ranges[i][0];
			vmas[i].vm_end = ranges[i][1];
			insert_vm_struct(&mm, &vmas[i]);
		}
		get_current()->mm = &mm;
	}
	~space() { get_current()->mm = saved; }
};

/* Holes of 0x10000, 0x3000, 0x10000, 0x30000 below the mappings, then everything above 0x90000. */
const unsigned long fixture[][2] = {
	{ 0x10000, 0x20000 }, { 0x23000, 0x30000 }, { 0x40000, 0x50000 }, { 0x80000, 0x90000 },
};

unsigned long search(bool down, unsigned long len, unsigned long low, unsigned long high, unsigned long mask = 0,
		     unsigned long off = 0)
{
	vm_unmapped_area_info info = { down ? VM_UNMAPPED_AREA_TOPDOWN : 0, len, low, high, mask, off };
	return down ? unmapped_area_topdown(&info) : unmapped_area(&info);
}

/* The searches' rule applied to the holes one by one. */
unsigned long scan(const vm_unmapped_area_info &r)
{
	unsigned long L = r.length + r.align_mask;
	if (L < r.length || r.high_limit < L || r.high_limit - L < r.low_limit)
		return NOMEM;
	unsigned long hi = r.high_limit - L, lo = r.low_limit + L;
	if (!(r.flags & VM_UNMAPPED_AREA_TOPDOWN)) {
		unsigned long s = 0;
		for (vm_area_struct *v = mm.mmap; v; s = v->vm_end, v = v->vm_next) {
			if (s > hi)
				return NOMEM;
			if (v->vm_start >= lo && v->vm_start - s >= L)
				goto up;
		}
		if (s > hi)
			return NOMEM;
	up:
		s = max(s, r.low_limit);
		return s + ((r.align_offset - s) & r.align_mask);
	}
	unsigned long e;
	if (mm.highest_vm_end <= hi) {
		e = r.high_limit;
	} else {
		vm_area_struct *v = mm.mmap;
		while (v && v->vm_next)
			v = v->vm_next;
		for (; v; v = v->vm_prev) {
			unsigned long s = v->vm_prev ? v->vm_prev->vm_end : 0;
			if (v->vm_start < lo)
				return NOMEM;
			if (s <= hi && v->vm_start - s >= L)
				break;
		}
		if (!v)
			return NOMEM;
		e = min(v->vm_start, r.high_limit);
	}
	e -= r.length;
	return e - ((e - r.align_offset) & r.align_mask);
}

unsigned long finder_answer;
unsigned long finder(file *, unsigned long, unsigned long, unsigned long, unsigned long) { return finder_answer; }

} // namespace

KTEST(mm_unmapped_area, searches_over_a_fixture_map)
{
	space s(fixture, 4);
	static const struct {
		bool down;
		unsigned long len, low, high, mask, off, want;
	} cases[] = {
		/* bottom-up */
		{ false, 0x3000, 0x1000, TASK_SIZE, 0, 0, 0x1000 },
		{ false, 0x10000, 0x1000, TASK_SIZE, 0, 0, 0x30000 },  /* the first hole is cut by the low limit */
		{ false, 0x3000, 0x11000, TASK_SIZE, 0, 0, 0x20000 },  /* a hole exactly as long */
		{ false, 0x1000, 0x20000, TASK_SIZE, 0x3000, 0x5000, 0x31000 }, /* length + mask needs the next hole */
		{ false, 0x40000, 0, TASK_SIZE, 0, 0, 0x90000 },        /* only above the last mapping */
		{ false, 0x20000, 0, 0x60000, 0, 0, NOMEM },            /* the big enough hole starts too high */
		{ false, 0x1000, 0, TASK_SIZE, 0xfffff000, 0, NOMEM },  /* length + mask wraps */
		{ false, 0x3000, 0, 0x2000, 0, 0, NOMEM },              /* high limit below the length */
		{ false, 0x3000, 0x7fff6000, TASK_SIZE, 0, 0, NOMEM },  /* no room between the limits */
		/* top-down */
		{ true, 0x3000, 0x1000, TASK_SIZE, 0, 0, TASK_SIZE - 0x3000 },
		{ true, 0x10000, 0x1000, 0x80000, 0, 0, 0x70000 },
		{ true, 0x10000, 0x1000, 0x45000, 0, 0, 0x30000 },     /* exactly as long, after skipping a hole too high */
		{ true, 0x1000, 0x1000, 0x80000, 0x3000, 0x5000, 0x7d000 },
		{ true, 0x3000, 0x1000, 0x2f000, 0, 0, 0x20000 },
		{ true, 0x40000, 0x1000, 0x80000, 0, 0, NOMEM },        /* no hole big enough */
		{ true, 0x10000, 0x31000, 0x45000, 0, 0, NOMEM },       /* the fitting hole is below the low limit */
		{ true, 0x1000, 0x1000, TASK_SIZE, 0xfffff000, 0, NOMEM },
	};
	for (const auto &c : cases) {
		unsigned long got = search(c.down, c.len, c.low, c.high, c.mask, c.off);
		FUZZ_EXPECT_EQ(got, c.want, "down %d len %#lx low %#lx high %#lx mask %#lx\n", c.down, c.len, c.low,
			       c.high, c.mask);
		if (c.mask && got != NOMEM)
			KT_EXPECT_EQ(got & c.mask, c.off & c.mask);
	}
}

KTEST(mm_unmapped_area, empty_space_uses_the_limits)
{
	space s(nullptr, 0);
	KT_EXPECT_EQ(search(false, 0x1000, 0x2000, TASK_SIZE, 0x3000, 0x5000), 0x5000ul);
	KT_EXPECT_EQ(search(false, 0x1000, 0x2000, TASK_SIZE), 0x2000ul);
	KT_EXPECT_EQ(search(true, 0x1000, 0x1000, 0x100000), 0xff000ul);
	KT_EXPECT_EQ(search(true, 0x1000, 0x1000, 0x100000, 0x3000, 0x5000), 0xfd000ul);
}

KTEST(mm_unmapped_area, random_maps_agree_with_a_linear_scan)
{
	fuzz_rng rng(0x5eed0202);
	unsigned long ranges[48][2];
	for (int round = 0; round < 200; round++) {
		unsigned n = rng.below(48), used = 0;
		unsigned long at = rng.below(4) * 0x1000;
		for (unsigned i = 0; i < n; i++) {
			at += rng.below(6) * 0x1000;
			ranges[used][0] = at;
			at += (1 + rng.below(4)) * 0x1000;
			ranges[used++][1] = at;
		}
		space s(ranges, used);
		for (int q = 0; q < 20; q++) {
			unsigned long low = rng.below(64) * 0x1000, high = low + rng.below(256) * 0x1000;
			vm_unmapped_area_info r = { rng.below(2), (1 + rng.below(6)) * 0x1000ul, low, high,
						    rng.one_in(2) ? 0x3000ul : 0, rng.below(16) * 0x1000ul };
			unsigned long got = r.flags ? unmapped_area_topdown(&r) : unmapped_area(&r);
			FUZZ_EXPECT_EQ(got, scan(r), "round %d: down %lu len %#lx low %#lx high %#lx mask %#lx off %#lx\n",
				       round, r.flags, r.length, low, high, r.align_mask, r.align_offset);
		}
	}
}

KTEST(mm_unmapped_area, the_answer_of_a_finder_is_checked)
{
	space s(nullptr, 0);
	mm.get_unmapped_area = finder;
	static const file_operations own_ops = { .get_unmapped_area = finder };
	static const struct {
		unsigned long len, answer, want;
	} cases[] = {
		{ TASK_SIZE + 1, 0x10000, NOMEM },
		{ 0x2000, 0x10000, 0x10000 },
		{ 0x2000, TASK_SIZE - 0x2000, TASK_SIZE - 0x2000 },
		{ 0x2000, TASK_SIZE - 0x1000, NOMEM }, /* would end past the user limit */
		{ 0x2000, 0x10010, (unsigned long)-EINVAL },
		{ 0x2000, (unsigned long)-EBADF, (unsigned long)-EBADF },
		{ 0x2000, 0, 0 }, /* privileged: page 0 may be mapped */
	};
	for (const auto &c : cases) {
		finder_answer = c.answer;
		KT_EXPECT_EQ(get_unmapped_area(nullptr, 0, c.len, 0, 0), c.want);
	}
	/* A file's own finder is asked in place of the address space's. */
	file f = {};
	f.f_op = &own_ops;
	mm.get_unmapped_area = nullptr;
	finder_answer = 0x30000;
	KT_EXPECT_EQ(get_unmapped_area(&f, 0, 0x1000, 0, 0), 0x30000ul);

	/* Below mmap_min_addr the raw-I/O privilege is needed. */
	mm.get_unmapped_area = finder;
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
	finder_answer = 0;
	KT_EXPECT_EQ(get_unmapped_area(nullptr, 0, 0x1000, 0, 0), (unsigned long)-EPERM);
	finder_answer = mmap_min_addr;
	KT_EXPECT_EQ(get_unmapped_area(nullptr, 0, 0x1000, 0, 0), mmap_min_addr);
	test_cred().cap_effective = saved;
}

KTEST(mm_unmapped_area, unmap_hints)
{
	static const struct {
		bool down;
		unsigned long hint, addr, want;
	} cases[] = {
		{ false, 0x40000000, 0x30000000, 0x30000000 },
		{ false, 0x40000000, 0x50000000, 0x40000000 }, /* only ever lowered */
		{ false, 0x40000000, 0x10000000, 0x40000000 }, /* not below the bottom-up base */
		{ true, 0x40000000, 0x50000000, 0x50000000 },
		{ true, 0x40000000, 0x30000000, 0x40000000 },  /* only ever raised */
		{ true, 0x40000000, 0x70000000, 0x60000000 },  /* to the mmap base at most */
	};
	for (const auto &c : cases) {
		mm_struct m = {};
		init_rwsem(&m.mmap_sem);
		m.mmap_base = 0x60000000;
		m.free_area_cache = c.hint;
		(c.down ? arch_unmap_area_topdown : arch_unmap_area)(&m, c.addr);
		KT_EXPECT_EQ(m.free_area_cache, c.want);
	}
}
