/* Writing inode and entry nodes: placement, states, the one retry, and the writers on top. */
#include <qarno/errno.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/inode_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/lib/prng.h"

namespace {

using fs = jffs2t::writable_fs;
using jffs2t::info;

u8 data[12000];
u8 back[16384 + 64];

void fill_data()
{
	char line[32];
	for (unsigned i = 0, n = 0; n < sizeof(data); i++) {
		snprintf(line, sizeof(line), "record %05u of the file\n", i);
		for (const char *s = line; *s && n < sizeof(data); s++)
			data[n++] = u8(*s);
	}
}

/* The reference of the node at flash offset ofs, or null. */
jffs2_raw_node_ref *ref_at(fs &t, u32 ofs)
{
	for (jffs2_raw_node_ref *r = jffs2_block_of(&t.c, ofs)->first_node; r; r = jffs2_ref_next(r))
		if (jffs2_ref_offset(r) == ofs)
			return r;
	return nullptr;
}

jffs2_raw_inode inode_at(fs &t, u32 ofs)
{
	jffs2_raw_inode ri;
	t.peek(ofs, &ri, sizeof(ri));
	return ri;
}

/* A new file or directory with its inode cache, as creation makes it. */
void new_inode(fs &t, info &f, jffs2_raw_inode *ri, u32 mode)
{
	*ri = {};
	KT_ASSERT_EQ(jffs2_do_new_inode(&t.c, f, mode, ri), 0);
}

} // namespace

KTEST(jffs2_write, file_data_is_cut_at_page_boundaries)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	jffs2t::compressors_up();
	t.c.compr_override = true;
	t.c.compr = JFFS2_COMPR_MODE_NONE;
	fill_data();
	info f(&t.c);
	jffs2_raw_inode ri;
	new_inode(t, f, &ri, S_IFREG | 0644);
	/* One above the highest number seen. */
	KT_EXPECT_EQ(f->inocache->ino, 2u);
	ri = jffs2t::data_template(f->inocache->ino);

	u32 written = 0;
	KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &ri, data, 1000, 10000, &written), 0);
	KT_EXPECT_EQ(written, 10000u);
	const struct {
		u32 offset, dsize, file_size, state;
	} rows[] = {
		{ 1000, 3096, 4096, JFFS2_REF_NORMAL },    /* a piece in the middle of its page */
		{ 4096, 4096, 8192, JFFS2_REF_PRISTINE },  /* a whole page */
		{ 8192, 2808, 11000, JFFS2_REF_PRISTINE }, /* starts its page and ends the file */
	};
	u32 ofs = 0, version = 2;
	for (const auto &r : rows) {
		jffs2_raw_inode n = inode_at(t, ofs);
		KT_EXPECT_EQ(n.offset, r.offset);
		KT_EXPECT_EQ(n.dsize, r.dsize);
		KT_EXPECT_EQ(n.csize, r.dsize);
		KT_EXPECT_EQ(n.totlen, JFFS2_INODE_SIZE + r.dsize);
		KT_EXPECT_EQ(n.file_size, r.file_size);
		KT_EXPECT_EQ(n.version, version++);
		KT_EXPECT_EQ(n.node_crc, jffs2_crc(&n, JFFS2_INODE_SIZE - 8));
		static u8 stored[4096];
		t.peek(ofs + JFFS2_INODE_SIZE, stored, r.dsize);
		KT_EXPECT_MEMEQ(stored, data + r.offset - 1000, r.dsize);
		KT_EXPECT_EQ(n.data_crc, jffs2_crc(stored, r.dsize));
		jffs2_raw_node_ref *ref = ref_at(t, ofs);
		KT_ASSERT_NOT_NULL(ref);
		KT_EXPECT_EQ(jffs2_ref_state(ref), r.state);
		ofs += jffs2_pad(n.totlen);
	}
	KT_EXPECT_EQ(f->highest_version, 4u);
	KT_EXPECT_TRUE(t.accounting_ok());

	memset(back, 0xee, sizeof(back));
	KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, 11000), 0);
	static const u8 zeros[1000] = {};
	KT_EXPECT_MEMEQ(back, zeros, 1000);
	KT_EXPECT_MEMEQ(back + 1000, data, 10000);
}

/*
 * The inode node `mkfs.jffs2 -l -e 0x10000 -m none -U` made for the file
 * "a" holding "hello\n" (mode 0644, every time 1000000000): the writer's
 * bytes for the same file are the same, CRCs included.
 */
