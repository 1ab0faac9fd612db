/*
 * The vmalloc area: first-fit reuse once a purge has flushed freed ranges,
 * the guard page, alignments, copies over unmapped parts, the user-mapping
 * bounds with a caller's offset, and that a freed range is unmapped.
 */
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/vmalloc.h>
#include <asm/fault.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "tests/ktest/console_text.h"
#include "tests/ktest/exported.h"
#include "sim/mmu.h"
#include "tests/kernel/alloc_fault.h"

namespace {

/* The /proc/vmallocinfo line of the area at addr, or "" when it is not listed. */
const char *info_line(const void *addr)
{
	static char text[8192], line[256];
	vmallocinfo_text(text, sizeof(text));
	char start[16];
	snprintf(start, sizeof(start), "0x%08lx-", (unsigned long)addr);
	const char *p = strstr(text, start);
	line[0] = '\0';
	if (p) {
		size_t n = strchr(p, '\n') - p;
		memcpy(line, p, n);
		line[n] = '\0';
	}
	return line;
}

bool unmapped(const void *addr)
{
	if (sim::ram_mirrored_pfn((unsigned long)addr) != ~0ul)
		return false;
	return vmalloc_to_page(addr) == nullptr;
}

} // namespace

KTEST(vmalloc, one_byte_takes_a_page_and_a_guard_and_is_unmapped_when_freed)
{
	vm_unmap_aliases();
	char *a = static_cast<char *>(vmalloc(1));
	KT_ASSERT_TRUE(a != nullptr);
	KT_EXPECT_TRUE(is_vmalloc_or_module_addr(a));
	memset(a, 0x5a, PAGE_SIZE);
	KT_EXPECT_EQ(*(u8 *)page_address(vmalloc_to_page(a + 100)), 0x5au);
	const char *line = info_line(a);
	char want[40];
	snprintf(want, sizeof(want), "0x%08lx-0x%08lx    8192 ", (unsigned long)a, (unsigned long)a + 8192);
	KT_EXPECT_TRUE(strncmp(line, want, strlen(want)) == 0);
	KT_EXPECT_TRUE(strstr(line, " pages=1 vmalloc") != nullptr);
	KT_EXPECT_TRUE(unmapped(a + PAGE_SIZE)); /* the guard page */

	/* The next range starts beyond the guard page. */
	char *b = static_cast<char *>(vmalloc(PAGE_SIZE));
	KT_ASSERT_TRUE(b != nullptr);
	KT_EXPECT_TRUE(b >= a + 2 * PAGE_SIZE || b + 2 * PAGE_SIZE <= a);

	vfree(a);
	KT_EXPECT_TRUE(unmapped(a));
	KT_EXPECT_EQ(info_line(a)[0], '\0');
	KT_EXPECT_EQ(find_vm_area(a), (vm_struct *)nullptr);
	vfree(b);
}

KTEST(vmalloc, a_freed_range_is_reused_only_after_the_purge)
{
	vm_unmap_aliases();
	void *a = vmalloc(2 * PAGE_SIZE);
	KT_ASSERT_TRUE(a != nullptr);
	vfree(a);
	KT_EXPECT_EQ(vmap_lazy_pages(), 3ul);
	void *b = vmalloc(2 * PAGE_SIZE);
	KT_EXPECT_TRUE(b != a); /* its TLB entries may still be live */
	vm_unmap_aliases();
	KT_EXPECT_EQ(vmap_lazy_pages(), 0ul);
	void *c = vmalloc(2 * PAGE_SIZE);
	KT_EXPECT_EQ(c, a);
	vfree(b);
	vfree(c);

	/* A hole passed over by a large request still takes a smaller one (a window of its own). */
	constexpr unsigned long W = 0xf0000000ul;
	vm_struct *x = __get_vm_area_caller(3 * PAGE_SIZE, 0, W, W + 0x100000, nullptr);
	vm_struct *y = __get_vm_area_caller(PAGE_SIZE, 0, W, W + 0x100000, nullptr);
	KT_ASSERT_TRUE(x && y);
	KT_EXPECT_EQ((unsigned long)y->addr, W + 4 * PAGE_SIZE);
	free_vm_area(x);
	vm_unmap_aliases();
	vm_struct *big = __get_vm_area_caller(8 * PAGE_SIZE, 0, W, W + 0x100000, nullptr);
	vm_struct *small = __get_vm_area_caller(PAGE_SIZE, 0, W, W + 0x100000, nullptr);
	KT_ASSERT_TRUE(big && small);
	KT_EXPECT_EQ((unsigned long)big->addr, W + 6 * PAGE_SIZE);
	KT_EXPECT_EQ((unsigned long)small->addr, W);
	free_vm_area(y);
	free_vm_area(big);
	free_vm_area(small);

	/* Past the threshold a free purges at once. */
	set_iounmap_nonlazy();
	void *d = vmalloc(PAGE_SIZE);
	vfree(d);
	KT_EXPECT_EQ(vmap_lazy_pages(), 0ul);
}

