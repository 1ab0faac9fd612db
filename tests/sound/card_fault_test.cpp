/*
 * Creating and registering the test card while each of its allocations
 * fails in turn: every failure is an error (or a card without what
 * failed), and freeing leaves no object behind and the index free.
 * Hosted only: the wrapped allocators fail a chosen allocation and count
 * the objects held.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/sound/test_card.h"

using namespace allocfault;

KTEST(snd_card_fault, each_failed_allocation_of_a_card_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	/* One card first: the class's directory under /sys/devices/virtual stays once made. */
	snd_card *first;
	KT_ASSERT_EQ(sndtest::test_card_create(-1, nullptr, &first), 0);
	snd_card_free(first);
	int n;
	for (n = 1; n < 1000; n++) {
		/* What the node thread and the helpers left of the last round is theirs to finish first. */
		sleept::settle();
		vm_unmap_aliases();
		int base = live_objects;
		fail_at = n;
		allocations = 0;
		snd_card *c = nullptr;
		int err = sndtest::test_card_create(-1, nullptr, &c);
		int made = allocations;
		fail_at = 0;
		if (!err)
			snd_card_free(c);
		else
			KT_EXPECT_TRUE(err == -ENOMEM || err == -EINVAL);
		sleept::settle();
		vm_unmap_aliases();
		if (err && live_objects != base) {
			printk(KERN_ERR "allocation %d of %d: %d objects left\n", n, made, live_objects - base);
			KT_EXPECT_EQ(live_objects, base);
		}
		if (n > made)
			break;
	}
	KT_EXPECT_LT(n, 1000);
	/* The index came back every time. */
	snd_card *c;
	KT_ASSERT_EQ(sndtest::test_card_create(-1, nullptr, &c), 0);
	KT_EXPECT_EQ(c->number, 0);
	snd_card_free(c);
}
