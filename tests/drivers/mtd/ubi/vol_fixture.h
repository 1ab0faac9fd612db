/*
 * An attached UBI device on a RAM flash, and the nodes of its device and
 * volumes as a program opens them: for the volume management, update and
 * character-device suites. The flash starts erased, so attaching formats
 * it; a flash can be copied and attached again, as after a power cut.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/kdev_t.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include "drivers/mtd/ubi/ubi.h"
#include "fs/sysfs/sysfs.h"
#include "tests/drivers/char/chardev_fixture.h"
#include "tests/drivers/mtd/ram_mtd.h"

namespace ubivt {

constexpr u32 PEB = 16384;
constexpr int PEBS = 64;
constexpr int LEB = PEB - 128; /* NOR: both headers in the first 128 bytes */

/* An open node; the file's calls as the system calls make them. */
struct node {
	file *f;
	explicit node(file *f) : f(f) {}
	~node()
	{
		if (ok())
			chardevt::close(f);
	}
	node(const node &) = delete;
	bool ok() const { return !IS_ERR(f); }
	long err() const { return ok() ? 0 : PTR_ERR(f); }
	long ioctl(unsigned cmd, const void *arg) { return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg); }
	long read(void *buf, size_t n) { return vfs_read(f, static_cast<char *>(buf), n, &f->f_pos); }
	long write(const void *buf, size_t n) { return vfs_write(f, static_cast<const char *>(buf), n, &f->f_pos); }
	long seek(loff_t off, int whence) { return long(f->f_op->llseek(f, off, whence)); }
	/* The volume update command, then the data in pieces of at most piece bytes: the last write's result. */
	long update(const void *data, long long bytes, size_t piece)
	{
		long r = ioctl(UBI_CMD_VOLUME_UPDATE, &bytes);
		for (long long done = 0; !r && done < bytes; done += piece) {
			size_t n = size_t(min((long long)piece, bytes - done));
			r = write(static_cast<const u8 *>(data) + done, n);
			if (r == long(n))
				r = 0;
		}
		return r;
	}
};

/* A registered RAM flash, PEBS erase blocks of PEB bytes. */
struct flash : ramtd::dev {
	bool added;
	flash() : ramtd::dev(u64(PEB) * PEBS, PEB, "ubiflash"), added(ok() && add_mtd_device(&mtd) == 0) {}
	/* This flash's bytes as another one holds them. */
	void copy_from(const flash &o)
	{
		for (u64 i = 0; i < mtd.size; i++) {
			u8 c = o.byte(i);
			if (c != byte(i))
				put(i, &c, 1);
		}
	}
	/* Big-endian 32-bit word of PEB pnum at offs. */
	u32 be32(int pnum, int offs) const
	{
		u64 at = u64(pnum) * PEB + u64(offs);
		return u32(byte(at)) << 24 | u32(byte(at + 1)) << 16 | u32(byte(at + 2)) << 8 | byte(at + 3);
	}
	/* PEBs whose VID header names this LEB of the volume. */
	int holders(int vol_id, int lnum) const
	{
		int n = 0;
		for (int p = 0; p < PEBS; p++)
			if (be32(p, 64) == UBI_VID_HDR_MAGIC && int(be32(p, 64 + 8)) == vol_id && int(be32(p, 64 + 12)) == lnum)
				n++;
		return n;
	}
};

/* The flash, attached; nodes under a tree of their own. */
struct attached : flash {
	chardevt::nodes t;
	int num = -1;
	ubi_device *ubi = nullptr;
	explicit attached(bool now = true)
	{
		if (now)
			attach();
	}
	~attached() { detach(); }
	/* 0 or the attach error. */
	int attach()
	{
		mtd_info *m = get_mtd_device(nullptr, mtd.index);
		if (IS_ERR(m))
			return int(PTR_ERR(m));
		mutex_lock(&ubi_devices_mutex);
		num = ubi_attach_mtd_dev(m, UBI_DEV_NUM_AUTO, 0, 0);
		mutex_unlock(&ubi_devices_mutex);
		if (num < 0) {
			put_mtd_device(m);
			return num;
		}
		ubi = ubi_get_device(num);
		ubi_put_device(ubi);
		return 0;
	}
	void detach()
	{
		if (num < 0)
			return;
		mutex_lock(&ubi_devices_mutex);
		ubi_detach_mtd_dev(num, 1);
		mutex_unlock(&ubi_devices_mutex);
		num = -1;
		ubi = nullptr;
	}
	bool ok() const { return added && ubi; }
	unsigned major() const { return MAJOR(ubi->cdev.dev); }
	file *dev_node() { return t.open(major(), 0, O_RDONLY); }
	file *vol_node(int vol_id, unsigned flags = O_RDWR) { return t.open(major(), unsigned(vol_id) + 1, flags); }
	ubi_volume *vol(int vol_id) const { return ubi->volumes[vol_id]; }
	/* The creation command on the device node: the volume's ID, or the error. */
	long mkvol(const char *name, long long bytes, int type = UBI_DYNAMIC_VOLUME, int vol_id = UBI_VOL_NUM_AUTO)
	{
		ubi_mkvol_req req = {};
		req.vol_id = vol_id;
		req.alignment = 1;
		req.bytes = bytes;
		req.vol_type = s8(type);
		req.name_len = s16(strlen(name));
		strlcpy(req.name, name, sizeof(req.name));
		node d(dev_node());
		long r = d.ioctl(UBI_CMD_CREATE_VOLUME, &req);
		return r ? r : req.vol_id;
	}
	long device_ioctl(unsigned cmd, const void *arg)
	{
		node d(dev_node());
		return d.ioctl(cmd, arg);
	}
	/*
	 * A volume attribute's text as its file gives it, "" when there is
	 * none (sysfs's own dentries would outlive the tree's count).
	 */
	const char *attr(int vol_id, const char *name)
	{
		static char buf[PAGE_SIZE];
		buf[0] = '\0';
		ubi_volume *v = vol(vol_id);
		sysfs_dirent *sd = v ? sysfs_get_dirent(v->dev.kobj.sd, nullptr, name) : nullptr;
		if (!sd)
			return buf;
		device_attribute *da = container_of(sd->s_attr.attr, device_attribute, attr);
		ssize_t n = da->show(&v->dev, da, buf);
		buf[n > 0 ? n : 0] = '\0';
		sysfs_put(sd);
		return buf;
	}
};

} // namespace ubivt
