/*
 * CD drives for the CD-ROM suites: each a simulated MMC drive (mmc_drive.h)
 * behind a driver of the layer's operations, as a SCSI CD driver is made:
 * tray, door, speed, status and events as packet commands, the table of
 * contents for the layer's audio requests, capabilities and speed read
 * from the capabilities page, and a gendisk of major 11 whose queue runs
 * the packet requests of the block layer on the same drive. A node
 * "/srN" in the root opens it.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/cdrom.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/mm.h>
#include <qarno/kdev_t.h>
#include <asm/page.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/task_work.h>
#include "tests/drivers/cdrom/mmc_drive.h"
#include "tests/fs/proc/proc_fixture.h"

namespace cdt {

constexpr int MAJ = 11;

struct unit {
	mmcsim::drive dr;
	mmcsim::disc disc;
	cdrom_device_info cdi;
	cdrom_device_ops ops;
	gendisk *gd;
	int opens, releases; /* the driver's own calls */
	char node[8];
};

inline unit *of(cdrom_device_info *cdi) { return static_cast<unit *>(cdi->handle); }

inline int packet(cdrom_device_info *cdi, packet_command *cgc)
{
	unit *u = of(cdi);
	unsigned done = 0;
	int ret = mmcsim::execute(&u->dr, cgc->cmd, cgc->buffer, cgc->buflen, &done);
	if (ret && cgc->sense)
		mmcsim::fill_sense(&u->dr, cgc->sense);
	cgc->stat = ret;
	return ret;
}

/* A command without data through the packet hook. */
inline int command(cdrom_device_info *cdi, u8 op, u8 b4 = 0, u8 b1 = 0)
{
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.cmd[0] = op;
	cgc.cmd[1] = b1;
	cgc.cmd[4] = b4;
	return cdi->ops->generic_packet(cdi, &cgc);
}

inline int drv_open(cdrom_device_info *cdi, int)
{
	of(cdi)->opens++;
	return 0;
}

inline void drv_release(cdrom_device_info *cdi) { of(cdi)->releases++; }

inline int drv_drive_status(cdrom_device_info *cdi, int)
{
	request_sense sense;
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.sense = &sense;
	if (!cdi->ops->generic_packet(cdi, &cgc))
		return CDS_DISC_OK;
	if (sense.sense_key == 2 && sense.asc == 0x3a)
		return sense.ascq == 2 ? CDS_TRAY_OPEN : CDS_NO_DISC;
	return CDS_DRIVE_NOT_READY;
}

inline unsigned drv_check_events(cdrom_device_info *cdi, unsigned, int)
{
	media_event_desc med;
	if (cdrom_get_media_event(cdi, &med))
		return 0;
	if (med.media_event_code == 2 || med.media_event_code == 3)
		return DISK_EVENT_MEDIA_CHANGE;
	return med.media_event_code == 1 ? DISK_EVENT_EJECT_REQUEST : 0;
}

inline int drv_tray_move(cdrom_device_info *cdi, int open) { return command(cdi, 0x1b, open ? 2 : 3); }
inline int drv_lock_door(cdrom_device_info *cdi, int lock) { return command(cdi, 0x1e, lock ? 1 : 0); }

inline int drv_select_speed(cdrom_device_info *cdi, int speed)
{
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.cmd[0] = 0xbb;
	unsigned kbs = speed ? unsigned(speed) * 177 : 0xffff;
	cgc.cmd[2] = u8(kbs >> 8);
	cgc.cmd[3] = u8(kbs);
	return cdi->ops->generic_packet(cdi, &cgc);
}

/* READ TOC of a format from a track into buf, in MSF or LBA. */
inline int read_toc(cdrom_device_info *cdi, u8 *buf, int len, int format, int track, bool msf)
{
	request_sense sense;
	packet_command cgc;
	init_cdrom_command(&cgc, buf, len, CGC_DATA_READ);
	cgc.sense = &sense;
	cgc.cmd[0] = 0x43;
	cgc.cmd[1] = msf ? 2 : 0;
	cgc.cmd[2] = u8(format);
	cgc.cmd[6] = u8(track);
	cgc.cmd[8] = u8(len);
	int ret = cdi->ops->generic_packet(cdi, &cgc);
	return ret && sense.sense_key == 2 && sense.asc == 0x3a ? -ENOMEDIUM : ret;
}

inline int drv_get_last_session(cdrom_device_info *cdi, cdrom_multisession *ms)
{
	u8 buf[12];
	int ret = read_toc(cdi, buf, sizeof(buf), 1, 0, false);
	if (ret)
		return ret;
	ms->addr.lba = int(mmcsim::get32(buf + 8));
	ms->xa_flag = buf[3] > 1;
	ms->addr_format = CDROM_LBA;
	return 0;
}