KTEST(vmalloc, alignments)
{
	static const struct {
		unsigned long size, flags, align;
	} cases[] = {
		{ 3 << 20, VM_IOREMAP, 0x80000 },
		{ 6000, VM_IOREMAP, 0x2000 },
		{ 100, VM_IOREMAP, 0x1000 },
	};
	for (const auto &c : cases) {
		vm_struct *area = get_vm_area(c.size, c.flags);
		KT_ASSERT_TRUE(area != nullptr);
		KT_EXPECT_EQ((unsigned long)area->addr & (c.align - 1), 0ul);
		KT_EXPECT_EQ(area->size, ((c.size + PAGE_SIZE - 1) & PAGE_MASK) + PAGE_SIZE);
		free_vm_area(area);
	}
	void *u = vmalloc_user(PAGE_SIZE);
	KT_ASSERT_TRUE(u != nullptr);
	KT_EXPECT_EQ((unsigned long)u & 0x3ffff, 0ul);
	KT_EXPECT_EQ(*(u32 *)u, 0u);
	KT_EXPECT_TRUE(strstr(info_line(u), " vmalloc user") != nullptr);
	vfree(u);

	/* The 32-bit variant: as zeroed and as mappable, but only page aligned. */
	vm_unmap_aliases();
	/* Areas made at start-up may leave holes: pads fill them until a pad has free space after it. */
	void *pads[8] = {};
	void *pad = nullptr;
	u32 *u32p = nullptr;
	for (auto &p : pads) {
		pad = p = vmalloc(PAGE_SIZE);
		u32p = static_cast<u32 *>(vmalloc_32_user(3 * PAGE_SIZE));
		KT_ASSERT_TRUE(pad && u32p);
		if ((char *)u32p == (char *)pad + 2 * PAGE_SIZE)
			break;
		vfree(u32p);
	}
	KT_EXPECT_EQ((char *)u32p, (char *)pad + 2 * PAGE_SIZE);
	KT_EXPECT_EQ(u32p[0] | u32p[1024] | u32p[3071], 0u);
	KT_EXPECT_TRUE(strstr(info_line(u32p), " pages=3 vmalloc user") != nullptr);
	vfree(u32p);
	for (void *p : pads)
		vfree(p);
}

/* An I/O-remap area with every entry's table made and nothing mapped; the entries' addresses in order. */
KTEST(vmalloc, alloc_vm_area_makes_the_page_tables_and_reports_each_entry)
{
	pte_t *ptes[3] = {};
	vm_struct *area = alloc_vm_area(3 * PAGE_SIZE, ptes);
	KT_ASSERT_NOT_NULL(area);
	unsigned long addr = (unsigned long)area->addr;
	KT_EXPECT_EQ(addr & 0x3fff, 0ul); /* 12 KB: aligned as an I/O remap, to 16 KB */
	KT_EXPECT_EQ(area->flags, VM_IOREMAP);
	KT_EXPECT_EQ(area->size, 4 * PAGE_SIZE);
	KT_EXPECT_TRUE(strstr(info_line(area->addr), " ioremap") != nullptr);
	for (int i = 0; i < 3; i++) {
		pgd_t *slot = pgd_offset_k(addr + i * PAGE_SIZE);
		KT_ASSERT_FALSE(pgd_none(*slot));
		KT_EXPECT_EQ(ptes[i], pte_offset(slot, addr + i * PAGE_SIZE));
		KT_EXPECT_TRUE(pte_none(*ptes[i]));
		KT_EXPECT_NULL(vmalloc_to_page((void *)(addr + i * PAGE_SIZE)));
	}
	free_vm_area(area);
	KT_EXPECT_NULL(find_vm_area((void *)addr));

	/* Without the array, only the tables. */
	area = alloc_vm_area(PAGE_SIZE, nullptr);
	KT_ASSERT_NOT_NULL(area);
	KT_EXPECT_FALSE(pgd_none(*pgd_offset_k((unsigned long)area->addr)));
	free_vm_area(area);
}

