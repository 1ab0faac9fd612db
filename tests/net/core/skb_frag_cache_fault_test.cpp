/* The receive fragment cache after memory ran short; hosted only, where compound page requests can be made to fail. */
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/page-flags.h>
#include <qarno/skbuff.h>
#include <asm/page.h>
#include "sim/sim.h"
#include "tests/ktest/slab_poison.h"

namespace {

page *head_of(const void *p) { return compound_head(virt_to_page(p)); }

} // namespace

KTEST(net_skbuff_fault, a_single_page_taken_when_memory_was_short_gives_way_to_a_larger_piece)
{
	if (slabpoison::whole_run())
		KT_SKIP("a poisoned run never has the compound pages");
	/* Pieces held while the cache moves on, its new page taken with no compound page to be had. */
	constexpr unsigned PIECE = 1024;
	void *held[40];
	int n = 0;
	slabpoison::compound_fails = true;
	held[n++] = netdev_alloc_frag(PIECE);
	page *old = head_of(held[0]);
	do
		held[n] = netdev_alloc_frag(PIECE);
	while (held[n] && head_of(held[n++]) == old && n < 40);
	slabpoison::compound_fails = false;
	KT_ASSERT_NOT_NULL(held[n - 1]);
	page *single = head_of(held[n - 1]);
	KT_ASSERT_TRUE(single != old);
	KT_EXPECT_FALSE(PageCompound(single));
	for (int i = 0; i < n; i++)
		put_page(head_of(held[i]));

	/* Every piece of it is back: a piece it cannot hold comes from a larger page, not refused. */
	u8 *p = static_cast<u8 *>(netdev_alloc_frag(2 * PAGE_SIZE));
	KT_ASSERT_NOT_NULL(p);
	page *pg = head_of(p);
	KT_EXPECT_GE(compound_order(pg), 1ul);
	KT_EXPECT_LE(p + 2 * PAGE_SIZE, static_cast<u8 *>(page_address(pg)) + (PAGE_SIZE << compound_order(pg)));
	put_page(pg);
	/* And small pieces follow from the same page. */
	void *q = netdev_alloc_frag(PIECE);
	KT_EXPECT_TRUE(head_of(q) == pg);
	put_page(head_of(q));
}
