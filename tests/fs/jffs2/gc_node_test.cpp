/*
 * Moving nodes of an inode in memory out of the block being collected, on
 * a mounted flash: what the rewritten nodes carry, seen on the flash and
 * after a remount.
 */
#include <qarno/ktest.h>
#include <qarno/stat.h>
#include "tests/fs/jffs2/flash_mount.h"
#include "tests/fs/jffs2/jffs2_fixture.h"

namespace {

using jffs2t::fs;
constexpr u32 BLOCK = 0x10000;

/* Moves raw of f out of block 0 as a pass would, under alloc_sem. */
int collect_live(jffs2_fs_info *c, jffs2_i_info *f, jffs2_raw_node_ref *raw)
{
	mutex_lock(&c->alloc_sem);
	jffs2_erase_block *was = c->gc_block;
	c->gc_block = &c->blocks[0];
	int ret = jffs2_garbage_collect_live(c, c->gc_block, raw, f);
	c->gc_block = was;
	mutex_unlock(&c->alloc_sem);
	return ret;
}

} // namespace

/*
 * "hello" at 0 partly overwritten by "J" at 0, the older node in block 0
 * with room to spare: moving it rewrites its bytes 1..5 from the page, and
 * the rewrite takes in the newer fragment at the page start when that
 * fragment's node lies in the block being collected or in a dirty block
 * (one node of "Jello"), not when it lies in a clean one ("ello" at 1).
 * A size the inode has not yet raised to its fragments' end (a write
 * between adding its node and setting the size) is not recorded: the
 * rewrite, newer than the write's node, would cut the file at a remount.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_gc_node, a_data_rewrite_takes_in_the_page_start_only_from_a_block_worth_collecting)
{
	static const struct {
		u32 j_block;
		bool j_block_dirty;
		u32 offset, dsize;
		loff_t size_behind;
	} cases[] = {
		{ 0, false, 0, 5, 0 },
		{ 1, false, 1, 4, 0 },
		{ 1, true, 0, 5, 0 },
		{ 0, false, 0, 5, 3 },
	};
	for (const auto &k : cases) {
		jfm::flash fl{ 8 * BLOCK, BLOCK };
		fl.format();
		jffs2_raw_dirent rd = fs::dirent_header(1, 1, 2, "a", JFFS2_DT_REG);
		u32 at = JFFS2_HEADER_SIZE;
		fl.dev.put(at, &rd, sizeof(rd));
		fl.dev.put(at + sizeof(rd), "a", 1);
		at += jffs2_pad(rd.totlen);
		const u32 old_at = at;
		jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 5, 5, JFFS2_COMPR_NONE, 5, "hello");
		fl.dev.put(at, &ri, sizeof(ri));
		fl.dev.put(at + sizeof(ri), "hello", 5);
		at += jffs2_pad(ri.totlen);
		if (k.j_block)
			at = k.j_block * BLOCK + JFFS2_HEADER_SIZE;
		ri = fs::inode_header(2, 2, 0, 1, 1, JFFS2_COMPR_NONE, 5, "J");
		fl.dev.put(at, &ri, sizeof(ri));
		fl.dev.put(at + sizeof(ri), "J", 1);
		at += jffs2_pad(ri.totlen);
		if (k.j_block_dirty) {
			/* An obsolete node of 268 bytes beside it. */
			static const u8 zeros[200] = {};
			ri = fs::inode_header(3, 1, 0, 200, 200, JFFS2_COMPR_NONE, 200, zeros);
			ri.nodetype &= u16(~JFFS2_NODE_ACCURATE);
			fs::seal(ri);
			fl.dev.put(at, &ri, sizeof(ri));
			fl.dev.put(at + sizeof(ri), zeros, sizeof(zeros));
		}
		KT_ASSERT_EQ(fl.mount(), 0L);

		path p;
		KT_ASSERT_EQ(kern_path(jfm::at("/a"), 0, &p), 0);
		jffs2_fs_info *c = fl.info();
		jffs2_i_info *f = jffs2_inode_info(p.dentry->d_inode);
		jffs2_node_frag *frag = jffs2_lookup_node_frag(&f->fragtree, 1);
		int ret = -1;
		if (frag && frag->node && frag->offset == 1) {
			jffs2_raw_node_ref *raw = frag->node->ref;
			KT_EXPECT_EQ(jffs2_ref_offset(raw), old_at);
			KT_EXPECT_EQ(jffs2_ref_state(raw), u32(JFFS2_REF_NORMAL));
			if (k.size_behind)
				p.dentry->d_inode->i_size = k.size_behind;
			ret = collect_live(c, f, raw);
		}
		KT_EXPECT_EQ(ret, 0);
		frag = jffs2_lookup_node_frag(&f->fragtree, 1);
		bool one = frag && frag->node && frag->offset == k.offset && frag->size == k.dsize;
		u32 moved = one ? jffs2_ref_offset(frag->node->ref) : 0;
		path_put(&p);
		KT_ASSERT_TRUE(one);

		jffs2_raw_inode now;
		for (u32 i = 0; i < sizeof(now); i++)
			reinterpret_cast<u8 *>(&now)[i] = fl.dev.byte(moved + i);
		KT_EXPECT_EQ(now.nodetype, u16(JFFS2_NODETYPE_INODE));
		KT_EXPECT_EQ(now.version, 3u);
		KT_EXPECT_EQ(now.offset, k.offset);
		KT_EXPECT_EQ(now.dsize, k.dsize);
		KT_EXPECT_EQ(now.file_size, 5u);

		KT_ASSERT_EQ(fl.remount(), 0L);
		long len;
		u8 *bytes = jfm::read_all("/a", &len);
		KT_EXPECT_EQ(len, 5L);
		if (bytes)
			KT_EXPECT_MEMEQ(bytes, "Jello", 5);
		vfree(bytes);
	}
}