KTEST(vmalloc, misuse_and_failures_are_reported)
{
	char *a = static_cast<char *>(vmalloc(2 * PAGE_SIZE));
	KT_ASSERT_TRUE(a != nullptr);
	size_t mark = log_mark();
	vfree(a + PAGE_SIZE);
	KT_EXPECT_TRUE(logged_since(mark, "Trying to vfree() nonexistent vm area"));
	vfree(a + 1);
	KT_EXPECT_TRUE(logged_since(mark, "Trying to vfree() bad address"));
	KT_EXPECT_TRUE(find_vm_area(a) != nullptr); /* still there */
	vfree(a);
	vfree(nullptr);

	mark = log_mark();
	KT_EXPECT_EQ(vmalloc(0), (void *)nullptr);
	KT_EXPECT_TRUE(logged_since(mark, "vmalloc: allocation failure: 0 bytes"));
	KT_EXPECT_EQ(vmalloc((totalram_pages + 1) * PAGE_SIZE), (void *)nullptr);
}

KTEST(vmalloc, a_large_page_array_lives_in_vmalloc_memory)
{
	void *a = vmalloc(1025 * PAGE_SIZE);
	KT_ASSERT_TRUE(a != nullptr);
	KT_EXPECT_TRUE(strstr(info_line(a), " pages=1025 vmalloc vpages") != nullptr);
	vm_struct *area = find_vm_area(a);
	KT_EXPECT_TRUE(is_vmalloc_or_module_addr(area->pages));
	KT_EXPECT_EQ(vmalloc_to_page((char *)a + 1024 * PAGE_SIZE), area->pages[1024]);
	vfree(a);
	KT_EXPECT_TRUE(unmapped(a));
}

KTEST(vmalloc, vmap_and_vm_map_ram_leave_the_pages)
{
	page *pages[2] = { alloc_page(GFP_KERNEL), alloc_page(GFP_KERNEL) };
	KT_ASSERT_TRUE(pages[0] && pages[1]);
	for (int ram = 0; ram < 2; ram++) {
		char *m = static_cast<char *>(ram ? vm_map_ram(pages, 2, 0, vmalloc_prot())
						  : vmap(pages, 2, VM_MAP, vmalloc_prot()));
		KT_ASSERT_TRUE(m != nullptr);
		m[PAGE_SIZE] = (char)(0x10 + ram);
		KT_EXPECT_EQ(*(char *)page_address(pages[1]), (char)(0x10 + ram));
		if (ram) {
			vm_unmap_ram(m, 2);
		} else {
			KT_EXPECT_TRUE(strstr(info_line(m), " vmap") != nullptr);
			vunmap(m);
		}
		KT_EXPECT_TRUE(unmapped(m + PAGE_SIZE));
	}
	__free_pages(pages[0], 0);
	__free_pages(pages[1], 0);
}

