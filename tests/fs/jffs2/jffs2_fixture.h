/*
 * A JFFS2 filesystem record over a RAM flash (tests/drivers/mtd/ram_mtd.h),
 * with every block erased and free and no node in memory, as the scan
 * leaves an empty partition; node builders that place valid nodes (CRCs
 * included) on the flash; and the accounting check a test runs after each
 * step: every block's five byte classes sum to sector_size, every class
 * total is the sum over the blocks (erasing and bad bytes belong to blocks
 * on those lists), and the seven totals sum to flash_size.
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/jffs2.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include <qarno/workqueue.h>
#include "fs/jffs2/nodelist.h"
#include "tests/drivers/mtd/ram_mtd.h"

namespace jffs2t {

constexpr u32 MiB = 1u << 20;

/* A fixture on the heap: the records are too big for a kernel stack of 8 KiB. */
template <typename T> struct boxed {
	T *p;
	template <typename... A>
	explicit boxed(A... a) : p(static_cast<T *>(kmalloc(sizeof(T), GFP_KERNEL)))
	{
		BUG_ON(!p);
		new (p) T(a...);
	}
	~boxed()
	{
		p->~T();
		kfree(p);
	}
	boxed(const boxed &) = delete;
	boxed &operator=(const boxed &) = delete;
	T &operator*() { return *p; }
};

struct fs {
	ramtd::dev flash;
	jffs2_fs_info c = {};
	/* No summary is collected: these records are about the flash, not summaries. */
	jffs2_summary_state summary = { JFFS2_SUM_DISABLED, 0, 0, nullptr, nullptr, nullptr };
	bool ok_ = false;

	/* NOR written directly unless writesize > 1 (a write buffer of that page, set up by the test). */
	fs(u32 size = MiB, u32 erasesize = 0x10000, u32 writesize = 1, u32 oobsize = 0)
		: flash(size, erasesize, "jffs2t", writesize, oobsize)
	{
		if (!jffs2_slab_caches_created() && jffs2_create_slab_caches())
			return;
		c.mtd = &flash.mtd;
		c.summary = &summary;
		c.sector_size = erasesize;
		c.flash_size = size;
		c.nr_blocks = size / erasesize;
		c.cleanmarker_size = oobsize ? 0 : JFFS2_HEADER_SIZE;
		c.highest_ino = 1;
		c.wbuf_offset = 0xffffffff;
		mutex_init(&c.alloc_sem);
		mutex_init(&c.erase_free_sem);
		init_waitqueue_head(&c.erase_wait);
		init_waitqueue_head(&c.inocache_wq);
		init_rwsem(&c.wbuf_sem);
		for (list_head *l : lists())
			INIT_LIST_HEAD(l);
		c.blocks = static_cast<jffs2_erase_block *>(vzalloc(c.nr_blocks * sizeof(jffs2_erase_block)));
		c.inocache_hash_size = jffs2_inocache_hash_size(size);
		c.inocache_hash = static_cast<jffs2_inode_cache **>(
			kmalloc(c.inocache_hash_size * sizeof(jffs2_inode_cache *), GFP_KERNEL | __GFP_ZERO));
		if (!flash.ok() || !c.blocks || !c.inocache_hash)
			return;
		for (u32 i = 0; i < c.nr_blocks; i++) {
			jffs2_erase_block *jeb = &c.blocks[i];
			INIT_LIST_HEAD(&jeb->list);
			jeb->offset = i * erasesize;
			jeb->free_size = erasesize;
			list_add_tail(&jeb->list, &c.free_list);
		}
		c.free_size = size;
		c.nr_free_blocks = c.nr_blocks;
		ok_ = true;
	}
	/*
	 * Over another device, such as the simulated NOR chip probed by
	 * tests/drivers/mtd/chips/cfi_fixture.h: the builders and peek go
	 * through it (with interrupts on, as its waits sleep).
	 */
	explicit fs(mtd_info *dev) : fs(u32(dev->size), dev->erasesize)
	{
		if (ok_)
			c.mtd = dev;
	}
	~fs()
	{
		/* A buffered write may have left the delayed flush queued. */
		if (c.wbuf)
			cancel_delayed_work_sync(&c.wbuf_flush_work);
		if (c.blocks)
			jffs2_free_raw_node_refs(&c);
		if (c.inocache_hash)
			jffs2_free_ino_caches(&c);
		kfree(c.inocache_hash);
		vfree(c.blocks);
		kfree(c.wbuf);
		kfree(c.oob_buffer);
	}
	fs(const fs &) = delete;
	fs &operator=(const fs &) = delete;

