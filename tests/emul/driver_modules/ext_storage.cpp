/*
 * A SCSI host adapter as a third party writes it, built against the module
 * kit alone: one 4 MB disk in memory behind a host of its own, answering
 * what the disk driver asks (INQUIRY as a SCSI-2 disk, READ CAPACITY,
 * MODE SENSE without pages, the reads and writes of 6 and 10 bytes), so
 * that the disk driver binds it and a FAT volume lives on it. It also
 * holds entry points that flash chip drivers, ATA host drivers,
 * filesystems and protocol modules link against (NAND, concatenation, the
 * taskfile and IDENTIFY helpers, character sets, socket routes) and that
 * PCI, block, I2C, serial and console drivers call (configuration space,
 * regions, disks and queues, /proc files): its load fails if one is not
 * exported.
 */
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/module.h>
#include <qarno/mtd/concat.h>
#include <qarno/mtd/nand.h>
#include <qarno/nls.h>
#include <qarno/scatterlist.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/string.h>
#include <qarno/mm.h>
#include <qarno/vmalloc.h>
#include <net/sock.h>
#include <qarno/aio.h>
#include <qarno/blkdev.h>
#include <qarno/cdrom.h>
#include <qarno/console.h>
#include <qarno/elevator.h>
#include <qarno/genhd.h>
#include <qarno/i2c.h>
#include <qarno/ioport.h>
#include <qarno/mtd/blktrans.h>
#include <qarno/pci.h>
#include <qarno/proc_fs.h>
#include <qarno/random.h>
#include <qarno/seq_file.h>
#include <qarno/slab.h>
#include <qarno/tty.h>

namespace {

constexpr unsigned BLOCK = 512, BLOCKS = 8192;

Scsi_Host *host;
u8 *disk;

const void *const linked[] = {
	(const void *)nand_scan, (const void *)nand_release, (const void *)nand_default_bbt,
	(const void *)nand_calculate_ecc, (const void *)mtd_concat_create, (const void *)mtd_concat_destroy,
	(const void *)ata_tf_to_fis, (const void *)ata_tf_from_fis, (const void *)ata_build_rw_tf,
	(const void *)ata_tf_read_block, (const void *)ata_tf_to_lba48, (const void *)ata_tf_to_lba,
	(const void *)ata_dev_classify, (const void *)ata_id_string, (const void *)ata_id_c_string,
	(const void *)ata_id_n_sectors, (const void *)atapi_cmd_type,
	(const void *)load_nls, (const void *)unload_nls, (const void *)utf8s_to_utf16s,
	(const void *)sk_setup_caps, (const void *)sk_dst_check, (const void *)proto_register,
	(const void *)__request_region, (const void *)__release_region, (const void *)request_resource,
	(const void *)release_resource, (const void *)allocate_resource, (const void *)&iomem_resource,
	(const void *)symbol_put_addr, (const void *)module_refcount, (const void *)ksize,
	(const void *)proc_create_data, (const void *)proc_mkdir, (const void *)remove_proc_entry,
	(const void *)seq_printf, (const void *)seq_read, (const void *)seq_lseek,
	(const void *)single_open, (const void *)single_release, (const void *)console_lock,
	(const void *)console_unlock, (const void *)register_console, (const void *)pci_bus_read_config_dword,
	(const void *)pci_find_capability, (const void *)pcim_enable_device, (const void *)pci_set_power_state,
	(const void *)pci_get_device, (const void *)pci_map_rom, (const void *)alloc_disk,
	(const void *)add_disk, (const void *)del_gendisk, (const void *)register_blkdev,
	(const void *)blk_init_queue, (const void *)blk_fetch_request, (const void *)blk_cleanup_queue,
	(const void *)elv_register, (const void *)register_cdrom, (const void *)register_mtd_blktrans,
	(const void *)i2c_add_adapter, (const void *)i2c_new_device, (const void *)i2c_register_driver,
	(const void *)tty_register_driver, (const void *)tty_wakeup, (const void *)tty_termios_baud_rate,
	(const void *)aio_complete, (const void *)add_device_randomness,
};

u32 be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }

void put_be32(u8 *p, u32 v)
{
	p[0] = u8(v >> 24);
	p[1] = u8(v >> 16);
	p[2] = u8(v >> 8);
	p[3] = u8(v);
}