KTEST(jffs2_write, a_node_as_the_host_tool_writes_it)
{
	static const u8 host_node[] = {
		0x85, 0x19, 0x02, 0xe0, 0x4a, 0x00, 0x00, 0x00, 0x2e, 0x8c, 0x28, 0x78, 0x02, 0x00, 0x00, 0x00,
		0x01, 0x00, 0x00, 0x00, 0xa4, 0x81, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00,
		0x00, 0xca, 0x9a, 0x3b, 0x00, 0xca, 0x9a, 0x3b, 0x00, 0xca, 0x9a, 0x3b, 0x00, 0x00, 0x00, 0x00,
		0x06, 0x00, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x83, 0x91, 0xf8, 0x87,
		0x77, 0xc5, 0x7c, 0xdf, 0x68, 0x65, 0x6c, 0x6c, 0x6f, 0x0a,
	};
	fs t;
	KT_ASSERT_TRUE(t.ok());
	t.c.compr_override = true;
	t.c.compr = JFFS2_COMPR_MODE_NONE;
	info f(&t.c);
	jffs2_raw_inode ri;
	new_inode(t, f, &ri, S_IFREG | 0644);
	f->highest_version = 0;
	ri = jffs2t::data_template(f->inocache->ino);
	ri.atime = ri.mtime = ri.ctime = 1000000000;
	u32 written = 0;
	KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &ri, const_cast<u8 *>(reinterpret_cast<const u8 *>("hello\n")),
					     0, 6, &written), 0);
	u8 node[sizeof(host_node)];
	t.peek(0, node, sizeof(node));
	KT_EXPECT_MEMEQ(node, host_node, sizeof(host_node));
}

/* Compressed nodes read back whole and in part, by the tree and from the flash again. */
KTEST(jffs2_write, compressed_data_reads_back)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	jffs2t::compressors_up();
	fill_data();
	info f(&t.c);
	jffs2_raw_inode ri;
	new_inode(t, f, &ri, S_IFREG | 0644);
	u32 ino = f->inocache->ino;
	ri = jffs2t::data_template(ino);
	u32 written = 0;
	KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &ri, data, 0, 8192, &written), 0);
	KT_EXPECT_EQ(written, 8192u);
	jffs2_raw_inode n = inode_at(t, 0);
	KT_EXPECT_TRUE(n.compr == JFFS2_COMPR_LZO || n.compr == JFFS2_COMPR_ZLIB);
	KT_EXPECT_LT(n.csize, 4096u);
	KT_EXPECT_EQ(n.dsize, 4096u);

	const struct {
		u32 offset, len;
	} reads[] = { { 0, 8192 }, { 50, 100 }, { 4000, 200 }, { 8100, 92 } };
	for (const auto &r : reads) {
		memset(back, 0xee, sizeof(back));
		KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, r.offset, r.len), 0);
		KT_EXPECT_MEMEQ(back, data + r.offset, r.len);
		KT_EXPECT_EQ(back[r.len], 0xee);
	}

	/* From the flash, by a fresh read of the inode. */
	jffs2_do_clear_inode(&t.c, f);
	info g(&t.c);
	mutex_lock(&g->sem);
	jffs2_raw_inode latest;
	KT_ASSERT_EQ(jffs2_do_read_inode(&t.c, g, ino, &latest), 0);
	mutex_unlock(&g->sem);
	KT_EXPECT_EQ(latest.file_size, 8192u);
	KT_EXPECT_EQ(latest.version, 3u);
	KT_EXPECT_EQ(g->inocache->state, JFFS2_INO_PRESENT);
	memset(back, 0, sizeof(back));
	KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, g, back, 0, 8192), 0);
	KT_EXPECT_MEMEQ(back, data, 8192);
	KT_EXPECT_TRUE(t.accounting_ok());
}

/* Every node of an inode back to the state a mount's scan leaves: CRCs not yet checked. */
void forget_checks(fs &t)
{
	for (u32 i = 0; i < t.c.nr_blocks; i++) {
		jffs2_erase_block *jeb = t.block(i);
		for (jffs2_raw_node_ref *r = jeb->first_node; r; r = jffs2_ref_next(r)) {
			if (jffs2_ref_obsolete(r) || jffs2_ref_state(r) == JFFS2_REF_UNCHECKED || !r->next_in_inode)
				continue;
			u32 len = __jffs2_ref_totlen(&t.c, jeb, r);
			jeb->used_size -= len;
			jeb->unchecked_size += len;
			t.c.used_size -= len;
			t.c.unchecked_size += len;
			r->flash_offset = jffs2_ref_offset(r);
		}
	}
}