KTEST(vmalloc, vread_and_vwrite_over_gaps_and_unmapped_pages)
{
	/* Two pages reserved, the second left unmapped. */
	vm_struct *area = get_vm_area(2 * PAGE_SIZE, 0);
	KT_ASSERT_TRUE(area != nullptr);
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_TRUE(pg != nullptr);
	char *a = static_cast<char *>(area->addr);
	KT_ASSERT_EQ(map_kernel_range_noflush((unsigned long)a, PAGE_SIZE, vmalloc_prot(), &pg), 1);
	memset(a, 'x', PAGE_SIZE);

	char buf[48];
	memset(buf, '?', sizeof(buf));
	/* The page before the area is a gap: another area's guard page or nothing. */
	KT_EXPECT_EQ(vread(buf, a - 16, 32), 32l);
	KT_EXPECT_TRUE(memcmp(buf, "\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0xxxxxxxxxxxxxxxx", 32) == 0);
	KT_EXPECT_EQ(buf[32], '?');

	memset(buf, '?', sizeof(buf));
	KT_EXPECT_EQ(vread(buf, a + PAGE_SIZE - 8, 16), 16l);
	KT_EXPECT_TRUE(memcmp(buf, "xxxxxxxx\0\0\0\0\0\0\0\0", 16) == 0);

	memset(buf, 'w', sizeof(buf));
	KT_EXPECT_EQ(vwrite(buf, a - 8, 16), 16l);
	KT_EXPECT_TRUE(memcmp(a, "wwwwwwwwxx", 10) == 0);
	KT_EXPECT_EQ(vwrite(buf, a + PAGE_SIZE, 16), 16l); /* the unmapped page takes nothing */
	KT_EXPECT_TRUE(unmapped(a + PAGE_SIZE));

	/* Nothing touched: the top of the address space, with a count that wraps. */
	KT_EXPECT_EQ(vread(buf, (char *)0xfffffff0ul, 64), 0l);

	unmap_kernel_range((unsigned long)a, PAGE_SIZE);
	free_vm_area(area);
	__free_pages(pg, 0);
}

KTEST(vmalloc, user_mapping_bounds_are_checked_without_wrapping)
{
	void *u = vmalloc_user(2 * PAGE_SIZE);
	void *k = vmalloc(2 * PAGE_SIZE);
	KT_ASSERT_TRUE(u && k);
	vm_area_struct vma = {};
	static const struct {
		bool user;
		unsigned long offset, len, pgoff;
		int result;
	} cases[] = {
		{ true, 0, 2 * PAGE_SIZE, 0, 0 },
		{ true, 0, PAGE_SIZE, 1, 0 },
		{ true, 0, 2 * PAGE_SIZE, 1, -EINVAL },
		{ true, 0, PAGE_SIZE, 0xfffff, -EINVAL }, /* length + offset wraps to 0 in 32 bits */
		{ true, 0, 2 * PAGE_SIZE, 0xffffe, -EINVAL },
		{ true, 1, PAGE_SIZE, 0, -EINVAL },
		{ true, PAGE_SIZE, PAGE_SIZE, 0, -EINVAL }, /* not an area's start */
		{ false, 0, PAGE_SIZE, 0, -EINVAL },
	};
	for (const auto &c : cases) {
		vma.vm_start = 0x10000000;
		vma.vm_end = vma.vm_start + c.len;
		const char *base = static_cast<const char *>(c.user ? u : k);
		KT_EXPECT_EQ(remap_vmalloc_range_check(&vma, base + c.offset, c.pgoff), c.result);
	}
	vfree(u);
	vfree(k);
}

