/*
 * Checks the in-memory model of the filesystem against hand-computed results, from node bytes up
 * to fragment trees and name lists. Tests that need a filesystem build a boxed fixture, take one
 * block as nextblock, and link node references into it, which moves bytes between the block's
 * classes and the totals. The tree and list tests then lay file ranges or names over those
 * references and look at which ones became obsolete. Many steps end in accounting_ok, so a change
 * that updates a block but not the totals shows up there. References are saved before the step
 * that may drop their owner.
 */
#include <qarno/errno.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/jffs2_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

using jffs2t::fs;

/*
 * The first nodes of `mkfs.jffs2 -l -e 0x10000 -m none -U` over a root
 * holding the file "a" ("hello\n", mode 0644, every time 1000000000):
 * the clean marker, the entry and the inode node, with the 0xff the image
 * leaves in the padding.
 */
const u8 host_image[] = {
	0x85, 0x19, 0x03, 0x20, 0x0c, 0x00, 0x00, 0x00, 0xb1, 0xb0, 0x1e, 0xe4, 0x85, 0x19, 0x01, 0xe0,
	0x29, 0x00, 0x00, 0x00, 0x6d, 0xa6, 0x2f, 0xd7, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
	0x02, 0x00, 0x00, 0x00, 0x00, 0xca, 0x9a, 0x3b, 0x01, 0x08, 0x00, 0x00, 0x73, 0xef, 0x92, 0x3d,
	0xce, 0x51, 0xb5, 0x3a, 0x61, 0xff, 0xff, 0xff, 0x85, 0x19, 0x02, 0xe0, 0x4a, 0x00, 0x00, 0x00,
	0x2e, 0x8c, 0x28, 0x78, 0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0xca, 0x9a, 0x3b, 0x00, 0xca, 0x9a, 0x3b,
	0x00, 0xca, 0x9a, 0x3b, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
	0x00, 0x00, 0x00, 0x00, 0x83, 0x91, 0xf8, 0x87, 0x77, 0xc5, 0x7c, 0xdf, 0x68, 0x65, 0x6c, 0x6c,
	0x6f, 0x0a, 0xff, 0xff,
};

KTEST(jffs2_nodes, builders_write_the_bytes_of_a_host_image)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	// The marker is 12 bytes, so the entry goes at 12. Its 41 bytes are padded to 44, which puts
	// the inode node at 56; 74 bytes padded to 76 end at 132, the size of host_image. The padding
	// is never written and so reads as the erased 0xff.
	u32 ofs = f.put_cleanmarker(0);

	// put_dirent has no parameter for the directory time, so the header is built here and placed
	// by hand.
	jffs2_raw_dirent rd = fs::dirent_header(1, 0, 2, "a", JFFS2_DT_REG, 1000000000);
	f.flash.put(ofs, &rd, sizeof(rd));
	f.flash.put(ofs + sizeof(rd), "a", 1);
	ofs += jffs2_pad(rd.totlen);

	const char data[] = "hello\n";
	jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 6, 6, JFFS2_COMPR_NONE, 6, data);
	// inode_header has already computed the CRCs with zero times, so changing the times makes the
	// node CRC stale until seal runs again.
	ri.atime = ri.mtime = ri.ctime = 1000000000;
	fs::seal(ri);
	f.flash.put(ofs, &ri, sizeof(ri));
	f.flash.put(ofs + sizeof(ri), data, 6);

	u8 got[sizeof(host_image)];
	f.peek(0, got, sizeof(got));
	KT_EXPECT_MEMEQ(got, host_image, sizeof(host_image));
}

KTEST(jffs2_nodes, crc_and_header_rules)
{
	/* Seed 0, no final inversion: not the zlib form (0xcbf43926). */
	KT_EXPECT_EQ(jffs2_crc("123456789", 9), 0x2dfd2d88u);

	jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_CLEANMARKER, 12);
	// Little-endian: the magic, the node type, the length 12, then the header CRC. These are also
	// the first 12 bytes of host_image.
	const u8 marker[] = { 0x85, 0x19, 0x03, 0x20, 0x0c, 0x00, 0x00, 0x00, 0xb1, 0xb0, 0x1e, 0xe4 };
	KT_EXPECT_MEMEQ(&h, marker, sizeof(marker));
	/* Clearing the accurate bit on the medium leaves the header CRC good. */
	h.nodetype &= u16(~JFFS2_NODE_ACCURATE);
	KT_EXPECT_EQ(jffs2_hdr_crc(&h), h.hdr_crc);

	KT_EXPECT_EQ(jffs2_pad(69), 72u);
	KT_EXPECT_EQ(jffs2_pad(72), 72u);
}

