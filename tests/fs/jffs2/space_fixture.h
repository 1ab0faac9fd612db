/*
 * The shared filesystem record (jffs2_fixture.h) set up for the
 * reservation and collection code: 64 KiB blocks, a summary collected as a
 * mount collects it, a clean marker in every free block only when asked, trigger levels small enough to leave the
 * tests room, one inode cache that owns the nodes the tests write, and
 * nodes written through a whole reservation.
 */
#pragma once

#include "fs/jffs2/nodelist.h"
#include "tests/fs/jffs2/jffs2_fixture.h"

namespace spacet {

constexpr u32 SECTOR = 0x10000;

inline bool on(jffs2_erase_block *jeb, list_head *head) { return jffs2t::fs::on(head, jeb); }

struct space : jffs2t::fs {
	jffs2_inode_cache ic = {};

	explicit space(u32 nblocks, u32 cleanmarker = 0) : jffs2t::fs(nblocks * SECTOR, SECTOR)
	{
		c.cleanmarker_size = cleanmarker;
		c.write_reserve_blocks = 2;
		c.delete_reserve_blocks = 1;
		c.gc_trigger_blocks = 3;
		c.min_dirty_for_gc = SECTOR;
		c.checked_ino = 1;
		ic.nodes = jffs2_ic_as_ref(&ic);
		ic.ino = 2;
		ic.state = JFFS2_INO_PRESENT;
		ic.parent_or_nlink = 1;
		if (!jffs2t::fs::ok() || jffs2_sum_init(&c) || !cleanmarker)
			return;
		for (u32 i = 0; i < nblocks; i++)
			link(block(i), cleanmarker, JFFS2_REF_NORMAL);
	}

	~space() { jffs2_sum_exit(&c); }
	space(const space &) = delete;
	space &operator=(const space &) = delete;

	bool ok() const { return jffs2t::fs::ok() && c.summary; }

	/* 0 when the byte classes add up (reported otherwise). */
	int check() { return accounting_ok() ? 0 : -EINVAL; }

	/* One node of len bytes at nextblock's first free byte through a whole reservation; its reference. */
	jffs2_raw_node_ref *write_node(u32 len, u32 state = JFFS2_REF_NORMAL, jffs2_inode_cache *owner = nullptr,
				       int prio = JFFS2_ALLOC_NORMAL)
	{
		u32 granted = 0;
		if (jffs2_reserve_space(&c, len, &granted, prio, JFFS2_SUM_NONE))
			return nullptr;
		jffs2_raw_node_ref *ref = jffs2_add_physical_node_ref(&c, jffs2_first_free(&c, c.nextblock) | state,
								      jffs2_pad(len), owner ? owner : &ic);
		jffs2_complete_reservation(&c);
		return IS_ERR(ref) ? nullptr : ref;
	}

	/* A block filled by one live node of no inode, filed on head. */
	jffs2_erase_block *full_block(list_head *head)
	{
		u32 granted = 0;
		if (jffs2_reserve_space(&c, SECTOR, &granted, JFFS2_ALLOC_NORMAL, JFFS2_SUM_NONE))
			return nullptr;
		jffs2_erase_block *jeb = c.nextblock;
		jffs2_add_physical_node_ref(&c, jeb->offset | JFFS2_REF_NORMAL, SECTOR, nullptr);
		jffs2_complete_reservation(&c);
		list_move_tail(&jeb->list, head);
		return jeb;
	}
};

} // namespace spacet