KTEST(vmalloc, small_ram_mappings_share_a_block_until_every_page_is_unmapped)
{
	vm_unmap_aliases();
	page *pages[40];
	for (auto &pg : pages) {
		pg = alloc_page(GFP_KERNEL);
		KT_ASSERT_TRUE(pg != nullptr);
	}
	pgprot_t prot = vmalloc_prot();
	unsigned long one = (unsigned long)vm_map_ram(pages, 1, 0, prot);
	unsigned long three = (unsigned long)vm_map_ram(pages + 1, 3, 0, prot);
	KT_ASSERT_TRUE(one && three);
	constexpr unsigned long BLOCK = 4ul << 20;
	KT_EXPECT_EQ(three & ~(BLOCK - 1), one & ~(BLOCK - 1));
	KT_EXPECT_EQ(three & (4 * PAGE_SIZE - 1), 0ul); /* three pages take an aligned run of four */
	KT_EXPECT_EQ(vmalloc_to_page((void *)(three + 2 * PAGE_SIZE)), pages[3]);
	KT_EXPECT_EQ(find_vm_area((void *)one), (vm_struct *)nullptr); /* no record of their own */

	/* More than 32 pages get a range of their own, without a guard page. */
	unsigned long big = (unsigned long)vm_map_ram(pages, 40, 0, prot);
	KT_ASSERT_TRUE(big != 0);
	KT_EXPECT_EQ(vmalloc_to_page((void *)(big + 39 * PAGE_SIZE)), pages[39]);
	vm_unmap_ram((void *)big, 40);
	KT_EXPECT_EQ(vmap_lazy_pages(), 40ul);

	/* An unmapped run is not handed out again while the block lives. */
	vm_unmap_ram((void *)one, 1);
	KT_EXPECT_TRUE(unmapped((void *)one));
	unsigned long again = (unsigned long)vm_map_ram(pages, 1, 0, prot);
	KT_EXPECT_TRUE(again != one);
	vm_unmap_ram((void *)again, 1);
	vm_unmap_ram((void *)three, 3);
	KT_EXPECT_TRUE(unmapped((void *)three));

	/* With nothing mapped the block is released and its whole range purged. */
	vm_unmap_aliases();
	KT_EXPECT_EQ(vmap_lazy_pages(), 0ul);
	unsigned long fresh = (unsigned long)vm_map_ram(pages, 1, 0, prot);
	KT_EXPECT_EQ(fresh, one & ~(BLOCK - 1));
	vm_unmap_ram((void *)fresh, 1);
	for (auto pg : pages)
		__free_pages(pg, 0);
}

/* Each of a vmalloc's record, range and page-array allocations failing in turn gives back the rest. */
KTEST(vmalloc, a_failed_allocation_gives_back_what_it_took)
{
	vm_unmap_aliases();
	for (int n = 1; n <= 3; n++) {
		int objects = allocfault::live_objects;
		allocfault::fail_at = n;
		allocfault::allocations = 0;
		void *p = vmalloc(3 * PAGE_SIZE);
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(p, (void *)nullptr);
		vm_unmap_aliases();
		KT_EXPECT_EQ(allocfault::live_objects, objects);
	}
}

/*
 * vfree takes the pages out of the kernel table at once, lazy purge or
 * not: the host no longer maps them, so a direct access faults, and an
 * access through the simulated MMU finds no entry and goes to its fix-up.
 */
KTEST(vmalloc, a_use_after_vfree_faults_at_once)
{
	vm_unmap_aliases();
	char *a = static_cast<char *>(vmalloc(2 * PAGE_SIZE));
	KT_ASSERT_NOT_NULL(a);
	memset(a, 0x77, 2 * PAGE_SIZE);
	char byte = 0;
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_TRUE(sim::host_page_mapped((unsigned long)a + i * PAGE_SIZE));
		KT_EXPECT_EQ(probe_kernel_read(&byte, a + i * PAGE_SIZE, 1), 0L);
		KT_EXPECT_EQ(byte, (char)0x77);
	}
	vfree(a);
	KT_EXPECT_NE(vmap_lazy_pages(), 0ul); /* not purged: the range is still reserved */
	for (int i = 0; i < 2; i++) {
		KT_EXPECT_FALSE(sim::host_page_mapped((unsigned long)a + i * PAGE_SIZE));
		KT_EXPECT_EQ(probe_kernel_read(&byte, a + i * PAGE_SIZE, 1), (long)-EFAULT);
	}
}

extern int kptr_restrict;

/* The area's addresses are restricted pointers: hidden when kptr_restrict says so, the size still shown. */
KTEST(vmalloc, vmallocinfo_hides_the_addresses_when_restricted)
{
	void *a = vmalloc(3 * PAGE_SIZE);
	KT_ASSERT_NOT_NULL(a);
	static char text[8192];
	int saved = kptr_restrict;
	kptr_restrict = 2;
	vmallocinfo_text(text, sizeof(text));
	kptr_restrict = saved;
	KT_EXPECT_TRUE(strncmp(text, "0x00000000-0x00000000 ", 22) == 0);
	KT_EXPECT_NOT_NULL(strstr(text, "0x00000000-0x00000000   16384 "));
	KT_EXPECT_TRUE(info_line(a)[0] != '\0');
	vfree(a);
}