/* ---- References and accounting ---- */

KTEST(jffs2_nodelist, link_moves_bytes_by_state)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = f.take_nextblock(0);
	jffs2_inode_cache *ic = f.new_ino_cache(5);
	KT_ASSERT_NOT_NULL(ic);

	// The last three fields are the block's running totals after the step, not what the step adds:
	// the pristine node of 60 bytes takes used from 12 to 72, while the unchecked 100 stay where
	// they were.
	struct step {
		u32 len, state;
		u32 unchecked, used, dirty;
	} steps[] = {
		{ 12, JFFS2_REF_NORMAL, 0, 12, 0 },
		{ 100, JFFS2_REF_UNCHECKED, 100, 12, 0 },
		{ 60, JFFS2_REF_PRISTINE, 100, 72, 0 },
		{ 40, JFFS2_REF_OBSOLETE, 100, 72, 40 },
	};
	for (const step &s : steps) {
		KT_ASSERT_NOT_NULL(f.link(jeb, s.len, s.state, s.state == JFFS2_REF_OBSOLETE ? nullptr : ic));
		KT_EXPECT_EQ(jeb->unchecked_size, s.unchecked);
		KT_EXPECT_EQ(jeb->used_size, s.used);
		KT_EXPECT_EQ(jeb->dirty_size, s.dirty);
		KT_EXPECT_EQ(f.c.used_size, s.used);
		KT_EXPECT_TRUE(f.accounting_ok());
	}
	// 12 + 100 + 60 + 40 = 212 bytes have left the free class, whatever state they went to.
	KT_EXPECT_EQ(jeb->free_size, 0x10000u - 212);
	KT_EXPECT_EQ(jffs2_ref_offset(jeb->first_node), 0u);
	// The last reference starts after the first three nodes: 12 + 100 + 60 = 172.
	KT_EXPECT_EQ(jffs2_ref_offset(jeb->last_node), 172u);

	/* The inode's chain: newest first, ending at the cache; the obsolete range has none. */
	int n = 0;
	// new_ino_cache points nodes at the cache itself, so the chain ends at that address and not at
	// null; a walk that tests for null would run into the cache as if it were a reference.
	for (jffs2_raw_node_ref *r = ic->nodes; r != jffs2_ic_as_ref(ic); r = r->next_in_inode)
		n++;
	KT_EXPECT_EQ(n, 3);
	KT_EXPECT_EQ(jffs2_ref_offset(ic->nodes), 112u);
	KT_EXPECT_EQ(jffs2_ref_inode_cache(jeb->first_node), ic);
	KT_EXPECT_NULL(jffs2_ref_inode_cache(jeb->last_node));
}

KTEST(jffs2_nodelist, lengths_follow_the_next_node_across_reference_blocks)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	// Block 1 rather than 0, so that offsets relative to the flash differ from offsets within the
	// block.
	jffs2_erase_block *jeb = f.take_nextblock(1);
	/* 65 nodes take three reference blocks of 30 node slots. */
	for (u32 i = 0; i < 65; i++)
		KT_ASSERT_NOT_NULL(f.link(jeb, 16 + 4 * (i % 5), JFFS2_REF_NORMAL));

	u32 n = 0, ofs = jeb->offset;
	for (jffs2_raw_node_ref *r = jeb->first_node; r; r = jffs2_ref_next(r), n++) {
		KT_EXPECT_EQ(jffs2_ref_offset(r), ofs);
		// Odd nodes pass their block and even ones pass null; the length must come out the same
		// both ways.
		u32 len = __jffs2_ref_totlen(&f.c, n % 2 ? jeb : nullptr, r);
		KT_EXPECT_EQ(len, 16 + 4 * (n % 5));
		ofs += len;
	}
	KT_EXPECT_EQ(n, 65u);
	// The lengths repeat as 16, 20, 24, 28, 32, which is 120 for five nodes and 1560 for 65, so
	// the free space starts at 0x10618.
	KT_EXPECT_EQ(jffs2_first_free(&f.c, jeb), ofs);

	/* Preallocation fills the slots after last_node without moving it. */
	KT_EXPECT_EQ(jffs2_prealloc_raw_node_refs(&f.c, jeb, 40), 0);
	KT_EXPECT_EQ(jeb->reserved_refs, 40u);
	// Reserved slots now follow the last node, yet they must not be taken for nodes.
	KT_EXPECT_NULL(jffs2_ref_next(jeb->last_node));
	KT_EXPECT_TRUE(f.accounting_ok());
}

