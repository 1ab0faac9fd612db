/*
 * SCSI disks for the disk-driver suites (hosted only): one disk unit of
 * the host model over a scratch host file, bound to the disk driver the
 * way a scan would bind it (its target and device added to the bus), with
 * an optional answer hook and quirks set before the probe; the disk's
 * block device opened, whole-sector I/O through it, and the commands the
 * unit saw.
 */
#pragma once

#include <qarno/async.h>
#include <qarno/bio.h>
#include <qarno/completion.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/mm.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/sd.h>
#include "tests/drivers/scsi/sim_scsi.h"
#include "tests/ktest/log_text.h"

namespace sdt {

struct opts {
	u64 bytes = 1 << 20;          /* 0: no medium */
	unsigned block_size = 512;
	u8 ansi = 5;                   /* 5: SPC-3 */
	bool removable = false;
	bool write_cache = true;
	sim::scsi_answer_fn answer = nullptr;
	void *answer_data = nullptr;
	void (*prepare)(scsi_device *sdev) = nullptr;
	const void *image = nullptr;  /* written at the start of the medium */
	void (*load)(int fd) = nullptr; /* fills the medium instead */
	bool pattern = true;           /* false: zeros (no time spent making the pattern) */
};

inline bool registered(device *dev) { return dev->kobj.state_in_sysfs; }

struct rig {
	unsigned long saved_flags;
	simscsi::medium med;
	sim::scsi_host_model *m = nullptr;
	scsi_device *sdev = nullptr;
	scsi_disk *sdkp = nullptr;
	u64 mark;

	explicit rig(const opts &o) : med(o.bytes && o.pattern ? o.bytes : 4096, 3)
	{
		saved_flags = local_irq_save();
		local_irq_enable();
		if (!o.pattern) {
			host::ftruncate(med.fd, 0);
			host::ftruncate(med.fd, o.bytes);
		}
		if (o.load)
			o.load(med.fd);
		sim::scsi_host_config cfg = {};
		cfg.can_queue = 4;
		cfg.cmd_per_lun = 2;
		cfg.nr_units = 1;
		cfg.units[0] = {sim::SCSI_UNIT_DISK, 0, 0, o.bytes ? med.path : nullptr, o.block_size, o.ansi, o.removable,
				o.write_cache};
		m = sim::scsi_host_add(cfg);
		if (!m)
			return;
		/* The probe the adding started ends before the test's hooks go in. */
		async_synchronize_full_domain(&scsi_sd_probe_domain);
		sim::scsi_unit *u = sim::scsi_host_unit(m, 0, 0);
		u->answer = o.answer;
		u->answer_data = o.answer_data;
		sdev = u->sdev;
		if (!sdev)
			return;
		if (o.prepare)
			o.prepare(sdev);
		mark = ring_mark();
		bind();
	}
	/*
	 * Added by number, the unit is visible and offered to the disk driver
	 * before the test's hooks and quirks are set: it is offered again with
	 * them, from a clean command log.
	 */
	void bind()
	{
		unbind();
		/* Without the test's hook the unit may have refused the door lock of the first probe's open. */
		sdev->lockable = sdev->removable;
		m->seen = 0;
		KT_EXPECT_EQ(device_attach(&sdev->sdev_gendev), 1);
		async_synchronize_full_domain(&scsi_sd_probe_domain);
		sdkp = static_cast<scsi_disk *>(dev_get_drvdata(&sdev->sdev_gendev));
		/* The disk added again on the unit's queue leaves it out of bypass, once. */
		KT_EXPECT_EQ(sdev->request_queue->bypass_depth, 0);
	}
	void unbind()
	{
		if (sdev->sdev_gendev.driver)
			device_release_driver(&sdev->sdev_gendev);
		sdkp = nullptr;
	}
	~rig()
	{
		if (sdev)
			unbind();
		if (m)
			sim::scsi_host_remove(m);
		local_irq_restore(saved_flags);
	}
	gendisk *disk() { return sdkp ? sdkp->disk : nullptr; }
	sim::scsi_unit *unit() { return sim::scsi_host_unit(m, 0, 0); }
	bool logged(const char *text) { return ring_logged_since(mark, text); }
	/* The commands seen from here on start at seen(). */
	int seen() { return m->seen; }
	const sim::scsi_seen &cmd(int i) { return m->log[i]; }
	/* How many commands of opcode arrived since from. */
	int count(int from, u8 opcode)
	{
		int n = 0;
		for (int i = from; i < m->seen && i < sim::SCSI_LOG; i++)
			n += m->log[i].cdb[0] == opcode;
		return n;
	}
	/* The first command of opcode since from, or null. */
	const sim::scsi_seen *find(int from, u8 opcode)
	{
		for (int i = from; i < m->seen && i < sim::SCSI_LOG; i++)
			if (m->log[i].cdb[0] == opcode)
				return &m->log[i];
		return nullptr;
	}
};

/* The disk (partno 0) or a partition opened with mode, or null; *err gets the open's answer. */
inline block_device *open(gendisk *gd, int partno, unsigned mode, int *err = nullptr)
{
	block_device *bdev = bdget_disk(gd, partno);
	if (!bdev)
		return nullptr;
	int e = blkdev_get(bdev, mode, nullptr);
	if (err)
		*err = e;
	return e ? nullptr : bdev;
}

/* The open mode bit of a no-delay open. */
constexpr unsigned MODE_NDELAY = 0x40;

struct io_wait {
	completion done;
	int err;
};

inline void io_end(bio *b, int err)
{
	auto *w = static_cast<io_wait *>(b->bi_private);
	w->err = err;
	complete(&w->done);
}

/* nr 512-byte sectors at sector read into or written from buf (page-aligned pages of its own); the bio's error. */
inline int io(block_device *bdev, u64 sector, unsigned nr, u32 rw, void *buf)
{
	unsigned bytes = nr * 512, pages = (bytes + PAGE_SIZE - 1) / PAGE_SIZE;
	bio *b = bio_alloc(GFP_KERNEL, pages);
	if (!b)
		return -ENOMEM;
	page *pg[64];
	b->bi_bdev = bdev; /* the pages are added against its queue's limits */
	for (unsigned i = 0; i < pages; i++) {
		pg[i] = alloc_page(GFP_KERNEL);
		unsigned n = min(bytes - i * unsigned(PAGE_SIZE), unsigned(PAGE_SIZE));
		if (rw & RQ_WRITE)
			memcpy(page_address(pg[i]), static_cast<char *>(buf) + i * PAGE_SIZE, n);
		if (bio_add_page(b, pg[i], n, 0) != int(n))
			return -EINVAL;
	}
	io_wait w;
	init_completion(&w.done);
	b->bi_sector = sector;
	b->bi_end_io = io_end;
	b->bi_private = &w;
	submit_bio(int(rw), b);
	wait_for_completion(&w.done);
	for (unsigned i = 0; i < pages; i++) {
		unsigned n = min(bytes - i * unsigned(PAGE_SIZE), unsigned(PAGE_SIZE));
		if (!(rw & RQ_WRITE))
			memcpy(static_cast<char *>(buf) + i * PAGE_SIZE, page_address(pg[i]), n);
		__free_page(pg[i]);
	}
	bio_put(b);
	return w.err;
}

} // namespace sdt
