/*
 * A ubinize image of ubifs_images.h read from its host file onto a RAM
 * flash, attached by UBI, its UBIFS volume opened read-only and a mount
 * record set up from it as the mount does up to the index and the LEB
 * properties tree: superblock, master node, root index branch, LPT read
 * on demand (hosted only: the images stay in host files).
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/mtd/ubi.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "sim/host.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/fs/ubifs/lpt_fixture.h"
#include "tests/fs/ubifs/self_checks.h"
#include "tests/fs/ubifs/ubifs_images.h"

namespace ubifst {

struct ubi_image_mount {
	self_checks checks;
	ramtd::dev d;
	bool registered = false;
	int ubi_num = -1;
	ubi_volume_desc *desc = nullptr;
	ubi_device_info di = {};
	ubifs_fs_info c = {};
	int err = -ENODEV; /* of the set-up: 0 when every step worked */

	explicit ubi_image_mount(const ubifs_ubi_image &img) : d(img.device_size, img.peb_size, "ubifsimg")
	{
		if (!d.ok() || !load(img.path))
			return;
		registered = add_mtd_device(&d.mtd) == 0;
		if (!registered)
			return;
		ubi_num = ubiimg::attach(&d.mtd);
		if (ubi_num < 0)
			return;
		desc = ubi_open_volume(ubi_num, 0, UBI_READONLY);
		if (IS_ERR(desc)) {
			err = int(PTR_ERR(desc));
			desc = nullptr;
			return;
		}
		err = mount_to_index();
	}
	~ubi_image_mount()
	{
		ubifs_tnc_close(&c);
		if (c.lpt_root)
			ubifs_lpt_free(&c, 0);
		vfree(c.leb_scan_buf);
		kfree(c.mst_node);
		kfree(c.rcvrd_mst_copy);
		if (desc)
			ubi_close_volume(desc);
		if (ubi_num >= 0 && ubi_devices[ubi_num])
			ubiimg::detach(ubi_num, 1);
	}
	ubi_image_mount(const ubi_image_mount &) = delete;
	bool ok() const { return err == 0; }

	/* The host file's bytes where they are not erased. */
	bool load(const char *path)
	{
		constexpr size_t PIECE = 256;
		long fd = host::open(path, 0);
		u8 *buf = static_cast<u8 *>(vmalloc(65536));
		bool done = fd >= 0 && buf;
		for (u64 at = 0; done;) {
			long n = host::pread(int(fd), buf, 65536, at);
			if (n <= 0)
				break;
			for (size_t k = 0; k < size_t(n); k += PIECE) {
				size_t len = min(PIECE, size_t(n) - k);
				bool erased = true;
				for (size_t i = k; erased && i < k + len; i++)
					erased = buf[i] == 0xff;
				if (!erased)
					d.put(at + k, buf + k, len);
			}
			at += u64(n);
		}
		vfree(buf);
		if (fd >= 0)
			host::close(int(fd));
		return done;
	}

	int mount_to_index()
	{
		c.ubi = desc;
		ubi_get_volume_info(desc, &c.vi);
		ubi_get_device_info(ubi_num, &di);
		c.ro_mount = 1;
		c.leb_cnt = c.vi.size;
		c.leb_size = c.vi.usable_leb_size;
		c.min_io_size = max(di.min_io_size, 8);
		c.max_write_size = max(di.max_write_size, c.min_io_size);
		c.mst_node_alsz = ubifs_align(UBIFS_MST_NODE_SZ, c.min_io_size);
		lpt_prepare(&c);
		c.leb_scan_buf = vmalloc((unsigned long)c.leb_size);
		if (!c.leb_scan_buf)
			return -ENOMEM;
		ubifs_init_node_ranges(&c, 0, 0);
		int ret = ubifs_read_superblock(&c);
		if (ret)
			return ret;
		ubifs_init_node_ranges(&c, c.fanout, c.key_len);
		c.max_idx_node_sz = UBIFS_IDX_NODE_SZ + c.fanout * (UBIFS_BRANCH_SZ + c.key_len);
		/* No journal heads: nothing is written, so every read goes to the volume. */
		c.jhead_cnt = 0;
		mutex_init(&c.tnc_mutex);
		c.old_index_tree = RB_ROOT;
		ret = ubifs_calc_lpt_geom(&c);
		if (!ret)
			ret = ubifs_read_master(&c);
		return ret ? ret : ubifs_lpt_init(&c, 1, 0);
	}
};

/*
 * Loads every znode under zbr (the root branch: parent null) and gives each
 * leaf branch to leaf in key order; the first error of either ends the walk.
 */
template <typename F> int walk_index(ubifs_fs_info *c, ubifs_zbranch *zbr, ubifs_znode *parent, int iip, F &leaf)
{
	ubifs_znode *z = zbr->child ? zbr->child : ubifs_load_znode(c, zbr, parent, iip);
	if (IS_ERR(z))
		return int(PTR_ERR(z));
	for (int i = 0; i < z->child_cnt; i++) {
		int err = z->level ? walk_index(c, &z->zbranch[i], z, i, leaf) : leaf(&z->zbranch[i]);
		if (err)
			return err;
	}
	return 0;
}

} // namespace ubifst