KTEST(jffs2_nodelist, dirty_space_after_an_obsolete_node_extends_it)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = f.take_nextblock(0);

	// A length of zero must not create a reference, which would be a node without bytes.
	KT_EXPECT_EQ(jffs2_scan_dirty_space(&f.c, jeb, 0), 0);
	KT_EXPECT_NULL(jeb->first_node);

	KT_ASSERT_NOT_NULL(f.link(jeb, 20, JFFS2_REF_NORMAL));
	KT_EXPECT_EQ(jffs2_scan_dirty_space(&f.c, jeb, 8), 0);
	jffs2_raw_node_ref *dirty = jeb->last_node;
	KT_EXPECT_TRUE(jffs2_ref_obsolete(dirty));
	// The 12 bytes directly follow the obsolete range of 8, so that reference grows to 20 and no
	// second one is made.
	KT_EXPECT_EQ(jffs2_scan_dirty_space(&f.c, jeb, 12), 0);
	KT_EXPECT_EQ(jeb->last_node, dirty);
	KT_EXPECT_EQ(__jffs2_ref_totlen(&f.c, jeb, dirty), 20u);
	KT_EXPECT_EQ(jeb->dirty_size, 20u);
	KT_EXPECT_EQ(f.c.dirty_size, 20u);
	KT_EXPECT_TRUE(f.accounting_ok());
}

KTEST(jffs2_nodelist, accounting_check_names_the_broken_sum)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = f.take_nextblock(2);
	KT_EXPECT_EQ(jffs2_check_accounting(&f.c, jeb), 0);

	u64 mark = ring_mark();
	// The block now sums to 0x10004 against a sector size of 0x10000.
	jeb->dirty_size += 4;
	KT_EXPECT_EQ(jffs2_check_accounting(&f.c, jeb), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "eeep, space accounting for block at 0x00020000 is screwed."));
	KT_EXPECT_TRUE(ring_logged_since(
		mark, "free 0x010000 + dirty 0x000004 + used 0x000000 + wasted 0x000000 + unchecked 0x000000 != total 0x010000."));
	// Undone so that the next check can fail only for the total it changes.
	jeb->dirty_size -= 4;

	mark = ring_mark();
	// The free total already accounts for the whole flash of 0x100000 bytes, so this raises the
	// sum of the seven totals to 0x110000.
	f.c.bad_size = 0x10000;
	KT_EXPECT_EQ(jffs2_check_accounting(&f.c, nullptr), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "eeep, space accounting superblock info is screwed."));
	f.c.bad_size = 0;
}

/* ---- Inode caches ---- */

KTEST(jffs2_nodelist, hash_size_rule)
{
	// 100 MiB gives 192 buckets, which is no power of two, so a bucket cannot be picked by masking
	// the inode number with the size minus one.
	struct {
		u32 flash;
		int buckets;
	} cases[] = {
		{ 16 * jffs2t::MiB, 128 }, { 100 * jffs2t::MiB, 192 }, { 256 * jffs2t::MiB, 512 },
		{ 1024 * jffs2t::MiB, 1024 }, { 4 * jffs2t::MiB, 128 },
	};
	for (auto &k : cases)
		KT_EXPECT_EQ(jffs2_inocache_hash_size(k.flash), k.buckets);
}

