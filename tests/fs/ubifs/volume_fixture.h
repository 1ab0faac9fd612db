/*
 * A UBI volume on the attached RAM flash with a UBIFS mount record over it
 * and one journal head, for the LEB access, write-buffer and scan suites.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/mtd/ubi.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "fs/ubifs/ubifs.h"
#include "tests/drivers/mtd/ubi/vol_fixture.h"
#include "tests/fs/ubifs/self_checks.h"

namespace ubifst {

/* lebs LEBs of ubivt::LEB bytes; the record's I/O sizes and LEB size as given. */
struct volume {
	self_checks checks;
	ubivt::attached flash;
	ubi_volume_desc *desc = nullptr;
	ubifs_fs_info c = {};
	ubifs_jhead head = {};

	explicit volume(int min_io = 8, int max_write = 256, int leb_size = ubivt::LEB, int mode = UBI_READWRITE, int lebs = 16)
	{
		if (!flash.ok() || flash.mkvol("ubifs", (long long)lebs * ubivt::LEB, UBI_DYNAMIC_VOLUME, 0) != 0)
			return;
		desc = ubi_open_volume(flash.num, 0, mode);
		if (IS_ERR(desc)) {
			desc = nullptr;
			return;
		}
		c.ubi = desc;
		c.leb_size = leb_size;
		c.leb_cnt = lebs;
		c.min_io_size = min_io;
		c.max_write_size = max_write;
		c.max_write_shift = __builtin_ctz(unsigned(max_write));
		c.jheads = &head;
		c.jhead_cnt = 1;
		INIT_LIST_HEAD(&head.buds_list);
		ubifs_init_node_ranges(&c, 8, UBIFS_SK_LEN);
		if (ubifs_wbuf_init(&c, &head.wbuf))
			c.ubi = nullptr;
	}
	~volume()
	{
		if (head.wbuf.buf) {
			hrtimer_cancel(&head.wbuf.timer);
			kfree(head.wbuf.buf);
			kfree(head.wbuf.inodes);
		}
		if (desc)
			ubi_close_volume(desc);
	}
	bool ok() const { return c.ubi; }
	ubifs_wbuf *wbuf() { return &head.wbuf; }
	/* The LEB's bytes as UBI returns them. */
	const u8 *leb(int lnum)
	{
		static u8 bytes[ubivt::LEB];
		memset(bytes, 0, sizeof(bytes));
		ubi_leb_read(desc, lnum, reinterpret_cast<char *>(bytes), 0, ubivt::LEB, 0);
		return bytes;
	}
	int write(const void *buf, int len)
	{
		mutex_lock(&head.wbuf.io_mutex);
		int err = ubifs_wbuf_write_nolock(&head.wbuf, buf, len);
		mutex_unlock(&head.wbuf.io_mutex);
		return err;
	}
	int sync()
	{
		mutex_lock(&head.wbuf.io_mutex);
		int err = ubifs_wbuf_sync_nolock(&head.wbuf);
		mutex_unlock(&head.wbuf.io_mutex);
		return err;
	}
};

} // namespace ubifst