/*
 * A hole of two pages split by a later byte at 100: the hole is rewritten
 * keeping its version, its two fragments move to the copy, and the copy's
 * reference is normal. The file reads back the same after a remount.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_gc_node, a_split_hole_keeps_its_version)
{
	jfm::flash fl{ 8 * BLOCK, BLOCK };
	fl.format();
	jffs2_raw_dirent rd = fs::dirent_header(1, 1, 2, "h", JFFS2_DT_REG);
	u32 at = JFFS2_HEADER_SIZE;
	fl.dev.put(at, &rd, sizeof(rd));
	fl.dev.put(at + sizeof(rd), "h", 1);
	at += jffs2_pad(rd.totlen);
	const u32 hole_at = at;
	jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 8192, 0, JFFS2_COMPR_ZERO, 8192, nullptr);
	fl.dev.put(at, &ri, sizeof(ri));
	at += jffs2_pad(ri.totlen);
	ri = fs::inode_header(2, 2, 100, 1, 1, JFFS2_COMPR_NONE, 8192, "x");
	fl.dev.put(at, &ri, sizeof(ri));
	fl.dev.put(at + sizeof(ri), "x", 1);
	KT_ASSERT_EQ(fl.mount(), 0L);

	path p;
	KT_ASSERT_EQ(kern_path(jfm::at("/h"), 0, &p), 0);
	jffs2_fs_info *c = fl.info();
	jffs2_i_info *f = jffs2_inode_info(p.dentry->d_inode);
	jffs2_node_frag *first = jffs2_frag_first(&f->fragtree);
	int ret = -1;
	u32 state = 0, moved = 0, frags = 0;
	if (first && first->node && jffs2_ref_offset(first->node->ref) == hole_at) {
		jffs2_raw_node_ref *raw = first->node->ref;
		/* Split, so not to be copied whole. */
		KT_EXPECT_EQ(jffs2_ref_state(raw), u32(JFFS2_REF_NORMAL));
		ret = collect_live(c, f, raw);
		first = jffs2_frag_first(&f->fragtree);
		jffs2_node_frag *last = jffs2_frag_last(&f->fragtree);
		if (first && first->node && last && last->node == first->node) {
			moved = jffs2_ref_offset(first->node->ref);
			state = jffs2_ref_state(first->node->ref);
			frags = first->node->frag_count;
		}
		KT_EXPECT_TRUE(jffs2_ref_obsolete(raw));
	}
	path_put(&p);
	KT_EXPECT_EQ(ret, 0);
	KT_EXPECT_EQ(state, u32(JFFS2_REF_NORMAL));
	KT_EXPECT_EQ(frags, 2u);
	KT_ASSERT_NE(moved, 0u);

	jffs2_raw_inode now;
	for (u32 i = 0; i < sizeof(now); i++)
		reinterpret_cast<u8 *>(&now)[i] = fl.dev.byte(moved + i);
	KT_EXPECT_EQ(now.version, 1u);
	KT_EXPECT_EQ(now.compr, JFFS2_COMPR_ZERO);
	KT_EXPECT_EQ(now.offset, 0u);
	KT_EXPECT_EQ(now.dsize, 8192u);
	KT_EXPECT_EQ(now.totlen, u32(sizeof(now)));

	KT_ASSERT_EQ(fl.remount(), 0L);
	long len;
	u8 *bytes = jfm::read_all("/h", &len);
	KT_EXPECT_EQ(len, 8192L);
	if (bytes && len == 8192) {
		u32 odd = 0;
		for (u32 i = 0; i < 8192; i++)
			odd += bytes[i] != (i == 100 ? 'x' : 0);
		KT_EXPECT_EQ(odd, 0u);
	}
	vfree(bytes);
}