KTEST(jffs2_nodelist, inode_caches_stay_sorted_per_bucket)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	// The numbers below depend on 128 buckets: 131 is 3 + 128 and 259 is 3 + 256, so they land in
	// bucket 3 with number 3.
	KT_ASSERT_EQ(f.c.inocache_hash_size, 128);
	/* 3, 131 and 259 share a bucket; added out of order. */
	jffs2_inode_cache *a = f.new_ino_cache(259), *b = f.new_ino_cache(3), *d = f.new_ino_cache(131);
	KT_ASSERT_TRUE(a && b && d);
	KT_EXPECT_EQ(f.c.inocache_hash[3], b);
	KT_EXPECT_EQ(b->next, d);
	KT_EXPECT_EQ(d->next, a);
	KT_EXPECT_EQ(jffs2_get_ino_cache(&f.c, 131), d);
	// 387 is 3 + 384 and falls in the same bucket, so the lookup has to pass three other numbers
	// before it gives up.
	KT_EXPECT_NULL(jffs2_get_ino_cache(&f.c, 387));

	/* Number 0 takes the next above the highest. */
	f.c.highest_ino = 40;
	jffs2_inode_cache *n = f.new_ino_cache(0);
	KT_ASSERT_NOT_NULL(n);
	KT_EXPECT_EQ(n->ino, 41u);
	KT_EXPECT_EQ(f.c.highest_ino, 41u);

	/* A cache being read is unlinked but left for its reader to free. */
	d->state = JFFS2_INO_READING;
	jffs2_del_ino_cache(&f.c, d);
	KT_EXPECT_NULL(jffs2_get_ino_cache(&f.c, 131));
	KT_EXPECT_EQ(b->next, a);
	// The test stands in for the reader here, and d must not be used after this.
	jffs2_free_inode_cache(d);
	jffs2_del_ino_cache(&f.c, a);
	KT_EXPECT_NULL(b->next);
}

/* ---- Fragment trees ---- */

struct frag_want {
	u32 offset, size;
	int node; /* index into the test's nodes, -1 for a hole */
};

// Walks the tree from its lowest offset, so want must be in offset order. Nodes are compared by
// pointer, and a hole is a fragment whose node is null.
void expect_frags(rb_root *tree, jffs2_full_dnode **nodes, const frag_want *want, int n)
{
	int i = 0;
	for (jffs2_node_frag *fr = jffs2_frag_first(tree); fr; fr = jffs2_frag_next(fr), i++) {
		if (i >= n)
			break;
		KT_EXPECT_EQ(fr->offset, want[i].offset);
		KT_EXPECT_EQ(fr->size, want[i].size);
		KT_EXPECT_EQ(fr->node, want[i].node < 0 ? nullptr : nodes[want[i].node]);
	}
	KT_EXPECT_EQ(i, n);
}

// One file being written on a filesystem of its own. box_f must stay the first member: f refers
// into it, and the constructor takes jeb and ic from f. The destructor body runs before box_f is
// destroyed and passes no filesystem, so it drops the fragments without marking their references
// obsolete.
struct file_fixture {
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	jffs2_erase_block *jeb;
	jffs2_inode_cache *ic;
	jffs2_i_info fi = {};
	jffs2_full_dnode *nodes[8] = {};

	file_fixture() : jeb(f.take_nextblock(0)), ic(f.new_ino_cache(7)) { fi.inocache = ic; }
	~file_fixture() { jffs2_kill_fragtree(&fi.fragtree, nullptr); }
	// Calls play the part of successive writes, so a later one wins over an earlier one where they
	// overlap. i must be below 8 and should be new for each call, as the slot is overwritten.
	bool add(int i, u32 offset, u32 size)
	{
		nodes[i] = f.dnode(jeb, ic, offset, size);
		return nodes[i] && jffs2_add_full_dnode_to_inode(&f.c, &fi, nodes[i]) == 0;
	}
	u32 state(int i) { return jffs2_ref_state(nodes[i]->ref); }
};

