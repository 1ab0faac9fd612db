/*
 * Balloon page lists: pages go in at the front, come out with one more
 * reference, and a page someone else has locked is passed over.
 */
#include <qarno/balloon_compaction.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mm.h>
#include <qarno/pagemap.h>
#include <qarno/slab.h>

KTEST(mm_balloon, pages_come_out_newest_first_with_a_reference_for_the_driver)
{
	int device;
	balloon_dev_info *b = balloon_devinfo_alloc(&device);
	KT_ASSERT_FALSE(IS_ERR(b));
	KT_EXPECT_EQ(b->balloon_device, static_cast<void *>(&device));
	KT_EXPECT_NULL(b->mapping);
	KT_EXPECT_EQ(b->isolated_pages, 0ul);
	KT_EXPECT_TRUE(list_empty(&b->pages));
	page *first = balloon_page_enqueue(b);
	page *second = balloon_page_enqueue(b);
	KT_ASSERT_NOT_NULL(first);
	KT_ASSERT_NOT_NULL(second);
	KT_EXPECT_EQ(first->_count, 1);
	KT_EXPECT_FALSE(PageLocked(first));
	KT_EXPECT_EQ(b->pages.next, &second->lru);

	/* The newest is locked by someone else: the older one comes out instead. */
	KT_ASSERT_TRUE(trylock_page(second));
	KT_EXPECT_EQ(balloon_page_dequeue(b), first);
	KT_EXPECT_EQ(first->_count, 2);
	KT_EXPECT_FALSE(PageLocked(first));
	KT_EXPECT_EQ(first->lru.next, LIST_POISON1);
	/* Only a locked page is left: nothing can be had now. */
	KT_EXPECT_NULL(balloon_page_dequeue(b));
	unlock_page(second);
	KT_EXPECT_EQ(balloon_page_dequeue(b), second);
	KT_EXPECT_TRUE(list_empty(&b->pages));
	put_page(first);
	put_page(first);
	put_page(second);
	put_page(second);
	kfree(b);
}