/*
 * Overwrites at random places, compressed or not: the file reads as a
 * model of it says, from the tree and from the flash read afresh with
 * every CRC to check.
 */
KTEST(jffs2_write, random_overwrites_read_back_as_the_model)
{
	static u8 model[16384];
	static const bool stored_modes[] = { true, false };
	fill_data();
	for (bool stored : stored_modes) {
		printk("case %s\n", stored ? "stored" : "compressed");
		fs t;
		KT_ASSERT_TRUE(t.ok());
		jffs2t::compressors_up();
		t.c.compr_override = stored;
		t.c.compr = JFFS2_COMPR_MODE_NONE;
		info f(&t.c);
		jffs2_raw_inode ri;
		new_inode(t, f, &ri, S_IFREG | 0644);
		u32 ino = f->inocache->ino;
		ri = jffs2t::data_template(ino);
		memset(model, 0, sizeof(model));
		u32 size = 0;
		prng rng = { 0x2468ace1 };
		for (int step = 0; step < 80; step++) {
			u32 len = 1 + rng.below(3000), offset = rng.below(sizeof(model) - len);
			const u8 *src = data + rng.below(sizeof(data) - len);
			u32 written = 0;
			KT_ASSERT_EQ(jffs2_write_inode_range(&t.c, f, &ri, const_cast<u8 *>(src), offset, len, &written), 0);
			memcpy(model + offset, src, len);
			size = max(size, offset + len);
		}
		KT_EXPECT_EQ(ri.file_size, size);
		KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 0, size), 0);
		KT_EXPECT_MEMEQ(back, model, size);
		KT_EXPECT_TRUE(t.accounting_ok());

		jffs2_do_clear_inode(&t.c, f);
		forget_checks(t);
		info g(&t.c);
		jffs2_raw_inode latest;
		mutex_lock(&g->sem);
		KT_ASSERT_EQ(jffs2_do_read_inode(&t.c, g, ino, &latest), 0);
		mutex_unlock(&g->sem);
		KT_EXPECT_EQ(latest.file_size, size);
		memset(back, 0xee, sizeof(back));
		KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, g, back, 0, size), 0);
		KT_EXPECT_MEMEQ(back, model, size);
		KT_EXPECT_EQ(t.c.unchecked_size, 0u);
		KT_EXPECT_TRUE(t.accounting_ok());
	}
}

KTEST(jffs2_write, create_writes_the_inode_then_its_entry)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	info dir(&t.c, S_IFDIR | 0755), f(&t.c);
	jffs2_raw_inode dri, ri;
	new_inode(t, dir, &dri, S_IFDIR | 0755);
	new_inode(t, f, &ri, S_IFREG | 0600);
	KT_EXPECT_EQ(f->inocache->ino, dir->inocache->ino + 1);
	ri.ctime = ri.mtime = ri.atime = 1234567;
	hashed_name name = { full_name_hash(reinterpret_cast<const u8 *>("hello"), 5), 5,
			     reinterpret_cast<const u8 *>("hello") };
	KT_ASSERT_EQ(jffs2_do_create(&t.c, dir, f, &ri, &name), 0);

	jffs2_raw_inode n = inode_at(t, 0);
	KT_EXPECT_EQ(n.totlen, JFFS2_INODE_SIZE);
	KT_EXPECT_EQ(n.version, 1u);
	KT_EXPECT_EQ(n.mode, u32(S_IFREG | 0600));
	KT_EXPECT_EQ(n.hdr_crc, jffs2_hdr_crc(reinterpret_cast<jffs2_node_header *>(&n)));
	KT_EXPECT_NOT_NULL(f->metadata);
	jffs2_raw_dirent rd;
	t.peek(JFFS2_INODE_SIZE, &rd, sizeof(rd));
	KT_EXPECT_EQ(rd.nodetype, JFFS2_NODETYPE_DIRENT);
	KT_EXPECT_EQ(rd.totlen, JFFS2_DIRENT_SIZE + 5);
	KT_EXPECT_EQ(rd.parent_ino, dir->inocache->ino);
	KT_EXPECT_EQ(rd.version, 2u);
	KT_EXPECT_EQ(rd.ino, f->inocache->ino);
	KT_EXPECT_EQ(rd.dir_time, 1234567u);
	KT_EXPECT_EQ(rd.type, JFFS2_DT_REG);
	KT_EXPECT_EQ(rd.node_crc, jffs2_crc(&rd, JFFS2_DIRENT_SIZE - 8));
	KT_EXPECT_EQ(rd.name_crc, jffs2_crc("hello", 5));
	KT_ASSERT_NOT_NULL(dir->dirents);
	KT_EXPECT_STREQ(reinterpret_cast<const char *>(dir->dirents->name), "hello");
	KT_EXPECT_EQ(jffs2_ref_state(dir->dirents->ref), JFFS2_REF_PRISTINE);
	KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
	KT_EXPECT_TRUE(t.accounting_ok());
}