	bool ok() const { return ok_; }

	struct list_set {
		list_head *l[12];
		list_head **begin() { return l; }
		list_head **end() { return l + 12; }
	};
	list_set lists()
	{
		return { { &c.clean_list, &c.very_dirty_list, &c.dirty_list, &c.erasable_list,
			   &c.erasable_after_flush_list, &c.erasing_list, &c.erase_checking_list,
			   &c.erase_pending_list, &c.erase_complete_list, &c.free_list, &c.bad_list,
			   &c.bad_used_list } };
	}

	/* NAND (an OOB area given): every OOB byte usable, then the filesystem's set-up for NAND. */
	nand_oob_layout layout = {};
	bool setup_nand()
	{
		layout.oobavail = flash.mtd.oobsize;
		layout.oobfree[0] = { 0, flash.mtd.oobsize };
		flash.mtd.ecc_layout = &layout;
		return jffs2_nand_flash_setup(&c) == 0;
	}

	jffs2_erase_block *block(u32 i) { return &c.blocks[i]; }

	/* Takes a free block off its list and makes it the block being filled. */
	jffs2_erase_block *take_nextblock(u32 i)
	{
		jffs2_erase_block *jeb = block(i);
		list_del_init(&jeb->list);
		c.nr_free_blocks--;
		c.nextblock = jeb;
		return jeb;
	}

	/* Queues a block for erasure, as the accounting does once nothing in it is live. */
	void queue_erase(jffs2_erase_block *jeb)
	{
		if (on(&c.free_list, jeb))
			c.nr_free_blocks--;
		if (c.nextblock == jeb)
			c.nextblock = nullptr;
		list_del_init(&jeb->list);
		list_add_tail(&jeb->list, &c.erase_pending_list);
		c.nr_erasing_blocks++;
	}

	static bool on(list_head *list, jffs2_erase_block *jeb)
	{
		for (list_head *p = list->next; p != list; p = p->next)
			if (p == &jeb->list)
				return true;
		return false;
	}

	/* The check of the header comment; reports what differs. */
	bool accounting_ok()
	{
		u32 sums[5] = {}, erasing = 0, bad = 0;
		bool good = true;
		for (u32 i = 0; i < c.nr_blocks; i++) {
			jffs2_erase_block *jeb = block(i);
			u32 s = jeb->unchecked_size + jeb->used_size + jeb->dirty_size + jeb->wasted_size + jeb->free_size;
			if (on(&c.erasing_list, jeb) || on(&c.erase_pending_list, jeb) || on(&c.erase_complete_list, jeb) ||
			    on(&c.erase_checking_list, jeb)) {
				/* A pending block keeps its bytes until its erase starts. */
				if (on(&c.erase_pending_list, jeb) && s == c.sector_size) {
					sums[0] += jeb->unchecked_size, sums[1] += jeb->used_size, sums[2] += jeb->dirty_size;
					sums[3] += jeb->wasted_size, sums[4] += jeb->free_size;
				} else {
					erasing += c.sector_size;
				}
				continue;
			}
			if (on(&c.bad_list, jeb) && s == 0) {
				bad += c.sector_size;
				continue;
			}
			if (s != c.sector_size) {
				pr_err("jffs2t: block at 0x%x: classes sum to 0x%x, not 0x%x\n", jeb->offset, s, c.sector_size);
				good = false;
			}
			sums[0] += jeb->unchecked_size, sums[1] += jeb->used_size, sums[2] += jeb->dirty_size;
			sums[3] += jeb->wasted_size, sums[4] += jeb->free_size;
		}
		const u32 totals[] = { c.unchecked_size, c.used_size, c.dirty_size, c.wasted_size, c.free_size };
		const char *names[] = { "unchecked", "used", "dirty", "wasted", "free" };
		for (int k = 0; k < 5; k++)
			if (totals[k] != sums[k]) {
				pr_err("jffs2t: %s_size 0x%x, blocks hold 0x%x\n", names[k], totals[k], sums[k]);
				good = false;
			}
		if (c.erasing_size != erasing || c.bad_size != bad) {
			pr_err("jffs2t: erasing_size 0x%x bad_size 0x%x, blocks hold 0x%x and 0x%x\n", c.erasing_size, c.bad_size,
				erasing, bad);
			good = false;
		}
		return good && jffs2_check_accounting(&c, nullptr) == 0;
	}

