/* Asking an empty balloon for a page is a kernel bug: the machine stops. */
#include <qarno/balloon_compaction.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include "tests/arch/cpu/die_fixture.h"

namespace {
void dequeue_from(void *b) { balloon_page_dequeue(static_cast<balloon_dev_info *>(b)); }
} // namespace

KTEST(mm_balloon, a_page_asked_of_an_empty_balloon_is_a_kernel_bug)
{
	kt_expect_taint(TAINT_DIE);
	balloon_dev_info *b = balloon_devinfo_alloc(nullptr);
	KT_ASSERT_FALSE(IS_ERR(b));
	ends_in_kernel_bug(dequeue_from, b, "/mm/balloon_compaction.cpp");
	kfree(b);
}