/* The table of contents in MSF, as a SCSI CD driver answers the layer. */
inline int drv_audio_ioctl(cdrom_device_info *cdi, unsigned cmd, void *arg)
{
	u8 buf[12];
	int ret;
	switch (cmd) {
	case CDROMREADTOCHDR: {
		auto *h = static_cast<cdrom_tochdr *>(arg);
		if ((ret = read_toc(cdi, buf, 12, 0, 0, true)))
			return ret;
		h->cdth_trk0 = buf[2];
		h->cdth_trk1 = buf[3];
		return 0;
	}
	case CDROMREADTOCENTRY: {
		auto *e = static_cast<cdrom_tocentry *>(arg);
		if ((ret = read_toc(cdi, buf, 12, 0, e->cdte_track, true)))
			return ret;
		e->cdte_ctrl = buf[5] & 0xf;
		e->cdte_adr = buf[5] >> 4;
		e->cdte_format = CDROM_MSF;
		e->cdte_addr.msf = {buf[9], buf[10], buf[11]};
		e->cdte_datamode = (e->cdte_ctrl & CDROM_DATA_TRACK) ? 1 : u8(-1);
		return 0;
	}
	default:
		return -EINVAL;
	}
}

inline constexpr int ALL_CAPS = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED |
				CDC_MULTI_SESSION | CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET |
				CDC_DRIVE_STATUS | CDC_GENERIC_PACKET | CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R |
				CDC_DVD_RAM | CDC_MRW | CDC_MRW_W | CDC_RAM;

inline const cdrom_device_ops base_ops = {
	.open = drv_open,
	.release = drv_release,
	.drive_status = drv_drive_status,
	.check_events = drv_check_events,
	.tray_move = drv_tray_move,
	.lock_door = drv_lock_door,
	.select_speed = drv_select_speed,
	.get_last_session = drv_get_last_session,
	.audio_ioctl = drv_audio_ioctl,
	.capability = ALL_CAPS,
	.generic_packet = packet,
};

/* Capabilities and speed from the capabilities page, as a SCSI CD driver probes them. */
inline void probe(cdrom_device_info *cdi, int keep)
{
	u8 buf[64];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, 34, CGC_DATA_READ);
	if (cdrom_mode_sense(cdi, &cgc, 0x2a, 0)) {
		cdi->mask |= CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM | CDC_MRW | CDC_MRW_W | CDC_RAM;
		return;
	}
	const u8 *p = buf + 8 + mmcsim::get16(buf + 6);
	cdi->speed = int(mmcsim::get16(p + 8) / 176);
	static const struct {
		int byte;
		u8 bit;
		int cap;
	} bits[] = {
		{3, 0x01, CDC_CD_R}, {3, 0x02, CDC_CD_RW}, {2, 0x08, CDC_DVD}, {3, 0x10, CDC_DVD_R},
		{3, 0x20, CDC_DVD_RAM}, {4, 0x01, CDC_PLAY_AUDIO}, {6, 0x01, CDC_LOCK}, {6, 0x08, CDC_OPEN_TRAY},
	};
	for (const auto &b : bits)
		if (!(p[b.byte] & b.bit))
			cdi->mask |= b.cap;
	/* MRW and random-writable media only as a write open finds them, unless the test keeps them. */
	cdi->mask |= (CDC_MRW | CDC_MRW_W | CDC_RAM) & ~keep;
}

/* The queue: packet requests go to the drive, through one bounce buffer; others fail. */
inline u8 bounce[65536];

inline void copy_bio(request *rq, bool to_pages)
{
	unsigned off = 0;
	for (bio *b = rq->bio; b; b = b->bi_next)
		for (unsigned i = 0; i < b->bi_vcnt; i++) {
			bio_vec *v = &b->bi_io_vec[i];
			u8 *mem = static_cast<u8 *>(page_address(v->bv_page)) + v->bv_offset;
			if (to_pages)
				memcpy(mem, bounce + off, v->bv_len);
			else
				memcpy(bounce + off, mem, v->bv_len);
			off += v->bv_len;
		}
}