/*
 * A deletion entry of "d" in the block being collected, over the named
 * entry it hides: kept (rewritten) while that entry still lies in another
 * block, dropped when it lies in the same block and goes with the erase.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_gc_node, a_deletion_entry_is_kept_only_while_it_hides_something)
{
	static const struct {
		u32 named_block;
		bool kept;
	} cases[] = { { 1, true }, { 0, false } };
	for (const auto &k : cases) {
		jfm::flash fl{ 8 * BLOCK, BLOCK };
		fl.format();
		u32 at0 = JFFS2_HEADER_SIZE, at1 = BLOCK + JFFS2_HEADER_SIZE;
		u32 *named_at = k.named_block ? &at1 : &at0;
		const u32 old_named = *named_at;
		jffs2_raw_dirent rd = fs::dirent_header(1, 1, 2, "d", JFFS2_DT_REG);
		fl.dev.put(*named_at, &rd, sizeof(rd));
		fl.dev.put(*named_at + sizeof(rd), "d", 1);
		*named_at += jffs2_pad(rd.totlen);
		const u32 deletion_at = at0;
		rd = fs::dirent_header(1, 2, 0, "d", 0);
		fl.dev.put(at0, &rd, sizeof(rd));
		fl.dev.put(at0 + sizeof(rd), "d", 1);
		at0 += jffs2_pad(rd.totlen);
		rd = fs::dirent_header(1, 3, 2, "e", JFFS2_DT_REG);
		fl.dev.put(at0, &rd, sizeof(rd));
		fl.dev.put(at0 + sizeof(rd), "e", 1);
		at0 += jffs2_pad(rd.totlen);
		jffs2_raw_inode ri = fs::inode_header(2, 1, 0, 1, 1, JFFS2_COMPR_NONE, 1, "z");
		fl.dev.put(at1, &ri, sizeof(ri));
		fl.dev.put(at1 + sizeof(ri), "z", 1);
		KT_ASSERT_EQ(fl.mount(), 0L);

		path p;
		KT_ASSERT_EQ(kern_path(jfm::MNT, 0, &p), 0);
		jffs2_fs_info *c = fl.info();
		jffs2_i_info *f = jffs2_inode_info(p.dentry->d_inode);
		jffs2_full_dirent *del = nullptr;
		for (jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next)
			if (!strcmp(reinterpret_cast<const char *>(fd->name), "d"))
				del = fd;
		int ret = -1;
		jffs2_raw_node_ref *raw = del ? del->ref : nullptr;
		if (raw && !del->ino && jffs2_ref_offset(raw) == deletion_at) {
			bool named_obsolete = false;
			for (jffs2_raw_node_ref *r = f->inocache->nodes; r != jffs2_ic_as_ref(f->inocache); r = r->next_in_inode)
				if (jffs2_ref_offset(r) == old_named)
					named_obsolete = jffs2_ref_obsolete(r);
			KT_EXPECT_TRUE(named_obsolete);
			ret = collect_live(c, f, raw);
			KT_EXPECT_TRUE(jffs2_ref_obsolete(raw));
		}
		KT_EXPECT_EQ(ret, 0);
		jffs2_full_dirent *now = nullptr;
		for (jffs2_full_dirent *fd = f->dirents; fd; fd = fd->next)
			if (!strcmp(reinterpret_cast<const char *>(fd->name), "d"))
				now = fd;
		KT_EXPECT_EQ(now != nullptr, k.kept);
		if (now && k.kept) {
			u32 moved = jffs2_ref_offset(now->ref);
			KT_EXPECT_NE(moved, deletion_at);
			jffs2_raw_dirent copy;
			for (u32 i = 0; i < sizeof(copy); i++)
				reinterpret_cast<u8 *>(&copy)[i] = fl.dev.byte(moved + i);
			KT_EXPECT_EQ(copy.nodetype, u16(JFFS2_NODETYPE_DIRENT));
			KT_EXPECT_EQ(copy.ino, 0u);
			KT_EXPECT_EQ(copy.version, 4u);
			KT_EXPECT_EQ(fl.dev.byte(moved + sizeof(copy)), u8('d'));
		}
		path_put(&p);
	}
}

/*
 * A metadata node rewritten: a symbolic link's target read back from the
 * old node, a device's number in two bytes while major and minor both fit
 * a byte, else in four.
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_gc_node, a_metadata_rewrite_carries_the_target_or_device_number)
{
	static const struct {
		u32 mode;
		u8 type;
		u8 len;
		u8 data[6];
		dev_t rdev;
		const char *target;
	} cases[] = {
		{ S_IFLNK | 0777, JFFS2_DT_LNK, 6, { 't', 'a', 'r', 'g', 'e', 't' }, 0, "target" },
		{ S_IFCHR | 0644, JFFS2_DT_CHR, 2, { 0x40, 0x04 }, MKDEV(4, 64), "" },
		{ S_IFBLK | 0644, JFFS2_DT_BLK, 4, { 0x05, 0x2c, 0x01, 0x00 }, MKDEV(300, 5), "" },
		{ S_IFCHR | 0644, JFFS2_DT_CHR, 4, { 0x2c, 0x04, 0x10, 0x00 }, MKDEV(4, 300), "" },
	};
	for (const auto &k : cases) {
		jfm::flash fl{ 8 * BLOCK, BLOCK };
		fl.format();
		jffs2_raw_dirent rd = fs::dirent_header(1, 1, 2, "m", k.type);
		u32 at = JFFS2_HEADER_SIZE;
		fl.dev.put(at, &rd, sizeof(rd));
		fl.dev.put(at + sizeof(rd), "m", 1);
		at += jffs2_pad(rd.totlen);
		const u32 old_at = at;
		jffs2_raw_inode ri = fs::inode_header(2, 1, 0, k.len, k.len, JFFS2_COMPR_NONE, k.len, k.data);
		ri.mode = k.mode;
		fs::seal(ri);
		fl.dev.put(at, &ri, sizeof(ri));
		fl.dev.put(at + sizeof(ri), k.data, k.len);
		KT_ASSERT_EQ(fl.mount(), 0L);

		path p;
		KT_ASSERT_EQ(kern_path(jfm::at("/m"), 0, &p), 0);
		jffs2_i_info *f = jffs2_inode_info(p.dentry->d_inode);
		int ret = -1;
		u32 moved = 0;
		if (f->metadata && jffs2_ref_offset(f->metadata->ref) == old_at) {
			ret = collect_live(fl.info(), f, f->metadata->ref);
			if (f->metadata)
				moved = jffs2_ref_offset(f->metadata->ref);
		}
		path_put(&p);
		KT_EXPECT_EQ(ret, 0);
		KT_ASSERT_NE(moved, 0u);
		KT_EXPECT_NE(moved, old_at);

		jffs2_raw_inode now;
		u8 data[6] = {};
		for (u32 i = 0; i < sizeof(now); i++)
			reinterpret_cast<u8 *>(&now)[i] = fl.dev.byte(moved + i);
		for (u32 i = 0; i < k.len; i++)
			data[i] = fl.dev.byte(moved + sizeof(now) + i);
		KT_EXPECT_EQ(now.version, 2u);
		KT_EXPECT_EQ(now.mode, k.mode);
		KT_EXPECT_EQ(now.dsize, u32(k.len));
		KT_EXPECT_EQ(now.csize, u32(k.len));
		KT_EXPECT_EQ(now.compr, JFFS2_COMPR_NONE);
		KT_EXPECT_MEMEQ(data, k.data, k.len);

		KT_ASSERT_EQ(fl.remount(), 0L);
		jfm::attrs a;
		KT_ASSERT_TRUE(jfm::stat_of("/m", &a));
		KT_EXPECT_EQ(a.rdev, k.rdev);
		KT_EXPECT_STREQ(a.target, k.target);
	}
}
