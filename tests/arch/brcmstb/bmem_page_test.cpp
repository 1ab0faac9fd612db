/* Pinning pages of a mapped reserved region: the page-table walk and the region test. */
#include <qarno/bootmem.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/mm_types.h>
#include <qarno/string.h>
#include <asm/bmem.h>
#include <asm/pgtable.h>

namespace {

constexpr unsigned long REGION = 0x07000000, REGION_SIZE = 0x00100000; /* 1 MB at 112 MB */
constexpr unsigned long USER_ADDR = 0x00400000;

/*
 * One user mapping of a frame; a frame of the region (which no allocator
 * hands out) has its record start empty, the boot's coming back at the end.
 */
alignas(4096) pgd_t dir[PTRS_PER_PGD];
alignas(4096) pte_t table[PTRS_PER_PTE];
mm_struct mm;

struct fixture {
	page *record = nullptr, saved = {};
	fixture(unsigned long frame_addr, pte_t extra_bits);
	~fixture()
	{
		if (record)
			*record = saved;
	}
};

fixture::fixture(unsigned long frame_addr, pte_t extra_bits)
{
	if (frame_addr >= REGION && frame_addr < REGION + REGION_SIZE) {
		record = pfn_to_page(frame_addr >> PAGE_SHIFT);
		saved = *record;
		*record = {};
	}
	for (pgd_t &slot : dir)
		slot = (unsigned long)invalid_pte_table;
	memset(table, 0, sizeof(table));
	dir[pgd_index(USER_ADDR)] = (unsigned long)table;
	table[pte_index(USER_ADDR)] = pfn_pte(frame_addr >> PAGE_SHIFT, pte_bits().present | extra_bits);
	mm.pgd = dir;
	memset(bmem_regions, 0, sizeof(bmem_regions));
	bmem_regions[0] = { REGION, REGION_SIZE, 1 };
	n_bmem_regions = 1;
}

} // namespace

KTEST(arch_bmem_page, a_frame_in_a_valid_region_is_pinned_with_a_reference)
{
	fixture f(REGION + 0x3000, 0);
	page *p = nullptr;
	KT_ASSERT_EQ(bmem_get_page(&mm, nullptr, USER_ADDR + 0x123, &p), 0);
	unsigned long pfn = (REGION + 0x3000) >> PAGE_SHIFT;
	KT_EXPECT_EQ(p, pfn_to_page(pfn));
	KT_EXPECT_EQ(pfn_to_page(pfn)->_count, 1);
	/* Without a page pointer nothing is referenced. */
	KT_EXPECT_EQ(bmem_get_page(&mm, nullptr, USER_ADDR, nullptr), 0);
	KT_EXPECT_EQ(pfn_to_page(pfn)->_count, 1);
}

KTEST(arch_bmem_page, unmapped_or_outside_the_regions_is_a_fault)
{
	fixture f(REGION - PAGE_SIZE, 0);
	page *p = nullptr;
	KT_EXPECT_EQ(bmem_get_page(&mm, nullptr, USER_ADDR, &p), -14);           /* frame below the region */
	KT_EXPECT_EQ(bmem_get_page(&mm, nullptr, USER_ADDR + 0x1000, &p), -14);  /* empty entry */
	KT_EXPECT_EQ(bmem_get_page(&mm, nullptr, 0x10000000, &p), -14);          /* no table at all */
	table[pte_index(USER_ADDR + 0x1000)] = pte_bits().global;                /* empty apart from G */
	KT_EXPECT_EQ(bmem_get_page(&mm, nullptr, USER_ADDR + 0x1000, &p), -14);
	bmem_regions[0].valid = 0;                                               /* recorded, not withheld */
	table[pte_index(USER_ADDR)] = pfn_pte(REGION >> PAGE_SHIFT, pte_bits().present);
	KT_EXPECT_EQ(bmem_get_page(&mm, nullptr, USER_ADDR, &p), -14);
	KT_EXPECT_NULL(p);
}
