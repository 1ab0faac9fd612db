/*
 * The host-file disk of sim/disk.h for the block suites (hosted only): a
 * scratch host file (an anonymous memory file, reached by its /proc/self/fd
 * path) holding a partition image made at build time or zeros, the disk
 * added over it as "sdsim" (major 241, 16 minors), its whole device opened
 * with a block size for the buffer cache, and host reads of the medium.
 * Interrupts are on for the scope, as the cache's waits need.
 */
#pragma once

#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/buffer_head.h>
#include <qarno/fs.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include "sim/disk.h"
#include "sim/host.h"
#include "tests/block/partitions/part_images.h"

namespace simdt {

struct scratch {
	int fd;
	char path[32];
};

/* A scratch file of sectors (the image's when 0) holding img's sectors (null: zeros). */
inline scratch make_scratch(const part_image *img, u64 sectors = 0)
{
	scratch s;
	s.fd = int(host::memfd_create("simdisk"));
	snprintf(s.path, sizeof(s.path), "/proc/self/fd/%d", s.fd);
	host::ftruncate(s.fd, (sectors ? sectors : img->sectors) << 9);
	for (u32 i = 0; img && i < img->stored; i++)
		host::pwrite(s.fd, img->data + size_t(i) * 512, 512, u64(img->index[i]) << 9);
	return s;
}

inline void drop_scratch(scratch &s) { host::close(s.fd); }

/* The medium's bytes at off, read with the host's own call. */
inline long host_read(const scratch &s, void *buf, size_t n, u64 off) { return host::pread(s.fd, buf, n, off); }

constexpr int MAJ = 241;

/* The config of a disk over s; tests change fields before adding. */
inline sim::disk_config config(const scratch &s, u64 sectors = 0)
{
	return { s.path, "sdsim", MAJ, 16, sectors, 512, 0, false, 0 };
}

/* The same over an image: its logical block size. */
inline sim::disk_config config(const scratch &s, const part_image *img, u64 sectors)
{
	sim::disk_config cfg = config(s, sectors);
	if (img)
		cfg.block_size = img->block_size;
	return cfg;
}

/* A disk added over a scratch file, its whole device open with block size bsize. */
struct disk {
	scratch file;
	sim::disk *d;
	block_device *bdev;
	unsigned long saved_flags;
	disk(const part_image *img, u64 sectors, unsigned bsize = 4096, void (*tune)(sim::disk_config &) = nullptr)
	{
		saved_flags = local_irq_save();
		local_irq_enable();
		file = make_scratch(img, sectors);
		sim::disk_config cfg = config(file, img, sectors);
		if (tune)
			tune(cfg);
		d = sim::disk_add(cfg);
		bdev = d ? bdget_disk(d->gd, 0) : nullptr;
		if (bdev && blkdev_get(bdev, FMODE_READ | FMODE_WRITE, nullptr))
			bdev = nullptr;
		if (bdev)
			set_blocksize(bdev, int(bsize));
		/* Adding read the table: count the test's own requests. */
		if (d)
			d->seen = 0;
	}
	~disk()
	{
		if (bdev) {
			invalidate_bh_lrus();
			blkdev_put(bdev, FMODE_READ | FMODE_WRITE);
		}
		if (d)
			sim::disk_remove(d);
		drop_scratch(file);
		local_irq_restore(saved_flags);
	}
};

} // namespace simdt
