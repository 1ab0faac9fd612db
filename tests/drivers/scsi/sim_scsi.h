/*
 * The SCSI host model of sim/scsi_host.h for the SCSI suites (hosted
 * only): scratch host files (anonymous memory files reached by their
 * /proc/self/fd paths) filled with a known pattern, a host with a disk at
 * id 0 and a CD at id 1, and host reads of the media to compare with.
 * Interrupts are on for the scope, as the commands' waits need.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include "sim/host.h"
#include "sim/scsi_host.h"

namespace simscsi {

struct medium {
	int fd = -1;
	char path[32];
	medium(u64 bytes, int seed)
	{
		fd = int(host::memfd_create("scsimedium"));
		snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
		host::ftruncate(fd, bytes);
		static u8 chunk[4096];
		for (u64 off = 0; off < bytes; off += sizeof(chunk)) {
			for (unsigned i = 0; i < sizeof(chunk); i++)
				chunk[i] = u8((off + i) * 7 + (off + i) / 509 + seed);
			host::pwrite(fd, chunk, sizeof(chunk), off);
		}
	}
	~medium() { host::close(fd); }
	long read(void *buf, size_t n, u64 off) const { return host::pread(fd, buf, n, off); }
};

constexpr u64 DISK_BYTES = 1 << 20, CD_BYTES = 256 * 2048;

/* A disk (id 0, 512-byte blocks, SPC-3) and a CD (id 1) on one host; tune changes the config first. */
struct rig {
	unsigned long saved_flags;
	medium disk{DISK_BYTES, 1}, cd{CD_BYTES, 2};
	sim::scsi_host_model *m = nullptr;
	rig(void (*tune)(sim::scsi_host_config &) = nullptr)
	{
		saved_flags = local_irq_save();
		local_irq_enable();
		sim::scsi_host_config cfg = {};
		cfg.can_queue = 4;
		cfg.cmd_per_lun = 2;
		cfg.nr_units = 2;
		cfg.units[0] = {sim::SCSI_UNIT_DISK, 0, 0, disk.path, 512, 5, false, true};
		cfg.units[1] = {sim::SCSI_UNIT_CD, 1, 0, cd.path, 2048, 5, true, false};
		/* The mid layer's own tests: no upper driver takes the units. */
		cfg.no_upper_drivers = true;
		if (tune)
			tune(cfg);
		m = sim::scsi_host_add(cfg);
	}
	~rig()
	{
		if (m)
			sim::scsi_host_remove(m);
		local_irq_restore(saved_flags);
	}
	sim::scsi_unit *unit(unsigned id) { return sim::scsi_host_unit(m, id, 0); }
	scsi_device *sdev(unsigned id) { return unit(id)->sdev; }
};

} // namespace simscsi