	/* ---- Node builders: valid nodes with their CRCs, placed on the flash as if written ---- */

	static jffs2_raw_inode inode_header(u32 ino, u32 version, u32 offset, u32 dsize, u32 csize, u8 compr,
					    u32 file_size, const void *data)
	{
		jffs2_raw_inode ri = {};
		ri.magic = JFFS2_MAGIC;
		ri.nodetype = JFFS2_NODETYPE_INODE;
		ri.totlen = JFFS2_INODE_SIZE + csize;
		ri.ino = ino;
		ri.version = version;
		ri.mode = 0100644;
		ri.file_size = file_size;
		ri.offset = offset;
		ri.csize = csize;
		ri.dsize = dsize;
		ri.compr = compr;
		ri.data_crc = data && csize ? jffs2_crc(data, csize) : 0;
		seal(ri);
		return ri;
	}

	/* A stored (uncompressed) inode node of len data bytes at ofs; returns its padded length. */
	u32 put_inode(u32 ofs, u32 ino, u32 version, u32 file_offset, const void *data, u32 len)
	{
		jffs2_raw_inode ri = inode_header(ino, version, file_offset, len, len, JFFS2_COMPR_NONE,
						  file_offset + len, data);
		place(ofs, &ri, sizeof(ri));
		place(ofs + sizeof(ri), data, len);
		return jffs2_pad(ri.totlen);
	}

	static jffs2_raw_dirent dirent_header(u32 parent, u32 version, u32 ino, const char *name, u8 type,
					      u32 dir_time = 0)
	{
		jffs2_raw_dirent rd = {};
		rd.magic = JFFS2_MAGIC;
		rd.nodetype = JFFS2_NODETYPE_DIRENT;
		rd.nsize = u8(strlen(name));
		rd.totlen = JFFS2_DIRENT_SIZE + rd.nsize;
		rd.parent_ino = parent;
		rd.version = version;
		rd.ino = ino;
		rd.dir_time = dir_time;
		rd.type = type;
		rd.name_crc = jffs2_crc(name, rd.nsize);
		seal(rd);
		return rd;
	}

	/* The header and node CRCs again, after a test changed fields. */
	static void seal(jffs2_raw_inode &ri)
	{
		ri.hdr_crc = jffs2_hdr_crc(reinterpret_cast<jffs2_node_header *>(&ri));
		ri.node_crc = jffs2_crc(&ri, JFFS2_INODE_SIZE - 8);
	}
	static void seal(jffs2_raw_dirent &rd)
	{
		rd.hdr_crc = jffs2_hdr_crc(reinterpret_cast<jffs2_node_header *>(&rd));
		rd.node_crc = jffs2_crc(&rd, JFFS2_DIRENT_SIZE - 8);
	}