KTEST(jffs2_fragtree, overlapping_writes_cut_split_and_replace)
{
	struct add_step {
		u32 offset, size;
	};
	// In the first case the hole runs from 4096 to 10000, 5904 bytes. In the third, the new node
	// ends at 2000 + 4000 = 6000, so the old tail keeps 8192 - 6000 = 2192 bytes.
	struct tcase {
		const char *what;
		add_step adds[3];
		int nadds;
		frag_want want[5];
		int nwant;
	} cases[] = {
		{ "beyond the end leaves a hole", { { 0, 4096 }, { 10000, 100 } }, 2,
		  { { 0, 4096, 0 }, { 4096, 5904, -1 }, { 10000, 100, 1 } }, 3 },
		{ "inside splits round the new node", { { 0, 8192 }, { 100, 100 } }, 2,
		  { { 0, 100, 0 }, { 100, 100, 1 }, { 200, 7992, 0 } }, 3 },
		{ "over a head and a tail", { { 0, 4096 }, { 4096, 4096 }, { 2000, 4000 } }, 3,
		  { { 0, 2000, 0 }, { 2000, 4000, 2 }, { 6000, 2192, 1 } }, 3 },
		{ "at the same start shortens the old front", { { 0, 4096 }, { 0, 1000 } }, 2,
		  { { 0, 1000, 1 }, { 1000, 3096, 0 } }, 2 },
		{ "covering several drops them", { { 0, 1000 }, { 1000, 1000 }, { 2000, 1000 } }, 3,
		  { { 0, 1000, 0 }, { 1000, 1000, 1 }, { 2000, 1000, 2 } }, 3 },
	};
	for (const tcase &k : cases) {
		jffs2t::boxed<file_fixture> box_t;
		file_fixture &t = *box_t;
		KT_ASSERT_TRUE(t.f.ok());
		for (int i = 0; i < k.nadds; i++)
			KT_ASSERT_TRUE(t.add(i, k.adds[i].offset, k.adds[i].size));
		expect_frags(&t.fi.fragtree, t.nodes, k.want, k.nwant);
		KT_EXPECT_TRUE(t.f.accounting_ok());
	}

	/* The one split keeps one node under two fragments. */
	jffs2t::boxed<file_fixture> box_t;
	file_fixture &t = *box_t;
	KT_ASSERT_TRUE(t.add(0, 0, 8192) && t.add(1, 100, 100));
	// Node 0 still supplies 0 to 100 and 200 to 8192. It must stay live until both fragments are
	// gone, and it is no longer pristine, as part of its data is superseded.
	KT_EXPECT_EQ(t.nodes[0]->frag_count, 2u);
	KT_EXPECT_EQ(t.state(0), JFFS2_REF_NORMAL);
}

KTEST(jffs2_fragtree, a_node_no_fragment_uses_is_obsolete)
{
	jffs2t::boxed<file_fixture> box_t;
	file_fixture &t = *box_t;
	KT_ASSERT_TRUE(t.f.ok());
	KT_ASSERT_TRUE(t.add(0, 0, 4096));
	// Length and reference are read before the overwrite; afterwards nothing here goes through
	// nodes[0]. The length is the 68-byte header plus 4096, so 4164.
	u32 len = __jffs2_ref_totlen(&t.f.c, t.jeb, t.nodes[0]->ref);
	jffs2_raw_node_ref *old = t.nodes[0]->ref;

	/* Exactly the same range: one fragment, the old node obsolete (wasted, being in nextblock). */
	KT_ASSERT_TRUE(t.add(1, 0, 4096));
	const frag_want one[] = { { 0, 4096, 1 } };
	expect_frags(&t.fi.fragtree, t.nodes, one, 1);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(old));
	KT_EXPECT_EQ(t.jeb->wasted_size, len);
	KT_EXPECT_EQ(t.state(1), JFFS2_REF_PRISTINE);

	/* Three nodes covered by a fourth: all three dirty. */
	jffs2t::boxed<file_fixture> box_u;
	file_fixture &u = *box_u;
	KT_ASSERT_TRUE(u.add(0, 0, 1000) && u.add(1, 1000, 1000) && u.add(2, 2000, 1000));
	// Saved first, since the fourth write leaves these three nodes without a fragment.
	jffs2_raw_node_ref *refs[] = { u.nodes[0]->ref, u.nodes[1]->ref, u.nodes[2]->ref };
	KT_ASSERT_TRUE(u.add(3, 0, 3000));
	for (jffs2_raw_node_ref *r : refs)
		KT_EXPECT_TRUE(jffs2_ref_obsolete(r));
	KT_EXPECT_TRUE(u.f.accounting_ok());
}