KTEST(jffs2_write, unlink_writes_a_deletion_entry)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	info dir(&t.c, S_IFDIR | 0755), file(&t.c), sub(&t.c, S_IFDIR | 0755);
	jffs2_raw_inode ri;
	new_inode(t, dir, &ri, S_IFDIR | 0755);
	new_inode(t, file, &ri, S_IFREG | 0644);
	new_inode(t, sub, &ri, S_IFDIR | 0755);
	file->inocache->parent_or_nlink = 2;

	/* No entry of the name in the directory: written all the same. */
	KT_ASSERT_EQ(jffs2_do_unlink(&t.c, dir, "gone", 4, file, 77), 0);
	jffs2_raw_dirent rd;
	t.peek(0, &rd, sizeof(rd));
	KT_EXPECT_EQ(rd.ino, 0u);
	KT_EXPECT_EQ(rd.type, 0);
	KT_EXPECT_EQ(rd.dir_time, 77u);
	KT_EXPECT_EQ(rd.version, 2u);
	KT_EXPECT_EQ(file->inocache->parent_or_nlink, 1u);
	KT_ASSERT_NOT_NULL(dir->dirents);
	KT_EXPECT_EQ(jffs2_ref_state(dir->dirents->ref), JFFS2_REF_NORMAL);

	/* A directory still listing a live entry: reported, every entry goes. */
	KT_ASSERT_EQ(jffs2_do_link(&t.c, sub, 9, JFFS2_DT_REG, "left", 4, 78), 0);
	KT_ASSERT_EQ(jffs2_do_link(&t.c, dir, sub->inocache->ino, JFFS2_DT_DIR, "sub", 3, 79), 0);
	u64 mark = ring_mark();
	KT_ASSERT_EQ(jffs2_do_unlink(&t.c, dir, "sub", 3, sub, 80), 0);
	char want[80];
	snprintf(want, sizeof(want), "jffs2: Deleting inode #%u with active dentry \"left\"->ino #9\n",
		 sub->inocache->ino);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	KT_EXPECT_NULL(sub->dirents);
	KT_EXPECT_EQ(sub->inocache->parent_or_nlink, 0u);
	KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
	KT_EXPECT_TRUE(t.accounting_ok());
}

KTEST(jffs2_write, a_name_with_a_zero_byte_is_refused)
{
	kt_expect_warning("jffs2_write_dirent");
	fs t;
	KT_ASSERT_TRUE(t.ok());
	info dir(&t.c, S_IFDIR | 0755);
	jffs2_raw_inode ri;
	new_inode(t, dir, &ri, S_IFDIR | 0755);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(jffs2_do_link(&t.c, dir, 5, JFFS2_DT_REG, "a\0b", 3, 0), -EIO);
	KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Error in jffs2_write_dirent() -- name contains zero bytes!\n"));
	KT_EXPECT_EQ(t.c.free_size, t.c.flash_size);
	KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
}

/*
 * A failed flash write leaves the bytes written as dirty space of no inode
 * (none when the driver wrote nothing) and the node once, at the next place.
 */
