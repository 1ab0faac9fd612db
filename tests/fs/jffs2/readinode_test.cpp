/*
 * Reading inodes from nodes placed on the flash as a scan leaves them
 * (references unchecked), and reading single data nodes whose headers lie.
 */
#include <qarno/errno.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/inode_fixture.h"
#include "tests/kernel/alloc_fault.h"
#include "tests/ktest/log_text.h"

namespace {

using jffs2t::fs;
using jffs2t::info;

/* Writes a node of header ri and ri.csize bytes of data at jeb's first free byte, unchecked, for ic. */
jffs2_raw_node_ref *place(fs &t, jffs2_erase_block *jeb, jffs2_inode_cache *ic, const jffs2_raw_inode &ri,
			  const void *data)
{
	u32 ofs = jffs2_first_free(&t.c, jeb);
	t.flash.put(ofs, &ri, sizeof(ri));
	if (ri.csize && data)
		t.flash.put(ofs + sizeof(ri), data, ri.csize);
	return t.link(jeb, jffs2_pad(ri.totlen), JFFS2_REF_UNCHECKED, ic);
}

jffs2_raw_node_ref *place_data(fs &t, jffs2_erase_block *jeb, jffs2_inode_cache *ic, u32 version, u32 offset,
			       const u8 *data, u32 len, u32 file_size)
{
	jffs2_raw_inode ri = fs::inode_header(ic->ino, version, offset, len, len, JFFS2_COMPR_NONE, file_size, data);
	return place(t, jeb, ic, ri, data);
}

jffs2_raw_node_ref *place_dirent(fs &t, jffs2_erase_block *jeb, jffs2_inode_cache *ic, u32 version, u32 ino,
				 const char *name)
{
	u32 ofs = jffs2_first_free(&t.c, jeb);
	u32 len = t.put_dirent(ofs, ic->ino, version, ino, name, JFFS2_DT_REG);
	return t.link(jeb, len, JFFS2_REF_UNCHECKED, ic);
}

/* Reads inode ino into f as iget would: under its sem, released once. */
int read_inode(fs &t, info &f, u32 ino, jffs2_raw_inode *latest)
{
	mutex_lock(&f->sem);
	int ret = jffs2_do_read_inode(&t.c, f, ino, latest);
	if (mutex_is_locked(&f->sem))
		mutex_unlock(&f->sem);
	return ret;
}

u8 page_a[4096], page_b[4096], back[4096 + 64];

} // namespace

KTEST(jffs2_readinode, newer_versions_win_byte_by_byte)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	memset(page_a, 'A', sizeof(page_a));
	memset(page_b, 'B', sizeof(page_b));
	jffs2_erase_block *jeb = t.take_nextblock(0);
	jffs2_inode_cache *ic = t.new_ino_cache(2);
	jffs2_raw_node_ref *v5 = place_data(t, jeb, ic, 5, 0, page_a, 4096, 4096);
	jffs2_raw_node_ref *v7 = place_data(t, jeb, ic, 7, 100, page_b, 100, 4096);
	t.c.unchecked_size = jeb->unchecked_size;
	KT_ASSERT_TRUE(t.accounting_ok());

	info f(&t.c);
	jffs2_raw_inode latest;
	KT_ASSERT_EQ(read_inode(t, f, 2, &latest), 0);
	KT_EXPECT_EQ(latest.version, 7u);
	KT_EXPECT_EQ(f->highest_version, 7u);
	KT_EXPECT_EQ(ic->state, JFFS2_INO_PRESENT);
	KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, 4096), 0);
	KT_EXPECT_MEMEQ(back, page_a, 100);
	KT_EXPECT_MEMEQ(back + 100, page_b, 100);
	KT_EXPECT_MEMEQ(back + 200, page_a, 3896);
	/* Checked once, and sharing a page they are rewritten rather than copied. */
	KT_EXPECT_EQ(jffs2_ref_state(v5), JFFS2_REF_NORMAL);
	KT_EXPECT_EQ(jffs2_ref_state(v7), JFFS2_REF_NORMAL);
	KT_EXPECT_EQ(t.c.unchecked_size, 0u);
	KT_EXPECT_TRUE(t.accounting_ok());
}