KTEST(jffs2_fragtree, nodes_sharing_a_page_become_normal)
{
	// The states are those after both writes, so first_state shows whether the second write
	// changed a node already in the tree. In the first case bytes 4090 to 4095 lie in the first
	// node's page and the other four in the next.
	struct {
		u32 first_size, second_offset, second_size;
		u32 first_state, second_state;
	} cases[] = {
		/* 10 bytes at 4090 of a file whose data ends at 4090 */
		{ 4090, 4090, 10, JFFS2_REF_NORMAL, JFFS2_REF_NORMAL },
		/* a page-aligned continuation shares nothing */
		{ 4096, 4096, 4096, JFFS2_REF_PRISTINE, JFFS2_REF_PRISTINE },
		/* a gap inside the same page still shares it */
		{ 100, 200, 100, JFFS2_REF_NORMAL, JFFS2_REF_NORMAL },
		/* a gap to the next page does not */
		{ 100, 8192, 4096, JFFS2_REF_PRISTINE, JFFS2_REF_PRISTINE },
	};
	for (auto &k : cases) {
		jffs2t::boxed<file_fixture> box_t;
		file_fixture &t = *box_t;
		KT_ASSERT_TRUE(t.f.ok());
		KT_ASSERT_TRUE(t.add(0, 0, k.first_size) && t.add(1, k.second_offset, k.second_size));
		KT_EXPECT_EQ(t.state(0), k.first_state);
		KT_EXPECT_EQ(t.state(1), k.second_state);
	}
}

KTEST(jffs2_fragtree, truncation)
{
	jffs2t::boxed<file_fixture> box_t;
	file_fixture &t = *box_t;
	KT_ASSERT_TRUE(t.f.ok());
	KT_ASSERT_TRUE(t.add(0, 0, 4096) && t.add(1, 4096, 4096) && t.add(2, 8192, 1808));
	// Kept from before the cut, which drops node 2 from the tree.
	jffs2_raw_node_ref *last = t.nodes[2]->ref;

	/* 10000 bytes to 5000: the middle node is cut, the last one dropped. */
	KT_EXPECT_EQ(jffs2_truncate_fragtree(&t.f.c, &t.fi.fragtree, 5000), 5000u);
	// The cut at 5000 leaves node 1 with 5000 - 4096 = 904 bytes.
	const frag_want want[] = { { 0, 4096, 0 }, { 4096, 904, 1 } };
	expect_frags(&t.fi.fragtree, t.nodes, want, 2);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(last));
	/* The new last node starts a page and ends the file: it may be copied. */
	KT_EXPECT_EQ(t.state(1), JFFS2_REF_PRISTINE);

	/* Truncating up leaves the tree and says where the data ends. */
	jffs2t::boxed<file_fixture> box_u;
	file_fixture &u = *box_u;
	KT_ASSERT_TRUE(u.add(0, 0, 3000));
	// The return value is the smaller of the wanted size and the end of the data, so 3000 tells
	// the caller that nothing covers 3000 to 5000.
	KT_EXPECT_EQ(jffs2_truncate_fragtree(&u.f.c, &u.fi.fragtree, 5000), 3000u);
	KT_EXPECT_EQ(jffs2_truncate_fragtree(&u.f.c, &u.fi.fragtree, 0), 0u);
	KT_EXPECT_NULL(jffs2_frag_first(&u.fi.fragtree));
	KT_EXPECT_TRUE(u.f.accounting_ok());
}

KTEST(jffs2_fragtree, lookup_and_kill)
{
	jffs2t::boxed<file_fixture> box_t;
	file_fixture &t = *box_t;
	KT_ASSERT_TRUE(t.f.ok());
	KT_ASSERT_TRUE(t.add(0, 0, 100) && t.add(1, 200, 100));
	// Offsets 100 and 150 find the hole, which is a fragment too. 300 and 5000 lie past the end
	// yet return the last fragment, so a caller must compare the offset with the fragment's end
	// before using it.
	struct {
		u32 offset, want_start;
	} cases[] = { { 0, 0 }, { 99, 0 }, { 100, 100 }, { 150, 100 }, { 299, 200 }, { 300, 200 }, { 5000, 200 } };
	for (auto &k : cases) {
		jffs2_node_frag *fr = jffs2_lookup_node_frag(&t.fi.fragtree, k.offset);
		KT_ASSERT_NOT_NULL(fr);
		KT_EXPECT_EQ(fr->offset, k.want_start);
	}
	rb_root empty = RB_ROOT;
	KT_EXPECT_NULL(jffs2_lookup_node_frag(&empty, 0));

	/* Killing with the filesystem given obsoletes the nodes of a deleted inode. */
	jffs2_raw_node_ref *r0 = t.nodes[0]->ref, *r1 = t.nodes[1]->ref;
	// The root is left empty, so the fixture's destructor can kill the same tree again and find
	// nothing.
	jffs2_kill_fragtree(&t.fi.fragtree, &t.f.c);
	KT_EXPECT_TRUE(RB_EMPTY_ROOT(&t.fi.fragtree));
	KT_EXPECT_TRUE(jffs2_ref_obsolete(r0) && jffs2_ref_obsolete(r1));
	KT_EXPECT_TRUE(t.f.accounting_ok());
}