KTEST(jffs2_write, a_failed_write_is_retried_once_at_the_next_place)
{
	fill_data();
	const struct {
		const char *name;
		bool range; /* through jffs2_write_inode_range (no retry in the writer) */
		int keep;
		u32 dirty, node_at;
	} rows[] = {
		{ "part written", false, 40, 68, 68 },
		{ "nothing written", false, 0, 0, 0 },
		{ "file data", true, 40, 168, 168 },
	};
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		fs t;
		KT_ASSERT_TRUE(t.ok());
		t.c.compr_override = true;
		t.c.compr = JFFS2_COMPR_MODE_NONE;
		info dir(&t.c, S_IFDIR | 0755), f(&t.c);
		jffs2_raw_inode ri;
		new_inode(t, dir, &ri, S_IFDIR | 0755);
		new_inode(t, f, &ri, S_IFREG | 0644);
		u64 mark = ring_mark();
		{
			jffs2t::failing_writes fail(&t.flash.mtd, 1, r.keep);
			if (r.range) {
				jffs2_raw_inode tmpl = jffs2t::data_template(f->inocache->ino);
				u32 written = 0;
				KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &tmpl, data, 0, 100, &written), 0);
				KT_EXPECT_EQ(written, 100u);
			} else {
				hashed_name name = { 0, 1, reinterpret_cast<const u8 *>("x") };
				KT_EXPECT_EQ(jffs2_do_create(&t.c, dir, f, &ri, &name), 0);
			}
		}
		KT_EXPECT_EQ(t.c.dirty_size, r.dirty);
		if (r.dirty) {
			jffs2_raw_node_ref *bad = ref_at(t, 0);
			KT_ASSERT_NOT_NULL(bad);
			KT_EXPECT_TRUE(jffs2_ref_obsolete(bad));
			KT_EXPECT_NULL(bad->next_in_inode);
		} else {
			KT_EXPECT_TRUE(ring_logged_since(mark, "jffs2: Not marking the space at 0x00000000 as dirty"));
		}
		jffs2_raw_inode n = inode_at(t, r.node_at);
		KT_EXPECT_EQ(n.ino, f->inocache->ino);
		KT_EXPECT_EQ(n.node_crc, jffs2_crc(&n, JFFS2_INODE_SIZE - 8));
		/* Once: the node after it is the entry, or nothing. */
		jffs2_node_header next;
		t.peek(r.node_at + jffs2_pad(n.totlen), &next, sizeof(next));
		KT_EXPECT_EQ(next.magic, r.range ? JFFS2_EMPTY_MAGIC : JFFS2_MAGIC);
		if (!r.range)
			KT_EXPECT_EQ(next.nodetype, JFFS2_NODETYPE_DIRENT);
		KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
		KT_EXPECT_TRUE(t.accounting_ok());
	}
}

/* Without retry (mode 3) the failed write's error comes back at once, the node written nowhere. */
KTEST(jffs2_write, a_failed_write_without_retry_returns_at_once)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	info f(&t.c);
	jffs2_raw_inode ri;
	new_inode(t, f, &ri, S_IFREG | 0644);
	ri.node_crc = jffs2_crc(&ri, sizeof(ri) - 8);
	u32 granted;
	KT_ASSERT_EQ(jffs2_reserve_space(&t.c, sizeof(ri), &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_INODE_RESERVE), 0);
	mutex_lock(&f->sem);
	jffs2t::failing_writes fail(&t.flash.mtd, 1, 30);
	jffs2_full_dnode *fn = jffs2_write_dnode(&t.c, f, &ri, nullptr, 0, JFFS2_ALLOC_NORETRY);
	mutex_unlock(&f->sem);
	jffs2_complete_reservation(&t.c);
	KT_EXPECT_EQ(PTR_ERR(fn), long(-EIO));
	KT_EXPECT_EQ(t.c.dirty_size, 68u);
	jffs2_node_header next;
	t.peek(68, &next, sizeof(next));
	KT_EXPECT_EQ(next.magic, JFFS2_EMPTY_MAGIC);
	KT_EXPECT_TRUE(t.accounting_ok());
}

/*
 * When the retry finds no space the writer holds no reservation any more:
 * its callers give the reservation's error and release alloc_sem once.
 */
