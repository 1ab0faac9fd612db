/*
 * The pinning loop on a reserved region's frame mapped into a process of
 * the test's own: the board pins it, within the mapping's access rights.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <asm/bmem.h>
#include <asm/page.h>
#include <asm/pgtable.h>
#include "tests/arch/mm/process_fixture.h"

namespace {

constexpr unsigned long UBASE = 0x00400000;

} // namespace

KTEST(arch_bmem_pin, a_reserved_region_page_is_pinned_within_the_mappings_rights)
{
	test_process p(0x44, VM_READ | VM_MAYREAD | VM_IO | VM_PFNMAP);
	/* A frame of a reserved region mapped read-only, as a driver's mmap maps it. */
	constexpr unsigned long REGION = 0x07000000, REGION_SIZE = 0x00100000;
	bmem_region saved[MAX_BMEM_REGIONS];
	memcpy(saved, bmem_regions, sizeof(saved));
	int saved_n = n_bmem_regions;
	memset(bmem_regions, 0, sizeof(bmem_regions));
	bmem_regions[0] = { REGION, REGION_SIZE, 1 };
	n_bmem_regions = 1;
	unsigned long pfn = (REGION + 0x2000) >> PAGE_SHIFT;
	page *record = pfn_to_page(pfn), saved_record = *record;
	*record = {};
	*p.pte(UBASE) = pfn_pte(pfn, vm_get_page_prot(VM_READ));

	/* Read pins pass though the mapping is an I/O one. */
	page *pg = nullptr;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 0, 0, &pg, nullptr), 1l);
	KT_EXPECT_EQ(pg, record);
	KT_EXPECT_EQ(record->_count, 1);
	/* A write pin of the read-only mapping is refused, forced or not; nothing is referenced. */
	pg = nullptr;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 1, 0, &pg, nullptr), -EFAULT);
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 1, 1, &pg, nullptr), -EFAULT);
	KT_EXPECT_NULL(pg);
	KT_EXPECT_EQ(record->_count, 1);
	/* A mapping that may be written is pinned for writing. */
	p.vmas[0].vm_flags |= VM_WRITE | VM_MAYWRITE;
	KT_EXPECT_EQ(get_user_pages(get_current(), &p.mm, UBASE, 1, 1, 0, &pg, nullptr), 1l);
	KT_EXPECT_EQ(record->_count, 2);

	*record = saved_record;
	memcpy(bmem_regions, saved, sizeof(saved));
	n_bmem_regions = saved_n;
}
