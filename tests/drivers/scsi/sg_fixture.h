/*
 * Generic devices over the SCSI host model: a unit of the model, which
 * the generic driver took when it became visible, with a node /sgN for it,
 * and the files opened on it. Hosted only.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/kdev_t.h>
#include <qarno/namei.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include <qarno/scsi/scsi_device.h>
#include "drivers/scsi/sg_priv.h"
#include "tests/drivers/scsi/sim_scsi.h"

namespace sgt {

struct unit {
	simscsi::rig &r;
	scsi_device *sdev;
	int err;
	int index = -1;
	bool attached = false;
	unit(simscsi::rig &rig, unsigned id = 0) : r(rig), sdev(rig.sdev(id))
	{
		auto *sdp = static_cast<Sg_device *>(dev_get_drvdata(&sdev->sdev_dev));
		err = sdp ? 0 : -ENODEV;
		if (err)
			return;
		attached = true;
		index = int(sdp->index);
		char path[16];
		snprintf(path, sizeof(path), "/sg%d", index);
		sys_unlink(path);
		err = sys_mknod(path, S_IFCHR | 0600, new_encode_dev(MKDEV(SG_MAJOR, index)));
	}
	/* The device goes as when its unit is removed; the unit's own removal later finds nothing to do. */
	void detach()
	{
		if (attached)
			sg_remove(&sdev->sdev_dev, nullptr);
		attached = false;
	}
	~unit() { detach(); }
	/* The node opened with flags, or null with the error in *e. */
	file *open(unsigned flags, long *e = nullptr)
	{
		char path[16];
		snprintf(path, sizeof(path), "/sg%d", index);
		file *f = filp_open(path, int(flags), 0);
		if (e)
			*e = IS_ERR(f) ? PTR_ERR(f) : 0;
		return IS_ERR(f) ? nullptr : f;
	}
};

inline long ioctl(file *f, unsigned cmd, const void *arg)
{
	return f->f_op->unlocked_ioctl(f, cmd, (unsigned long)arg);
}
inline long ioctl_int(file *f, unsigned cmd, int v) { return ioctl(f, cmd, &v); }
inline long read(file *f, void *buf, size_t n)
{
	loff_t pos = 0;
	return f->f_op->read(f, static_cast<char *>(buf), n, &pos);
}
inline long write(file *f, const void *buf, size_t n)
{
	loff_t pos = 0;
	return f->f_op->write(f, static_cast<const char *>(buf), n, &pos);
}
/* Closed, its final release run. */
inline void close(file *f)
{
	filp_close(f, nullptr);
	task_work_run();
	flush_delayed_fput();
}

/* A rig with its disk attached and opened with flags (f null when that failed), closed at the end. */
struct opened {
	simscsi::rig r;
	sgt::unit u{r};
	file *f;
	explicit opened(unsigned flags) : f(u.err ? nullptr : u.open(flags)) {}
	~opened()
	{
		if (f)
			close(f);
	}
};

/* A request record for cdb with data of len bytes in direction dir. */
inline sg_io_hdr hdr(const u8 *cdb, u8 cdb_len, int dir, void *data, unsigned len, u8 *sense = nullptr,
		     u8 sense_len = 0)
{
	sg_io_hdr h = {};
	h.interface_id = 'S';
	h.dxfer_direction = dir;
	h.cmd_len = cdb_len;
	h.mx_sb_len = sense_len;
	h.dxfer_len = len;
	h.dxferp = data;
	h.cmdp = const_cast<u8 *>(cdb);
	h.sbp = sense;
	h.timeout = 10000;
	return h;
}

} // namespace sgt