/* Two nodes of one version over one range (one a collector's copy): the one whose CRC passes stays. */
KTEST(jffs2_readinode, equal_versions_keep_the_crc_good_one)
{
	memset(page_a, 'A', sizeof(page_a));
	memset(page_b, 'B', sizeof(page_b));
	static const bool orders[] = { true, false };
	for (bool bad_first : orders) {
		printk("case bad %s\n", bad_first ? "first" : "second");
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(2);
		jffs2_raw_node_ref *refs[2];
		for (int i = 0; i < 2; i++) {
			const u8 *d = i == 0 ? page_a : page_b;
			refs[i] = place_data(t, jeb, ic, 3, 0, d, 4096, 4096);
			if ((i == 0) == bad_first)
				t.flash.put(jffs2_ref_offset(refs[i]) + JFFS2_INODE_SIZE + 7, "x", 1);
		}
		t.c.unchecked_size = jeb->unchecked_size;
		info f(&t.c);
		jffs2_raw_inode latest;
		KT_ASSERT_EQ(read_inode(t, f, 2, &latest), 0);
		KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, 4096), 0);
		KT_EXPECT_MEMEQ(back, bad_first ? page_b : page_a, 4096);
		KT_EXPECT_TRUE(jffs2_ref_obsolete(refs[bad_first ? 0 : 1]));
		KT_EXPECT_FALSE(jffs2_ref_obsolete(refs[bad_first ? 1 : 0]));
		KT_EXPECT_TRUE(t.accounting_ok());
	}
}

/*
 * A good copy that takes a bad one's place under an older node that spans
 * it is still replayed after that node: the newer bytes win.
 */
KTEST(jffs2_readinode, a_copy_in_a_bad_ones_place_stays_overlapped)
{
	memset(page_a, 'A', sizeof(page_a));
	memset(page_b, 'B', sizeof(page_b));
	fs t;
	KT_ASSERT_TRUE(t.ok());
	jffs2_erase_block *jeb = t.take_nextblock(0);
	jffs2_inode_cache *ic = t.new_ino_cache(2);
	/* The chain is read newest link first: the bad v5, the old page, the good v5. */
	jffs2_raw_node_ref *good = place_data(t, jeb, ic, 5, 100, page_b, 100, 4096);
	place_data(t, jeb, ic, 3, 0, page_a, 4096, 4096);
	jffs2_raw_node_ref *bad = place_data(t, jeb, ic, 5, 100, page_b, 100, 4096);
	t.flash.put(jffs2_ref_offset(bad) + JFFS2_INODE_SIZE + 7, "x", 1);
	t.c.unchecked_size = jeb->unchecked_size;

	info f(&t.c);
	jffs2_raw_inode latest;
	KT_ASSERT_EQ(read_inode(t, f, 2, &latest), 0);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(bad));
	KT_EXPECT_FALSE(jffs2_ref_obsolete(good));
	KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, 4096), 0);
	KT_EXPECT_MEMEQ(back, page_a, 100);
	KT_EXPECT_MEMEQ(back + 100, page_b, 100);
	KT_EXPECT_MEMEQ(back + 200, page_a, 3896);
	KT_EXPECT_TRUE(t.accounting_ok());
}