KTEST(jffs2_write, a_retry_without_space_releases_alloc_sem_once)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	info dir(&t.c, S_IFDIR | 0755);
	jffs2_raw_inode ri;
	new_inode(t, dir, &ri, S_IFDIR | 0755);
	/* As the write fails the flash fills up: nothing left to collect for the retry. */
	auto starve = [](void *arg) {
		auto *c = static_cast<jffs2_fs_info *>(arg);
		c->write_reserve_blocks = 255;
		c->min_dirty_for_gc = 0xffffffff;
	};
	jffs2t::failing_writes fail(&t.flash.mtd, 1, 10, starve, &t.c);
	KT_EXPECT_EQ(jffs2_do_link(&t.c, dir, 5, JFFS2_DT_REG, "n", 1, 0), -ENOSPC);
	KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
	KT_EXPECT_TRUE(mutex_trylock(&t.c.alloc_sem));
	mutex_unlock(&t.c.alloc_sem);
}

/*
 * Another writer of the inode raised its version while the retry waited
 * for space: the node goes out with the next version, its CRC to match.
 * An entry is retried in every mode, mode 3 included.
 */
KTEST(jffs2_write, a_retry_takes_a_version_raised_meanwhile)
{
	const struct {
		const char *name;
		bool entry;
		int mode;
	} rows[] = {
		{ "inode node", false, JFFS2_ALLOC_NORMAL },
		{ "entry without retry mode", true, JFFS2_ALLOC_NORETRY },
	};
	for (const auto &r : rows) {
		printk("case %s\n", r.name);
		fs t;
		KT_ASSERT_TRUE(t.ok());
		info f(&t.c, r.entry ? S_IFDIR | 0755 : S_IFREG | 0644);
		jffs2_raw_inode ri;
		new_inode(t, f, &ri, r.entry ? S_IFDIR | 0755 : S_IFREG | 0644);
		ri.node_crc = jffs2_crc(&ri, sizeof(ri) - 8);
		jffs2_raw_dirent rd = {};
		if (r.entry) {
			rd.magic = JFFS2_MAGIC;
			rd.nodetype = JFFS2_NODETYPE_DIRENT;
			rd.totlen = JFFS2_DIRENT_SIZE + 3;
			rd.hdr_crc = jffs2_crc(&rd, JFFS2_HEADER_SIZE - 4);
			rd.parent_ino = f->inocache->ino;
			rd.version = ++f->highest_version;
			rd.ino = 9;
			rd.nsize = 3;
			rd.type = JFFS2_DT_REG;
			rd.node_crc = jffs2_crc(&rd, sizeof(rd) - 8);
			rd.name_crc = jffs2_crc("abc", 3);
		}
		u32 granted;
		KT_ASSERT_EQ(jffs2_reserve_space(&t.c, 68, &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_INODE_RESERVE), 0);
		mutex_lock(&f->sem);
		auto raise = [](void *arg) { static_cast<jffs2_i_info *>(arg)->highest_version += 5; };
		void *node;
		u32 version;
		{
			jffs2t::failing_writes fail(&t.flash.mtd, 1, 20, raise, f.f);
			if (r.entry) {
				jffs2_full_dirent *fd = jffs2_write_dirent(&t.c, f, &rd, reinterpret_cast<const u8 *>("abc"), 3,
									   r.mode);
				node = fd;
				version = IS_ERR(fd) ? 0 : fd->version;
			} else {
				jffs2_full_dnode *fn = jffs2_write_dnode(&t.c, f, &ri, nullptr, 0, r.mode);
				node = fn;
				version = 0;
				if (!IS_ERR(fn))
					f->metadata = fn;
			}
		}
		mutex_unlock(&f->sem);
		KT_EXPECT_FALSE(IS_ERR(node));
		if (!jffs2_reservation_lost(node))
			jffs2_complete_reservation(&t.c);
		KT_EXPECT_EQ(f->highest_version, r.entry ? 8u : 7u);
		if (r.entry) {
			KT_EXPECT_EQ(version, 8u);
			jffs2_raw_dirent n;
			t.peek(44, &n, sizeof(n)); /* past the failed entry's padded length */
			KT_EXPECT_EQ(n.nodetype, JFFS2_NODETYPE_DIRENT);
			KT_EXPECT_EQ(n.version, 8u);
			KT_EXPECT_EQ(n.node_crc, jffs2_crc(&n, JFFS2_DIRENT_SIZE - 8));
			if (!IS_ERR(node))
				jffs2_free_full_dirent(static_cast<jffs2_full_dirent *>(node));
		} else {
			jffs2_raw_inode n = inode_at(t, 68);
			KT_EXPECT_EQ(n.version, 7u);
			KT_EXPECT_EQ(n.node_crc, jffs2_crc(&n, JFFS2_INODE_SIZE - 8));
		}
		KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
		KT_EXPECT_TRUE(t.accounting_ok());
	}
}

