/* Inconsistencies of the in-memory model stop the kernel with their reports. */
#include <qarno/kernel.h>
#include <qarno/ktest.h>
#include "fs/jffs2/nodelist.h"
#include "tests/arch/cpu/die_fixture.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

// Set by the test loop before each case, because the case functions ignore their argument and
// reach the records only through this pointer.
jffs2t::fs *fx;

void link_past_the_first_free_byte(void *)
{
	jffs2_erase_block *jeb = fx->block(0);
	jffs2_prealloc_raw_node_refs(&fx->c, jeb, 2);
	jffs2_link_node_ref(&fx->c, jeb, 0 | JFFS2_REF_NORMAL, 12, nullptr);
	// The first node covers bytes 0 to 12, so 12 is the first free byte and a node at 16 leaves a
	// gap of 4.
	jffs2_link_node_ref(&fx->c, jeb, 16 | JFFS2_REF_NORMAL, 12, nullptr);
}
void first_node_inside_the_block(void *)
{
	jffs2_erase_block *jeb = fx->block(1);
	jffs2_prealloc_raw_node_refs(&fx->c, jeb, 1);
	// Block 1 starts at 0x10000 and is empty, so its first node belongs there, not at 0x10004.
	jffs2_link_node_ref(&fx->c, jeb, (jeb->offset + 4) | JFFS2_REF_NORMAL, 12, nullptr);
}
void dirty_more_than_free(void *)
{
	jffs2_erase_block *jeb = fx->block(2);
	jffs2_scan_dirty_space(&fx->c, jeb, jeb->free_size + 4);
}
void length_of_a_stale_last_node(void *)
{
	jffs2_erase_block *jeb = fx->block(3);
	jffs2_raw_node_ref *ref = fx->link(jeb, 12, JFFS2_REF_NORMAL);
	// The node has no successor, and clearing last_node removes what would confirm it as the last
	// one.
	jeb->last_node = nullptr;
	__jffs2_ref_totlen(&fx->c, jeb, ref);
}
void broken_block_sum(void *)
{
	jffs2_erase_block *jeb = fx->block(4);
	// No byte is taken from free_size in return, so the classes sum to 0x10004.
	jeb->used_size += 4;
	__jffs2_dbg_acct_sanity_check(&fx->c, jeb);
}

} // namespace

KTEST(jffs2_nodelist_stop, inconsistencies_stop_with_their_report)
{
	kt_expect_taint(TAINT_DIE);
	struct {
		void (*fn)(void *);
		const char *text;
	} cases[] = {
		{ link_past_the_first_free_byte,
		  "Adding new ref %p at (0x00000010-0x0000001c) not immediately after previous (0x00000000-0x0000000c)" },
		{ first_node_inside_the_block, "at (0x00010004-0x00010010) not immediately after previous" },
		{ dirty_more_than_free, "Dirty space 0x10004 larger then free_size 0x10000 (wasted 0x0)" },
		{ length_of_a_stale_last_node, "@0x00030000 is not jeb->last_node (" },
		{ broken_block_sum, "eeep, space accounting for block at 0x00040000 is screwed." },
	};
	for (auto &k : cases) {
		// Each case leaves its records inconsistent, so the next one starts from a new fixture.
		jffs2t::boxed<jffs2t::fs> box_f;
		jffs2t::fs &f = *box_f;
		KT_ASSERT_TRUE(f.ok());
		fx = &f;
		u64 mark = ring_mark();
		ends_in_kernel_bug(k.fn, nullptr, "/fs/jffs2/nodelist.cpp");
		// The log holds a printed pointer where the text has %p; skipping 24 characters starts the
		// search at "00000010-0x0000001c", just past it.
		KT_EXPECT_TRUE(ring_logged_since(mark, strchr(k.text, '%') ? k.text + 24 : k.text));
	}
}