/* The background checker: CRCs verified, the inode let go, its cache still in the checker's hands. */
KTEST(jffs2_readinode, the_checker_verifies_and_lets_go)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	memset(page_a, 'A', sizeof(page_a));
	jffs2_erase_block *jeb = t.take_nextblock(0);
	jffs2_inode_cache *ic = t.new_ino_cache(2);
	jffs2_raw_node_ref *good = place_data(t, jeb, ic, 1, 0, page_a, 4096, 4096);
	jffs2_raw_node_ref *bad = place_data(t, jeb, ic, 2, 0, page_a, 100, 4096);
	t.flash.put(jffs2_ref_offset(bad) + JFFS2_INODE_SIZE, "x", 1);
	t.c.unchecked_size = jeb->unchecked_size;
	ic->state = JFFS2_INO_CHECKING;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_do_crccheck_inode(&t.c, ic), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "wrong data CRC in data node at 0x"));
	KT_EXPECT_TRUE(jffs2_ref_obsolete(bad));
	KT_EXPECT_FALSE(jffs2_ref_obsolete(good));
	KT_EXPECT_EQ(t.c.unchecked_size, 0u);
	KT_EXPECT_EQ(ic->state, JFFS2_INO_CHECKING);
	KT_EXPECT_TRUE(t.accounting_ok());
}

/*
 * Whichever allocation of the checker's read fails, it gives back all it
 * took, a partly built tree and the metadata node found first too, and a
 * node it could not check for want of memory is not taken for a bad one.
 */
KTEST(jffs2_readinode, a_failed_check_gives_back_what_it_took)
{
	memset(page_a, 'A', sizeof(page_a));
	memset(page_b, 'B', sizeof(page_b));
	int failures = 0;
	for (int n = 1; n <= 16; n++) {
		printk("case allocation %d fails\n", n);
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(2);
		jffs2_raw_node_ref *refs[] = {
			place_data(t, jeb, ic, 1, 0, page_a, 4096, 8192),
			place_data(t, jeb, ic, 2, 4096, page_b, 4096, 8192),
			place_data(t, jeb, ic, 3, 100, page_b, 100, 8192),
			/* The chain's head, read first: a metadata node, held while the others are read. */
			place_data(t, jeb, ic, 4, 0, nullptr, 0, 8192),
		};
		t.c.unchecked_size = jeb->unchecked_size;
		ic->state = JFFS2_INO_CHECKING;
		int objects = allocfault::live_objects;
		allocfault::fail_at = n;
		allocfault::allocations = 0;
		int ret = jffs2_do_crccheck_inode(&t.c, ic);
		bool failed = allocfault::allocations >= n;
		allocfault::fail_at = 0;
		KT_EXPECT_EQ(allocfault::live_objects, objects);
		KT_EXPECT_EQ(ret, failed ? -ENOMEM : 0);
		failures += failed;
		for (jffs2_raw_node_ref *r : refs)
			KT_EXPECT_FALSE(jffs2_ref_obsolete(r));
		KT_EXPECT_TRUE(t.accounting_ok());
	}
	KT_EXPECT_GT(failures, 12);
}

/* The newest node's size cuts the fragments; one past their end is cut back to it, with a warning. */
KTEST(jffs2_readinode, a_file_reads_to_its_newest_size)
{
	memset(page_a, 'A', sizeof(page_a));
	const struct {
		u32 newest_size, read_size;
		bool warned;
	} rows[] = { { 10, 10, false }, { 5000, 4096, true } };
	for (const auto &r : rows) {
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(2);
		place_data(t, jeb, ic, 1, 0, page_a, 4096, 4096);
		jffs2_raw_inode newest = fs::inode_header(2, 2, 0, 0, 0, JFFS2_COMPR_NONE, r.newest_size, nullptr);
		place(t, jeb, ic, newest, nullptr);
		t.c.unchecked_size = jeb->unchecked_size;
		info f(&t.c);
		jffs2_raw_inode latest;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(read_inode(t, f, 2, &latest), 0);
		KT_EXPECT_EQ(latest.file_size, r.read_size);
		KT_EXPECT_EQ(ring_logged_since(mark, "Truncating ino #2 to 5000 bytes failed because it only had 4096 bytes "
						     "to start with!\n"),
			     r.warned);
		jffs2_node_frag *last = jffs2_frag_last(&f->fragtree);
		KT_ASSERT_NOT_NULL(last);
		KT_EXPECT_EQ(last->offset + last->size, r.read_size);
		KT_EXPECT_NOT_NULL(f->metadata);
		KT_EXPECT_TRUE(t.accounting_ok());
	}
}