int writev_calls;
/* The second and third vectored writes fail having written nothing. */
int second_and_third_fail(mtd_info *m, const kvec *vecs, unsigned long count, u64 to, size_t *retlen)
{
	if (++writev_calls == 2 || writev_calls == 3) {
		*retlen = 0;
		return -EIO;
	}
	return jffs2t::failing_writes::writev(m, vecs, count, to, retlen);
}

/* A piece that fails on its retry too ends the write; the pieces before it stay written and counted. */
KTEST(jffs2_write, file_data_failing_twice_keeps_what_went_before)
{
	fs t;
	KT_ASSERT_TRUE(t.ok());
	t.c.compr_override = true;
	t.c.compr = JFFS2_COMPR_MODE_NONE;
	fill_data();
	info f(&t.c);
	jffs2_raw_inode ri;
	new_inode(t, f, &ri, S_IFREG | 0644);
	ri = jffs2t::data_template(f->inocache->ino);
	u32 written = 12345;
	{
		jffs2t::failing_writes pass(&t.flash.mtd, 0, 0);
		t.flash.mtd.writev = second_and_third_fail;
		writev_calls = 0;
		KT_EXPECT_EQ(jffs2_write_inode_range(&t.c, f, &ri, data, 4000, 5000, &written), -EIO);
		KT_EXPECT_EQ(writev_calls, 3);
	}
	KT_EXPECT_EQ(written, 96u);
	KT_EXPECT_EQ(t.c.dirty_size, 0u);
	memset(back, 0xee, sizeof(back));
	KT_EXPECT_EQ(jffs2_read_inode_range(&t.c, f, back, 4000, 96), 0);
	KT_EXPECT_MEMEQ(back, data, 96);
	KT_EXPECT_FALSE(mutex_is_locked(&t.c.alloc_sem));
	KT_EXPECT_TRUE(t.accounting_ok());
}

/* On buffered flash a collector's node is no inode's data in the buffer and queues no delayed flush. */
KTEST(jffs2_write, a_collector_write_names_no_inode_to_the_buffer)
{
	const int modes[] = { JFFS2_ALLOC_NORMAL, JFFS2_ALLOC_GC };
	for (int mode : modes) {
		printk("case mode %d\n", mode);
		jffs2t::boxed<jffs2t::fs> box(jffs2t::MiB, 0x20000u, 2048u, 64u);
		jffs2t::fs &n = *box;
		KT_ASSERT_TRUE(n.ok() && n.setup_nand());
		info f(&n.c);
		jffs2_raw_inode ri = {};
		KT_ASSERT_EQ(jffs2_do_new_inode(&n.c, f, S_IFREG | 0644, &ri), 0);
		ri.node_crc = jffs2_crc(&ri, sizeof(ri) - 8);
		u32 granted;
		KT_ASSERT_EQ(jffs2_reserve_space(&n.c, sizeof(ri), &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_INODE_RESERVE), 0);
		mutex_lock(&f->sem);
		jffs2_full_dnode *fn = jffs2_write_dnode(&n.c, f, &ri, nullptr, 0, mode);
		mutex_unlock(&f->sem);
		jffs2_complete_reservation(&n.c);
		KT_ASSERT_FALSE(IS_ERR(fn));
		f->metadata = fn;
		KT_EXPECT_EQ(n.c.wbuf_used, 68u);
		if (mode == JFFS2_ALLOC_GC) {
			KT_EXPECT_NULL(n.c.wbuf_inodes);
			KT_EXPECT_EQ(n.c.wbuf_flush_queued, 0);
		} else {
			KT_ASSERT_NOT_NULL(n.c.wbuf_inodes);
			KT_EXPECT_EQ(n.c.wbuf_inodes->ino, f->inocache->ino);
			KT_EXPECT_NULL(n.c.wbuf_inodes->next);
			KT_EXPECT_EQ(n.c.wbuf_flush_queued, 1);
		}
		/* The buffer out before the inode goes. */
		mutex_lock(&n.c.alloc_sem);
		KT_EXPECT_EQ(jffs2_flush_wbuf_pad(&n.c), 0);
		mutex_unlock(&n.c.alloc_sem);
	}
}
