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
 * "hello" at 0 partly overwritten by "J" at 0, both in block 0 with room
 * to spare: moving the older node rewrites its bytes 1..5 from the page,
 * and the rewrite takes in the newer fragment before it, whose node lies
 * in the block being collected, as one node of "Jello".
 */
KTEST_AT(KT_STAGE_MOUNTS, jffs2_gc_node, a_data_rewrite_takes_in_the_page_start_from_the_collected_block)
{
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
	ri = fs::inode_header(2, 2, 0, 1, 1, JFFS2_COMPR_NONE, 5, "J");
	fl.dev.put(at, &ri, sizeof(ri));
	fl.dev.put(at + sizeof(ri), "J", 1);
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
		ret = collect_live(c, f, raw);
	}
	KT_EXPECT_EQ(ret, 0);
	frag = jffs2_frag_first(&f->fragtree);
	bool one = frag && frag->node && frag->offset == 0 && frag->size == 5;
	u32 moved = one ? jffs2_ref_offset(frag->node->ref) : 0;
	path_put(&p);
	KT_ASSERT_TRUE(one);

	jffs2_raw_inode now;
	for (u32 i = 0; i < sizeof(now); i++)
		reinterpret_cast<u8 *>(&now)[i] = fl.dev.byte(moved + i);
	KT_EXPECT_EQ(now.nodetype, u16(JFFS2_NODETYPE_INODE));
	KT_EXPECT_EQ(now.version, 3u);
	KT_EXPECT_EQ(now.offset, 0u);
	KT_EXPECT_EQ(now.dsize, 5u);
	KT_EXPECT_EQ(now.file_size, 5u);

	KT_ASSERT_EQ(fl.remount(), 0L);
	long len;
	u8 *bytes = jfm::read_all("/a", &len);
	KT_EXPECT_EQ(len, 5L);
	if (bytes)
		KT_EXPECT_MEMEQ(bytes, "Jello", 5);
	vfree(bytes);
}