KTEST(jffs2_readinode, inodes_without_inode_nodes)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	jffs2_erase_block *jeb = t.take_nextblock(0);
	jffs2_inode_cache *ic = t.new_ino_cache(5);
	place_dirent(t, jeb, ic, 1, 6, "child");
	t.new_ino_cache(7);
	t.c.unchecked_size = jeb->unchecked_size;

	/* Entries alone: a directory with made-up modes. */
	info dir(&t.c);
	jffs2_raw_inode latest;
	memset(&latest, 0x55, sizeof(latest));
	u64 mark = ring_mark();
	KT_ASSERT_EQ(read_inode(t, dir, 5, &latest), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "no data nodes found for ino #5\n"));
	KT_EXPECT_TRUE(ring_logged_since(mark, "but it has children so we fake some modes for it\n"));
	KT_EXPECT_EQ(latest.mode, 040755u);
	KT_EXPECT_EQ(latest.uid, 0);
	KT_EXPECT_EQ(latest.gid, 0);
	KT_EXPECT_EQ(latest.file_size, 0u);
	KT_ASSERT_NOT_NULL(dir->dirents);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(dir->dirents->name), "child");

	/* The root with no node at all is an empty directory. */
	info root(&t.c);
	KT_ASSERT_EQ(read_inode(t, root, 1, &latest), 0);
	KT_EXPECT_EQ(latest.mode, 040755u);
	KT_EXPECT_NULL(root->dirents);

	/* Nothing at all, not the root. */
	info empty(&t.c);
	KT_EXPECT_EQ(read_inode(t, empty, 7, &latest), -EIO);
	KT_EXPECT_EQ(jffs2_get_ino_cache(&t.c, 7)->state, JFFS2_INO_CHECKED_ABSENT);
	info none(&t.c);
	mark = ring_mark();
	KT_EXPECT_EQ(read_inode(t, none, 99, &latest), -ENOENT);
	KT_EXPECT_TRUE(ring_logged_since(mark, "requestied to read an nonexistent ino 99\n"));
	KT_EXPECT_TRUE(t.accounting_ok());
}

/*
 * An entry's name beyond the first read comes from a second one: a failed
 * read is reported, a short one only fails the reading; neither leaves the
 * entry behind.
 */
KTEST(jffs2_readinode, an_entry_name_that_cannot_be_read_fails_the_reading)
{
	static const char name[] = "a-name-long-enough-to-need-a-second-read-of-the-flash";
	const struct {
		size_t io_limit;
		int good_calls;
		bool reported;
	} rows[] = { { 40, -1, false }, { 0, 1, true } };
	for (const auto &r : rows) {
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(5);
		place_dirent(t, jeb, ic, 1, 6, name);
		t.c.unchecked_size = jeb->unchecked_size;
		t.flash.io_limit = r.io_limit;
		t.flash.good_calls = r.good_calls;
		info dir(&t.c);
		jffs2_raw_inode latest;
		u64 mark = ring_mark();
		KT_EXPECT_EQ(read_inode(t, dir, 5, &latest), -EIO);
		KT_EXPECT_EQ(ring_logged_since(mark, "read remainder of name: error -5\n"), r.reported);
		KT_EXPECT_NULL(dir->dirents);
		t.flash.io_limit = 0;
		t.flash.good_calls = -1;
	}
}