	/*
	 * A summary node of len bytes, ending a block of block bytes, in node:
	 * count entries of elen bytes, the clean-marker size, filler, the end
	 * marker and every CRC.
	 */
	static void make_summary(u8 *node, u32 len, u32 block, u32 count, u32 cleanmarker, const void *entries,
				 u32 elen)
	{
		memset(node, 0xff, len);
		auto *n = reinterpret_cast<jffs2_summary_node *>(node);
		jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_SUMMARY, len);
		memcpy(n, &h, sizeof(h));
		n->entry_count = count;
		n->cleanmarker_size = cleanmarker;
		n->padded_size = 0;
		memcpy(n->entries, entries, elen);
		jffs2_sum_marker m = { block - len, JFFS2_SUM_MAGIC };
		memcpy(node + len - JFFS2_SUM_MARKER_SIZE, &m, sizeof(m));
		n->entries_crc = jffs2_crc(node + JFFS2_SUMMARY_NODE_SIZE, len - JFFS2_SUMMARY_NODE_SIZE);
		n->node_crc = jffs2_crc(n, JFFS2_SUMMARY_NODE_SIZE - 8);
	}

	u32 put_dirent(u32 ofs, u32 parent, u32 version, u32 ino, const char *name, u8 type)
	{
		jffs2_raw_dirent rd = dirent_header(parent, version, ino, name, type);
		place(ofs, &rd, sizeof(rd));
		place(ofs + sizeof(rd), name, rd.nsize);
		return jffs2_pad(rd.totlen);
	}

	u32 put_cleanmarker(u32 ofs)
	{
		jffs2_node_header h = jffs2_make_header(JFFS2_NODETYPE_CLEANMARKER, c.cleanmarker_size);
		place(ofs, &h, sizeof(h));
		return c.cleanmarker_size;
	}

	bool external() const { return c.mtd != &flash.mtd; }

	/* Bytes programmed at ofs as a write would leave them. */
	void place(u32 ofs, const void *src, size_t len)
	{
		if (!external()) {
			flash.put(ofs, src, len);
			return;
		}
		size_t done;
		unsigned long flags = local_irq_save();
		local_irq_enable();
		mtd_write(c.mtd, ofs, len, &done, static_cast<const u8 *>(src));
		local_irq_restore(flags);
	}

	/* The flash bytes at ofs. */
	void peek(u32 ofs, void *buf, size_t len)
	{
		if (external()) {
			size_t done;
			mtd_read(c.mtd, ofs, len, &done, static_cast<u8 *>(buf));
			return;
		}
		for (size_t i = 0; i < len; i++)
			static_cast<u8 *>(buf)[i] = flash.byte(ofs + i);
	}

	/* ---- In-memory records ---- */

	/* A node reference of len bytes at the block's first free byte, in state, for ic (or none). */
	jffs2_raw_node_ref *link(jffs2_erase_block *jeb, u32 len, u32 state, jffs2_inode_cache *ic = nullptr)
	{
		if (jffs2_prealloc_raw_node_refs(&c, jeb, 1))
			return nullptr;
		return jffs2_link_node_ref(&c, jeb, jffs2_first_free(&c, jeb) | state, len, ic);
	}

	jffs2_inode_cache *new_ino_cache(u32 ino, u32 nlink = 1)
	{
		jffs2_inode_cache *ic = jffs2_alloc_inode_cache();
		if (!ic)
			return nullptr;
		memset(ic, 0, sizeof(*ic));
		ic->ino = ino;
		ic->nodes = jffs2_ic_as_ref(ic);
		ic->parent_or_nlink = nlink;
		jffs2_add_ino_cache(&c, ic);
		return ic;
	}

	/* A data node of the file covering [offset, offset + size), with its reference in block jeb. */
	jffs2_full_dnode *dnode(jffs2_erase_block *jeb, jffs2_inode_cache *ic, u32 offset, u32 size,
				u32 state = JFFS2_REF_PRISTINE)
	{
		jffs2_full_dnode *fn = jffs2_alloc_full_dnode();
		if (!fn)
			return nullptr;
		fn->ref = link(jeb, jffs2_pad(JFFS2_INODE_SIZE + size), state, ic);
		fn->offset = offset;
		fn->size = size;
		fn->frag_count = 0;
		return fn;
	}
};

} // namespace jffs2t
