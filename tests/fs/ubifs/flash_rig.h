/*
 * UBIFS on UBI on a simulated chip, as on the box: the board's NOR chip
 * model (4 MiB of 128 KiB blocks, probed through a map) or the large-page
 * NAND model (a 4 MiB partition of it, through the NAND layer), loaded
 * with a host-made UBI image the way a flash writer does it (only what is
 * not erased is programmed), attached, mounted at MNT through mount(2).
 * The chip's writes and erases are counted, and one of them can take the
 * power with it; a reboot brings the power back and probes the chip anew,
 * its cells kept. Hosted only: it drives the chip models.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/irqflags.h>
#include <qarno/mount.h>
#include <qarno/mtd/map.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/partitions.h>
#include <qarno/mtd/ubi.h>
#include <qarno/namei.h>
#include <qarno/path.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/vmalloc.h>
#include "fs/ubifs/ubifs.h"
#include "sim/cfi_flash.h"
#include "sim/host.h"
#include "sim/nand_flash.h"
#include "tests/drivers/mtd/chips/cfi_fixture.h"
#include "tests/drivers/mtd/nand/nand_sim_ctrl.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/fs/ubifs/self_checks.h"

namespace ubifsw {

constexpr const char *MNT = "/uw";
constexpr u32 FLASH = 0x400000, PEB = 0x20000, NAND_PAGE = 2048;

/* Closes fd and runs its release now, so that nothing holds the mount afterwards. */
inline void close_fd(long fd)
{
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

/* ---- The chip's operations, counted so that one of them loses the power ---- */

struct counter {
	int (*read)(mtd_info *, u64, size_t, size_t *, u8 *) = nullptr;
	int (*write)(mtd_info *, u64, size_t, size_t *, const u8 *) = nullptr;
	int (*erase)(mtd_info *, erase_info *) = nullptr;
	unsigned ops = 0, cut_at = ~0u, cut_polls = 0;
	bool nand = false;
};
inline counter ctr;

inline bool power_off() { return ctr.nand ? sim::nand_flash_off() : sim::cfi_flash_off(); }
inline void count_op()
{
	if (++ctr.ops != ctr.cut_at)
		return;
	if (ctr.nand)
		sim::nand_flash_power_cut(ctr.cut_polls);
	else
		sim::cfi_flash_power_cut(ctr.cut_polls);
}
/* Once the power is gone nothing reaches the chip: the calls fail at once instead of waiting for it. */
inline int counted_write(mtd_info *m, u64 to, size_t len, size_t *retlen, const u8 *buf)
{
	count_op();
	return power_off() ? (*retlen = 0, -EIO) : ctr.write(m, to, len, retlen, buf);
}
inline int counted_erase(mtd_info *m, erase_info *e)
{
	count_op();
	return power_off() ? -EIO : ctr.erase(m, e);
}
inline int guarded_read(mtd_info *m, u64 from, size_t len, size_t *retlen, u8 *buf)
{
	return power_off() ? (*retlen = 0, -EIO) : ctr.read(m, from, len, retlen, buf);
}

inline sim::cfi_flash_config nor_chip()
{
	sim::cfi_flash_config c = sim::cfi_flash_board;
	c.chip_size = FLASH;
	c.region_info[0] = (PEB / 256) << 16 | (FLASH / PEB - 1);
	return c;
}

/* ---- The chip, its device, UBI and the mount ---- */

struct rig {
	ubifst::self_checks checks;
	bool nand;
	map_info map = {};
	mtd_info *nor = nullptr;	   /* the probed NOR device */
	nandt::device *nd = nullptr;	   /* the NAND device, whose partition UBI gets */
	mtd_info *mtd = nullptr;	   /* what UBI attaches */
	bool registered = false, mounted = false;
	int ubi_num = -1;
	char name[16] = {};

	explicit rig(bool on_nand) : nand(on_nand)
	{
		ctr.nand = nand;
		ctr.cut_at = ~0u;
		if (nand) {
			sim::nand_flash_setup(sim::nand_flash_large_page(), 1);
		} else {
			const sim::cfi_flash_config cfg = nor_chip();
			sim::cfi_flash_setup(&cfg);
		}
		map.name = "ubifs-nor";
		map.size = FLASH;
		map.bankwidth = 2;
		map.virt = reinterpret_cast<void *>(KSEG1ADDR(sim::CFI_FLASH_BASE));
		sys_mkdir(MNT, 0755);
		probe();
	}
	~rig()
	{
		unmount();
		detach();
		unprobe();
		sys_rmdir(MNT);
	}
	rig(const rig &) = delete;
	bool ok() const { return mtd; }

	/* The device as the probe makes it, its writes and erases counted, registered. */
	void probe()
	{
		mtd_info *master;
		if (nand) {
			nandt::keep_flash = true;
			nd = static_cast<nandt::device *>(kmalloc(sizeof(nandt::device), GFP_KERNEL));
			new (nd) nandt::device();
			master = nd->scan_result ? nullptr : &nd->mtd;
		} else {
			nor = do_map_probe("cfi_probe", &map);
			master = nor;
			/* The model's window answers bus cycles only: no direct reads of it. */
			if (nor) {
				nor->point = nullptr;
				nor->unpoint = nullptr;
			}
		}
		/* UBI takes a partition, as on the box: the whole chip, one erase size. */
		static const mtd_partition part[] = { { "ubifs-flash", FLASH, 0, 0, nullptr } };
		if (!master || add_mtd_partitions(master, part, 1))
			return;
		registered = true;
		mtd = get_mtd_device_nm("ubifs-flash");
		if (IS_ERR(mtd)) {
			mtd = nullptr;
			return;
		}
		put_mtd_device(mtd);
		ctr.read = mtd->read;
		ctr.write = mtd->write;
		ctr.erase = mtd->erase;
		mtd->read = guarded_read;
		mtd->write = counted_write;
		mtd->erase = counted_erase;
		/* Every write goes through the counted one; a dead chip never answers a sync: none is asked for. */
		mtd->writev = nullptr;
		mtd->sync = nullptr;
	}
	void unprobe()
	{
		mtd_info *master = nand ? (nd ? &nd->mtd : nullptr) : nor;
		if (master && registered)
			del_mtd_partitions(master);
		if (nd) {
			nd->~device();
			kfree(nd);
			nd = nullptr;
		}
		if (nor)
			map_destroy(nor);
		nor = nullptr;
		registered = false;
		mtd = nullptr;
	}

	/* A host-made UBI image programmed as a flash writer does: whole pages (NAND) or pieces, skipping erased ones. */
	bool load(const char *path)
	{
		const size_t piece = nand ? NAND_PAGE : 256;
		long fd = host::open(path, 0);
		u8 *buf = static_cast<u8 *>(vmalloc(PEB));
		bool done = fd >= 0 && buf;
		for (u64 at = 0; done;) {
			memset(buf, 0xff, PEB);
			long n = host::pread(int(fd), buf, PEB, at);
			if (n <= 0)
				break;
			for (size_t k = 0; done && k < size_t(n); k += piece) {
				bool erased = true;
				for (size_t i = k; erased && i < k + piece; i++)
					erased = buf[i] == 0xff;
				size_t ret;
				if (!erased)
					done = mtd_write(mtd, at + k, piece, &ret, buf + k) == 0 && ret == piece;
			}
			at += u64(n);
		}
		vfree(buf);
		if (fd >= 0)
			host::close(int(fd));
		return done;
	}

	int attach()
	{
		int n = ubiimg::attach(mtd, UBI_DEV_NUM_AUTO, 0, nand ? 1 : 0);
		if (n >= 0) {
			ubi_num = n;
			snprintf(name, sizeof(name), "ubi%d_0", n);
		}
		return n;
	}
	int detach()
	{
		if (ubi_num < 0)
			return 0;
		int ret = ubiimg::detach(ubi_num, 1);
		ubi_num = -1;
		return ret;
	}
	long mount(unsigned long flags = 0)
	{
		static char page[8];
		long ret = do_mount(name, MNT, "ubifs", flags, page);
		mounted = ret == 0;
		return ret;
	}
	long unmount()
	{
		if (!mounted)
			return 0;
		mounted = false;
		return sys_umount(MNT, 0);
	}
	/* Everything in memory goes; the power comes back and the chip is probed anew, its cells kept. */
	bool reboot()
	{
		unmount();
		detach();
		/*
		 * The old device goes after the power is back: its driver resets the
		 * chip, and first waits for the status of the operation it saw cut,
		 * which the chip, reading its array now, gives when asked for it.
		 */
		if (nand) {
			sim::nand_flash_power_on();
		} else {
			sim::cfi_flash_power_on();
			__raw_writew(0x70, reinterpret_cast<unsigned long>(map.virt));
		}
		unprobe();
		probe();
		return registered;
	}
	ubifs_fs_info *info()
	{
		path p;
		if (kern_path(MNT, WALK_FOLLOW, &p))
			return nullptr;
		auto *c = static_cast<ubifs_fs_info *>(p.dentry->d_sb->s_fs_info);
		path_put(&p);
		return c;
	}
	/* The whole-filesystem, index and LEB-property checks, as a debugging mount runs them. */
	int self_check()
	{
		ubifs_fs_info *c = info();
		if (!c)
			return -ENOENT;
		mutex_lock(&c->tnc_mutex);
		int err = dbg_check_tnc(c, 0);
		mutex_unlock(&c->tnc_mutex);
		if (!err)
			err = dbg_check_filesystem(c);
		if (!err)
			err = dbg_check_lprops(c);
		return err;
	}
};

/* A path under the mount. */
inline const char *at(const char *rel, int slot = 0)
{
	static char bufs[2][256];
	snprintf(bufs[slot], sizeof(bufs[slot]), "%s%s%s", MNT, *rel ? "/" : "", rel);
	return bufs[slot];
}

} // namespace ubifsw