KTEST(jffs2_readinode, symlink_targets)
{
	static char target[256];
	memset(target, 't', sizeof(target));
	const struct {
		u32 len;
		int want;
	} rows[] = { { 254, 0 }, { 255, -ENAMETOOLONG } };
	for (const auto &r : rows) {
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(2);
		jffs2_raw_inode ri = fs::inode_header(2, 1, 0, r.len, r.len, JFFS2_COMPR_NONE, 0, target);
		ri.mode = S_IFLNK | 0777;
		fs::seal(ri);
		place(t, jeb, ic, ri, target);
		t.c.unchecked_size = jeb->unchecked_size;
		info f(&t.c);
		jffs2_raw_inode latest;
		KT_EXPECT_EQ(read_inode(t, f, 2, &latest), r.want);
		if (r.want)
			continue;
		KT_EXPECT_EQ(latest.file_size, r.len); /* a size of 0 stands for the target's */
		KT_ASSERT_NOT_NULL(f->target);
		KT_EXPECT_EQ(strlen(reinterpret_cast<const char *>(f->target)), size_t(r.len));
		KT_EXPECT_NOT_NULL(f->metadata);
		KT_EXPECT_NULL(jffs2_frag_first(&f->fragtree));
	}
}

/*
 * Data nodes whose lengths disagree, with every CRC right: nothing reaches
 * past the caller's buffer nor comes from past what was read, and the
 * inode reader drops such nodes.
 */
KTEST(jffs2_readinode, lying_lengths_are_refused)
{
	static u8 big[60000];
	memset(big, 'L', sizeof(big));
	static u8 cut_zlib[512];
	jffs2t::compressors_up();
	memset(page_a, 'A', sizeof(page_a));
	u32 slen = 300, zlen = 300;
	for (u32 i = 0; i < 300; i++)
		page_a[i] = u8('a' + i % 7);
	KT_ASSERT_EQ(jffs2_zlib_compress(page_a, cut_zlib, &slen, &zlen), 0);
	const struct {
		const char *name;
		u32 csize, dsize, offset, want_len;
		u8 compr;
		const u8 *data;
	} rows[] = {
		{ "stored 60000 for 4096", 60000, 4096, 0, 4096, JFFS2_COMPR_NONE, big },
		{ "device number 100 for 2", 100, 2, 0, 2, JFFS2_COMPR_NONE, big },
		{ "stored 10 for 4096", 10, 4096, 0, 4096, JFFS2_COMPR_NONE, big },
		{ "zlib stream cut short", zlen - 20, 300, 0, 300, JFFS2_COMPR_ZLIB, cut_zlib },
	};
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(2);
		jffs2_raw_inode ri = fs::inode_header(2, 1, r.offset, r.dsize, r.csize, r.compr, r.offset + r.dsize, r.data);
		jffs2_raw_node_ref *ref = place(t, jeb, ic, ri, r.data);
		t.c.unchecked_size = jeb->unchecked_size;

		/* The node read directly, as a page or a device number is. */
		jffs2_full_dnode fn = { ref, r.offset, r.dsize, 0 };
		memset(back, 0x5a, sizeof(back));
		KT_EXPECT_EQ(jffs2_read_dnode(&t.c, nullptr, &fn, back, 0, int(r.want_len)), -EIO);
		for (u32 i = r.want_len; i < sizeof(back); i++)
			if (back[i] != 0x5a) {
				KT_EXPECT_EQ(i, r.want_len); /* written past the caller's length */
				break;
			}
		if (r.compr == JFFS2_COMPR_ZLIB)
			continue;
		/* The inode reader makes it obsolete: no data, no entries. */
		info f(&t.c);
		jffs2_raw_inode latest;
		KT_EXPECT_EQ(read_inode(t, f, 2, &latest), -EIO);
		KT_EXPECT_TRUE(jffs2_ref_obsolete(ref));
		KT_EXPECT_TRUE(t.accounting_ok());
	}

	/* A range past 2^32 is not a node either. */
	fs t;
	KT_ASSERT_TRUE(t.ok());
	jffs2_erase_block *jeb = t.take_nextblock(0);
	jffs2_inode_cache *ic = t.new_ino_cache(2);
	jffs2_raw_inode ri = fs::inode_header(2, 1, 0xfffff000, 4096, 4096, JFFS2_COMPR_NONE, 0xffffffff, big);
	jffs2_raw_node_ref *ref = place(t, jeb, ic, ri, big);
	t.c.unchecked_size = jeb->unchecked_size;
	info f(&t.c);
	jffs2_raw_inode latest;
	KT_EXPECT_EQ(read_inode(t, f, 2, &latest), -EIO);
	KT_EXPECT_TRUE(jffs2_ref_obsolete(ref));
}