inline void request_fn(blk_queue *q)
{
	request *rq;
	while ((rq = blk_fetch_request(q))) {
		unit *u = static_cast<unit *>(q->queuedata);
		if (rq->cmd_type != RQ_TYPE_PACKET || rq->data_len > sizeof(bounce)) {
			__blk_end_request_all(rq, -EIO);
			continue;
		}
		unsigned len = rq->data_len, done = 0;
		if (rq->bio && rq_data_dir(rq))
			copy_bio(rq, false);
		int ret = mmcsim::execute(&u->dr, rq->cmd, rq->bio ? bounce : nullptr, len, &done);
		if (rq->bio && !rq_data_dir(rq))
			copy_bio(rq, true);
		rq->errors = ret ? 2 : 0; /* CHECK CONDITION */
		rq->resid_len = len - done;
		if (ret && rq->sense) {
			mmcsim::fill_sense(&u->dr, static_cast<request_sense *>(rq->sense));
			rq->sense_len = 18;
		}
		__blk_end_request_all(rq, ret ? -EIO : 0);
	}
}

inline int fops_open(block_device *bdev, unsigned mode)
{
	unit *u = static_cast<unit *>(bdev->bd_disk->private_data);
	return cdrom_open(&u->cdi, bdev, mode);
}

inline int fops_release(gendisk *disk, unsigned mode)
{
	cdrom_release(&static_cast<unit *>(disk->private_data)->cdi, mode);
	return 0;
}

inline int fops_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	unit *u = static_cast<unit *>(bdev->bd_disk->private_data);
	return cdrom_ioctl(&u->cdi, bdev, mode, cmd, arg);
}

inline unsigned fops_check_events(gendisk *disk, unsigned clearing)
{
	return cdrom_check_events(&static_cast<unit *>(disk->private_data)->cdi, clearing);
}

inline const block_device_operations cd_fops = {
	.open = fops_open,
	.release = fops_release,
	.ioctl = fops_ioctl,
	.check_events = fops_check_events,
};

/*
 * Drive index "srN" holding the disc fill made (null: empty), its
 * capabilities page's read and write bytes caps_bytes, registered and
 * added; its log cleared. keep: capabilities the probe does not mask.
 */
inline unit *add(int index, void (*fill)(mmcsim::disc *), const cdrom_device_ops &ops = base_ops,
		 u16 caps_bytes = 0x0b03, int keep = 0)
{
	unit *u = static_cast<unit *>(kmalloc(sizeof(unit), GFP_KERNEL | __GFP_ZERO));
	if (fill)
		fill(&u->disc);
	mmcsim::init(&u->dr, fill ? &u->disc : nullptr);
	u->dr.caps_bytes = caps_bytes;
	u->ops = ops;
	snprintf(u->cdi.name, sizeof(u->cdi.name), "sr%d", index);
	snprintf(u->node, sizeof(u->node), "/sr%d", index);
	u->cdi.ops = &u->ops;
	u->cdi.handle = u;
	u->cdi.capacity = 1;
	blk_queue *q = blk_init_queue(request_fn, nullptr);
	q->queuedata = u;
	gendisk *gd = alloc_disk(1);
	gd->major = MAJ;
	gd->first_minor = index;
	gd->flags = GENHD_FL_CD | GENHD_FL_REMOVABLE;
	gd->fops = &cd_fops;
	gd->queue = q;
	gd->private_data = u;
	strlcpy(gd->disk_name, u->cdi.name, sizeof(gd->disk_name));
	set_capacity(gd, fill ? u->disc.leadout * 4ull : 0);
	u->gd = gd;
	u->cdi.disk = gd;
	if (u->ops.generic_packet)
		probe(&u->cdi, keep);
	KT_EXPECT_EQ(register_cdrom(&u->cdi), 0);
	add_disk(gd);
	sys_mknod(u->node, int(S_IFBLK | 0600), new_encode_dev(MKDEV(MAJ, index)));
	u->dr.nlog = 0;
	u->opens = u->releases = 0;
	return u;
}

inline void remove(unit *u)
{
	sys_unlink(u->node);
	del_gendisk(u->gd);
	unregister_cdrom(&u->cdi);
	blk_cleanup_queue(u->gd->queue);
	put_disk(u->gd);
	kfree(u);
}

/* Opens the unit's node: the descriptor or the error. */
inline long open(unit *u, int flags = O_RDONLY) { return sys_open(u->node, flags, 0); }

inline void close(long fd)
{
	sys_close(unsigned(fd));
	task_work_run();
	flush_delayed_fput();
}

inline long ioctl(long fd, unsigned cmd, unsigned long arg) { return sys_ioctl(unsigned(fd), cmd, arg); }
inline long ioctl(long fd, unsigned cmd, const void *arg)
{
	return sys_ioctl(unsigned(fd), cmd, reinterpret_cast<unsigned long>(arg));
}

} // namespace cdt