/* Data in: the reply, cut to the allocation length and the buffer. */
int reply(scsi_cmnd *cmd, const void *data, unsigned len, unsigned alloc)
{
	len = min(min(len, alloc), scsi_bufflen(cmd));
	size_t moved = sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), data, len);
	scsi_set_resid(cmd, int(scsi_bufflen(cmd) - moved));
	return SAM_STAT_GOOD;
}

int check(scsi_cmnd *cmd, u8 key, u8 asc)
{
	const u8 sense[18] = {0x70, 0, key, 0, 0, 0, 0, 10, 0, 0, 0, 0, asc, 0};
	memcpy(cmd->sense_buffer, sense, sizeof(sense));
	scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
	return SAM_STAT_CHECK_CONDITION;
}

int transfer(scsi_cmnd *cmd, u32 lba, u32 count, bool write)
{
	if (lba > BLOCKS || count > BLOCKS - lba)
		return check(cmd, ILLEGAL_REQUEST, 0x21);
	size_t len = min(size_t(count) * BLOCK, size_t(scsi_bufflen(cmd)));
	u8 *at = disk + size_t(lba) * BLOCK;
	size_t moved = write ? sg_copy_to_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), at, len)
			     : sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), at, len);
	scsi_set_resid(cmd, int(scsi_bufflen(cmd) - moved));
	return SAM_STAT_GOOD;
}

int execute(scsi_cmnd *cmd)
{
	const u8 *c = cmd->cmnd;
	switch (c[0]) {
	case INQUIRY: {
		if (c[1] & 1)
			return check(cmd, ILLEGAL_REQUEST, 0x24);
		u8 id[36] = {TYPE_DISK, 0, 2, 2, 31};
		memcpy(id + 8, "EXTERNAL", 8);
		memcpy(id + 16, "MEMORY DISK     ", 16);
		memcpy(id + 32, "1.0 ", 4);
		return reply(cmd, id, sizeof(id), c[4]);
	}
	case TEST_UNIT_READY:
	case START_STOP:
	case ALLOW_MEDIUM_REMOVAL:
	case SYNCHRONIZE_CACHE:
		return SAM_STAT_GOOD;
	case READ_CAPACITY: {
		u8 cap[8];
		put_be32(cap, BLOCKS - 1);
		put_be32(cap + 4, BLOCK);
		return reply(cmd, cap, sizeof(cap), sizeof(cap));
	}
	case MODE_SENSE: {
		const u8 header[4] = {3, 0, 0, 0};
		return reply(cmd, header, sizeof(header), c[4]);
	}
	case REQUEST_SENSE: {
		const u8 none[18] = {0x70, 0, 0, 0, 0, 0, 0, 10};
		return reply(cmd, none, sizeof(none), c[4]);
	}
	case READ_6:
	case WRITE_6:
		return transfer(cmd, u32(c[1] & 0x1f) << 16 | u32(c[2]) << 8 | c[3], c[4] ? c[4] : 256, c[0] == WRITE_6);
	case READ_10:
	case WRITE_10:
		return transfer(cmd, be32(c + 2), u32(c[7]) << 8 | c[8], c[0] == WRITE_10);
	}
	return check(cmd, ILLEGAL_REQUEST, 0x20);
}

int ext_queuecommand(Scsi_Host *, scsi_cmnd *cmd)
{
	cmd->result = DID_OK << 16 | execute(cmd);
	cmd->scsi_done(cmd);
	return 0;
}

scsi_host_template ext_template = {
	.name = "ext_storage",
	.queuecommand = ext_queuecommand,
	.proc_name = "ext_storage",
	.can_queue = 1,
	.this_id = -1,
	.sg_tablesize = 32,
	.cmd_per_lun = 1,
};

int __init ext_storage_init()
{
	for (const void *p : linked)
		if (!p)
			return -ENOENT;
	disk = static_cast<u8 *>(vzalloc(size_t(BLOCK) * BLOCKS));
	if (!disk)
		return -ENOMEM;
	host = scsi_host_alloc(&ext_template, 0);
	if (!host) {
		vfree(disk);
		return -ENOMEM;
	}
	host->max_id = 1;
	host->max_lun = 1;
	host->max_channel = 0;
	int err = scsi_add_host(host, nullptr);
	if (err) {
		scsi_host_put(host);
		vfree(disk);
		return err;
	}
	scsi_scan_host(host);
	return 0;
}

void ext_storage_exit()
{
	scsi_remove_host(host);
	scsi_host_put(host);
	vfree(disk);
}

} // namespace

module_init(ext_storage_init);
module_exit(ext_storage_exit);
MODULE_LICENSE("Proprietary");