KTEST(vmalloc, page_table_misuse_is_reported_at_its_place)
{
	kt_expect_warning("map_kernel_range_noflush");
	kt_expect_warning("vunmap_page_range");
	kt_expect_warning("vm_map_ram");
	vm_struct *area = get_vm_area(2 * PAGE_SIZE, 0);
	KT_ASSERT_TRUE(area != nullptr);
	page *pg = alloc_page(GFP_KERNEL);
	KT_ASSERT_TRUE(pg != nullptr);
	unsigned long a = (unsigned long)area->addr, b = a + PAGE_SIZE;
	KT_ASSERT_EQ(map_kernel_range_noflush(a, PAGE_SIZE, vmalloc_prot(), &pg), 1);

	/* Mapping over a live entry, and a missing page. */
	size_t mark = log_mark();
	KT_EXPECT_EQ(map_kernel_range_noflush(a, PAGE_SIZE, vmalloc_prot(), &pg), -ENOMEM);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/vmalloc:106 "));
	page *none = nullptr;
	mark = log_mark();
	KT_EXPECT_EQ(map_kernel_range_noflush(b, PAGE_SIZE, vmalloc_prot(), &none), -ENOMEM);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/vmalloc:108 "));

	/* An entry that is neither empty nor present is reported and cleared. */
	pte_t *ptep = pte_offset(pgd_offset_k(b), b);
	*ptep = 0xfffff000u & ~pte_bits().present & ~pte_bits().global;
	mark = log_mark();
	unmap_kernel_range_noflush(a, 2 * PAGE_SIZE);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/vmalloc:43 "));
	KT_EXPECT_TRUE(pte_none(*ptep));

	/* A corrupt directory slot is reported and emptied; its table is put back for the slot's other mappings. */
	pgd_t *slot = pgd_offset_k(a), table = *slot;
	*slot = table | 0x10;
	mark = log_mark();
	unmap_kernel_range_noflush(a, PAGE_SIZE);
	char want[64];
	snprintf(want, sizeof(want), "/usr/src/kernel/mm/memory:411: bad pgd %08lx.\n", (unsigned long)(table | 0x10));
	KT_EXPECT_TRUE(logged_since(mark, want));
	KT_EXPECT_TRUE(pgd_none(*slot));
	*slot = table;

	mark = log_mark();
	KT_EXPECT_EQ(vm_map_ram(&pg, 0, 0, vmalloc_prot()), (void *)nullptr);
	KT_EXPECT_TRUE(logged_since(mark, "WARNING: at /usr/src/kernel/mm/vmalloc:907 "));
	free_vm_area(area);
	__free_page(pg);
}

/* The reservations a driver makes by hand: the caller it names is listed; a range it names is kept to. */
KTEST(vmalloc, reservations_by_hand_name_their_caller_and_keep_to_their_range)
{
	vm_struct *a = get_vm_area_caller(4096, VM_IOREMAP, reinterpret_cast<const void *>(&vfree));
	KT_ASSERT_NOT_NULL(a);
	KT_EXPECT_NOT_NULL(strstr(info_line(a->addr), " vfree+0x0/"));
	KT_EXPECT_NOT_NULL(strstr(info_line(a->addr), " ioremap"));
	free_vm_area(a);

	unsigned long lo = VMALLOC_START + 0x4000000, hi = lo + 0x400000;
	vm_struct *b = __get_vm_area(0x2000, 0, lo, hi);
	KT_ASSERT_NOT_NULL(b);
	KT_EXPECT_GE((unsigned long)b->addr, lo);
	KT_EXPECT_LE((unsigned long)b->addr + b->size, hi);
	free_vm_area(b);
	/* Too big for the range: no reservation. */
	KT_EXPECT_NULL(__get_vm_area(0x400000, 0, lo, hi));

	static const offered_symbol calls[] = {
		OFFERED(vm_unmap_aliases), OFFERED(get_vm_area),     OFFERED(get_vm_area_caller),
		OFFERED(__get_vm_area),    OFFERED(__get_vm_area_caller), OFFERED(remove_vm_area),
		OFFERED(free_vm_area),     OFFERED(find_vm_area),    OFFERED(map_vm_area),
		OFFERED(map_kernel_range_noflush), OFFERED(unmap_kernel_range_noflush), OFFERED(unmap_kernel_range),
		OFFERED(alloc_vm_area),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