/* The last page of a file of 4 GiB - 1 bytes: its data, then a zero for the byte past the end. */
KTEST(jffs2_readinode, the_last_page_below_4_gib_is_filled)
{
	memset(page_a, 'A', sizeof(page_a));
	fs t;
	KT_ASSERT_TRUE(t.ok());
	jffs2_erase_block *jeb = t.take_nextblock(0);
	jffs2_inode_cache *ic = t.new_ino_cache(2);
	place_data(t, jeb, ic, 1, 0xfffff000, page_a, 4095, 0xffffffff);
	t.c.unchecked_size = jeb->unchecked_size;
	info f(&t.c);
	jffs2_raw_inode latest;
	KT_ASSERT_EQ(read_inode(t, f, 2, &latest), 0);
	memset(back, 0x5a, sizeof(back));
	KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0xfffff000, 4096), 0);
	KT_EXPECT_MEMEQ(back, page_a, 4095);
	KT_EXPECT_EQ(back[4095], 0);
	KT_EXPECT_EQ(back[4096], 0x5a);
}

/*
 * A piece of a node and the whole of it, read directly: stored, zlib and hole
 * data, each giving the asked-for bytes of what the node expands to and
 * nothing past the caller's length.
 */
KTEST(jffs2_readinode, a_node_is_read_whole_or_in_part)
{
	static u8 zpage[4096];
	jffs2t::compressors_up();
	for (u32 i = 0; i < sizeof(page_a); i++)
		page_a[i] = u8('a' + (i * 7 + i / 13) % 26);
	memset(page_b, 0, sizeof(page_b));
	u32 slen = 4096, zlen = sizeof(zpage);
	KT_ASSERT_EQ(jffs2_zlib_compress(page_a, zpage, &slen, &zlen), 0);
	KT_ASSERT_EQ(slen, 4096u);
	const struct {
		const char *name;
		u8 compr;
		u32 csize;
		const u8 *stored, *expands_to;
		int ofs, len;
	} rows[] = {
		{ "stored, whole", JFFS2_COMPR_NONE, 4096, page_a, page_a, 0, 4096 },
		{ "stored, 100 at 50", JFFS2_COMPR_NONE, 4096, page_a, page_a, 50, 100 },
		{ "zlib, whole", JFFS2_COMPR_ZLIB, zlen, zpage, page_a, 0, 4096 },
		{ "zlib, 100 at 50", JFFS2_COMPR_ZLIB, zlen, zpage, page_a, 50, 100 },
		{ "zlib, the last byte", JFFS2_COMPR_ZLIB, zlen, zpage, page_a, 4095, 1 },
		{ "hole, 100 at 50", JFFS2_COMPR_ZERO, 0, nullptr, page_b, 50, 100 },
	};
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2_erase_block *jeb = t.take_nextblock(0);
		jffs2_inode_cache *ic = t.new_ino_cache(2);
		jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 4096, r.csize, r.compr, 4096, r.stored);
		jffs2_full_dnode fn = { place(t, jeb, ic, ri, r.stored), 0, 4096, 0 };
		memset(back, 0x5a, sizeof(back));
		KT_EXPECT_EQ(jffs2_read_dnode(&t.c, nullptr, &fn, back, r.ofs, r.len), 0);
		KT_EXPECT_MEMEQ(back, r.expands_to + r.ofs, size_t(r.len));
		KT_EXPECT_EQ(back[r.len], 0x5a);
	}
}