/* ---- Directory-entry lists ---- */

jffs2_full_dirent *entry(fs &f, jffs2_erase_block *jeb, const char *name, u32 version, u32 ino, unsigned hash)
{
	size_t len = strlen(name);
	// One byte more than the name, for the terminator that memcpy copies below. The reference
	// leaves it out, because the node on flash holds no terminator: "b" takes 40 + 1 bytes, padded
	// to 44.
	jffs2_full_dirent *fd = jffs2_alloc_full_dirent(int(len + 1));
	if (!fd)
		return nullptr;
	fd->ref = f.link(jeb, jffs2_pad(JFFS2_DIRENT_SIZE + u32(len)), JFFS2_REF_PRISTINE);
	fd->next = nullptr;
	fd->version = version;
	fd->ino = ino;
	// Given by the caller, not computed from the name, so that a test can make two names collide.
	fd->name_hash = hash;
	fd->type = JFFS2_DT_REG;
	memcpy(fd->name, name, len + 1);
	return fd;
}

KTEST(jffs2_dirents, list_by_hash_newest_of_a_name_wins)
{
	jffs2t::boxed<fs> box_f;
	fs &f = *box_f;
	KT_ASSERT_TRUE(f.ok());
	jffs2_erase_block *jeb = f.take_nextblock(0);
	jffs2_full_dirent *list = nullptr;

	jffs2_full_dirent *b = entry(f, jeb, "b", 1, 10, 20), *a = entry(f, jeb, "a", 1, 11, 10);
	jffs2_full_dirent *c = entry(f, jeb, "c", 1, 12, 20); /* same hash as "b", another name */
	KT_ASSERT_TRUE(a && b && c);
	// Added as b, a, c with hashes 20, 10, 20: a moves to the front, and c goes behind b, which
	// has the same hash.
	jffs2_add_fd_to_list(&f.c, b, &list);
	jffs2_add_fd_to_list(&f.c, a, &list);
	jffs2_add_fd_to_list(&f.c, c, &list);
	KT_EXPECT_EQ(list, a);
	KT_EXPECT_EQ(a->next, b);
	KT_EXPECT_EQ(b->next, c);

	/* Equal versions: the later one takes the place; a lower one is dropped. */
	jffs2_raw_node_ref *old_b = b->ref;
	// Inode number 0 marks the name as deleted, and the version equals that of the entry it meets.
	jffs2_full_dirent *b2 = entry(f, jeb, "b", 1, 0, 20);
	KT_ASSERT_NOT_NULL(b2);
	jffs2_add_fd_to_list(&f.c, b2, &list);
	KT_EXPECT_EQ(a->next, b2);
	KT_EXPECT_EQ(b2->next, c);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(old_b));

	jffs2_full_dirent *stale = entry(f, jeb, "b", 0, 99, 20);
	KT_ASSERT_NOT_NULL(stale);
	// The list may drop the entry itself, so only its reference is looked at after the call.
	jffs2_raw_node_ref *stale_ref = stale->ref;
	jffs2_add_fd_to_list(&f.c, stale, &list);
	KT_EXPECT_EQ(a->next, b2);
	KT_EXPECT_EQ(b2->ino, 0u); /* the deletion entry stays and hides the name */
	KT_EXPECT_TRUE(jffs2_ref_obsolete(stale_ref));
	KT_EXPECT_TRUE(f.accounting_ok());

	// The fixture frees references and inode caches but not these entries, so the test frees what
	// is still on the list, reading next before the entry goes.
	while (list) {
		jffs2_full_dirent *next = list->next;
		jffs2_free_full_dirent(list);
		list = next;
	}
}

} // namespace
