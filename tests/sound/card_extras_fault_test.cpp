/*
 * The test card with its extras (virtual masters over followers, channel
 * maps) while each allocation fails in turn: every failure is an error,
 * and what was attached or added is given back whole. Hosted only: the
 * wrapped allocators fail a chosen allocation and count the objects held.
 */
#include <qarno/ktest.h>
#include <qarno/printk.h>
#include <qarno/vmalloc.h>
#include "tests/kernel/alloc_fault.h"
#include "tests/kernel/sleep_fixture.h"
#include "tests/sound/test_card.h"

using namespace allocfault;

KTEST(snd_card_extras_fault, each_failed_allocation_of_the_extras_is_given_back)
{
	kt_expect_warning("kobject_add_internal");
	snd_card *first;
	KT_ASSERT_EQ(sndtest::test_card_create(-1, nullptr, &first, true), 0);
	snd_card_free(first);
	int n;
	for (n = 1; n < 1000; n++) {
		sleept::settle();
		vm_unmap_aliases();
		int base = live_objects;
		fail_at = n;
		allocations = 0;
		snd_card *c = nullptr;
		int err = sndtest::test_card_create(-1, nullptr, &c, true);
		int made = allocations;
		fail_at = 0;
		if (!err)
			snd_card_free(c);
		else
			KT_EXPECT_TRUE(err == -ENOMEM || err == -EINVAL);
		sleept::settle();
		vm_unmap_aliases();
		if (live_objects != base) {
			printk(KERN_ERR "allocation %d of %d: %d objects left\n", n, made, live_objects - base);
			KT_EXPECT_EQ(live_objects, base);
		}
		if (n > made)
			break;
	}
	KT_EXPECT_LT(n, 1000);
}
