/*
 * The mid layer's own tables and start-up: CDB lengths by operation-code
 * group, the names of the peripheral device types, the logging mask, and
 * the order in which the SCSI pieces come up and go down.
 */
#include <qarno/async.h>
#include <qarno/blkdev.h>
#include <qarno/delay.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/genhd.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_transport.h>
#include "scsi_priv.h"

// Carries a SCSI command from allocation through dispatch to completion, and brings the subsystem
// up. Commands come from slab pools shared by the hosts and counted by users, with a reserve on
// each host for when the allocator fails. scsi_dispatch_cmd() completes a command at once,
// requeues it or hands it to the driver; scsi_finish_command() later works out how much of the
// transfer succeeded. Lookups and iteration hand out devices with a reference that the caller must
// return. The CDB length table is indexed by the top three bits of the operation code, so 0x28
// falls in group 1 and has 10 bytes.
const unsigned char scsi_command_size_tbl[8] = {6, 10, 10, 12, 16, 12, 10, 10};
/* scsi_command_size(), inline in drivers, reads it. */
EXPORT_SYMBOL(scsi_command_size_tbl);

namespace {

// Every name is padded to 17 characters so that printed columns line up; a new entry should keep
// that width.
constexpr const char *device_types[] = {
	"Direct-Access    ", "Sequential-Access", "Printer          ", "Processor        ",
	"WORM             ", "CD-ROM           ", "Scanner          ", "Optical Device   ",
	"Medium Changer   ", "Communications   ", "ASC IT8          ", "ASC IT8          ",
	"RAID             ", "Enclosure        ", "Direct-Access-RBC", "Optical card     ",
	"Bridge controller", "Object storage   ", "Automation/Drive ",
};
static_assert(sizeof(device_types) / sizeof(device_types[0]) == 19);

} // namespace

const char *scsi_device_type(unsigned type)
{
	// These two codes lie far beyond the end of the table, so they are tested before the range
	// check, which would call them unknown.
	if (type == 0x1e)
		return "Well-known LUN   ";
	if (type == 0x1f)
		return "No Device        ";
	if (type >= sizeof(device_types) / sizeof(device_types[0]))
		return "Unknown          ";
	return device_types[type];
}
EXPORT_SYMBOL(scsi_device_type);

int scsi_logging_level;
kernel_param_named("scsi_mod.scsi_logging_level", scsi_logging_level, param_ops_int, 0644);

/* Disk probes run here; start-up waits for them before the root is mounted. */
ASYNC_DOMAIN(scsi_sd_probe_domain);

/* Command memory. */

namespace {

/* The DMA-zone bit of allocation requests; this machine has no such zone, so it only picks the pool. */
constexpr gfp_t SCSI_GFP_DMA = 0x1u;

scsi_host_cmd_pool scsi_cmd_pool = {
	.cmd_name = "scsi_cmd_cache",
	.sense_name = "scsi_sense_cache",
	.slab_flags = SLAB_HWCACHE_ALIGN,
};
scsi_host_cmd_pool scsi_cmd_dma_pool = {
	.cmd_name = "scsi_cmd_cache(DMA)",
	.sense_name = "scsi_sense_cache(DMA)",
	.slab_flags = SLAB_HWCACHE_ALIGN | SLAB_CACHE_DMA,
	.gfp_mask = SCSI_GFP_DMA,
};
// Guards the user counts and slab pointers of both pools. It is a mutex because creating and
// destroying caches may sleep.
DEFINE_MUTEX(host_cmd_pool_mutex);

// Only the DMA bit selects the pool, so a get and its matching put must agree on that bit or the
// wrong count changes.
scsi_host_cmd_pool *pool_for(gfp_t gfp) { return gfp & SCSI_GFP_DMA ? &scsi_cmd_dma_pool : &scsi_cmd_pool; }
// Strips the bit that serves only to pick a pool, so that the slab allocator does not see it.
gfp_t slab_gfp(gfp_t gfp) { return gfp & ~SCSI_GFP_DMA; }

scsi_cmnd *scsi_pool_alloc_command(scsi_host_cmd_pool *pool, gfp_t gfp)
{
	// Zeroing leaves prot_sdb null, which scsi_pool_free_command() relies on for commands without
	// a protection buffer. The sense buffer below is not zeroed.
	auto *cmd = static_cast<scsi_cmnd *>(kmem_cache_alloc(pool->cmd_slab, slab_gfp(gfp | pool->gfp_mask) | __GFP_ZERO));
	if (!cmd)
		return nullptr;
	cmd->sense_buffer = static_cast<unsigned char *>(kmem_cache_alloc(pool->sense_slab, slab_gfp(gfp | pool->gfp_mask)));
	if (!cmd->sense_buffer) {
		kmem_cache_free(pool->cmd_slab, cmd);
		return nullptr;
	}
	return cmd;
}

void scsi_pool_free_command(scsi_host_cmd_pool *pool, scsi_cmnd *cmd)
{
	// Both buffers are freed before the command because their pointers are stored in it.
	if (cmd->prot_sdb)
		kmem_cache_free(scsi_sdb_cache, cmd->prot_sdb);
	kmem_cache_free(pool->sense_slab, cmd->sense_buffer);
	kmem_cache_free(pool->cmd_slab, cmd);
}

/* A command of the pool, with a protection buffer for hosts that take one. */
scsi_cmnd *scsi_host_alloc_command(Scsi_Host *shost, gfp_t gfp)
{
	scsi_cmnd *cmd = scsi_pool_alloc_command(shost->cmd_pool, gfp);
	if (!cmd)
		return nullptr;
	if (shost->prot_capabilities >= SHOST_DIX_TYPE0_PROTECTION) {
		cmd->prot_sdb = static_cast<scsi_data_buffer *>(kmem_cache_alloc(scsi_sdb_cache, slab_gfp(gfp) | __GFP_ZERO));
		if (!cmd->prot_sdb) {
			// prot_sdb is null at this point, so the common free path returns just the sense
			// buffer and the command.
			scsi_pool_free_command(shost->cmd_pool, cmd);
			return nullptr;
		}
	}
	return cmd;
}

} // namespace

scsi_host_cmd_pool *scsi_get_host_cmd_pool(gfp_t gfp)
{
	scsi_host_cmd_pool *pool = pool_for(gfp);
	mutex_lock(&host_cmd_pool_mutex);
	// The first user creates both caches. If the second cannot be made, the first is destroyed and
	// users stays 0, so the next call starts afresh.
	if (!pool->users) {
		pool->cmd_slab = kmem_cache_create(pool->cmd_name, sizeof(scsi_cmnd), 0, pool->slab_flags, nullptr);
		if (!pool->cmd_slab)
			goto fail;
		pool->sense_slab = kmem_cache_create(pool->sense_name, SCSI_SENSE_BUFFERSIZE, 0, pool->slab_flags, nullptr);
		if (!pool->sense_slab) {
			kmem_cache_destroy(pool->cmd_slab);
			goto fail;
		}
	}
	pool->users++;
	mutex_unlock(&host_cmd_pool_mutex);
	return pool;
fail:
	mutex_unlock(&host_cmd_pool_mutex);
	return nullptr;
}

void scsi_put_host_cmd_pool(gfp_t gfp)
{
	scsi_host_cmd_pool *pool = pool_for(gfp);
	mutex_lock(&host_cmd_pool_mutex);
	// Catches a put without a matching get before the count can wrap below zero.
	BUG_ON(pool->users == 0);
	if (!--pool->users) {
		kmem_cache_destroy(pool->cmd_slab);
		kmem_cache_destroy(pool->sense_slab);
	}
	mutex_unlock(&host_cmd_pool_mutex);
}

scsi_cmnd *__scsi_get_command(Scsi_Host *shost, gfp_t gfp)
{
	// The allocator is tried first, so the reserve is used only when memory is short.
	scsi_cmnd *cmd = scsi_host_alloc_command(shost, gfp);
	if (cmd)
		return cmd;
	guard<irqsave> g;
	if (list_empty(&shost->free_list))
		return nullptr;
	cmd = list_first_entry(&shost->free_list, scsi_cmnd, list);
	list_del_init(&cmd->list);
	// The reserve command is wiped for reuse, but its two buffers belong to it for life; without
	// saving these pointers the memset would lose them. The bytes in the sense buffer are left as
	// they were.
	unsigned char *buf = cmd->sense_buffer;
	scsi_data_buffer *prot = cmd->prot_sdb;
	memset(cmd, 0, sizeof(*cmd));
	cmd->sense_buffer = buf;
	cmd->prot_sdb = prot;
	return cmd;
}
EXPORT_SYMBOL(__scsi_get_command);

scsi_cmnd *scsi_get_command(scsi_device *sdev, gfp_t gfp)
{
	// The command holds this device reference until __scsi_put_command() drops it, so the device
	// outlives its commands.
	if (!get_device(&sdev->sdev_gendev))
		return nullptr;
	scsi_cmnd *cmd = __scsi_get_command(sdev->host, gfp);
	if (!cmd) {
		put_device(&sdev->sdev_gendev);
		return nullptr;
	}
	cmd->device = sdev;
	// The command arrives with zeroed links or as a former reserve entry. Both nodes are made
	// valid empty lists, so that later list_empty() tests work.
	INIT_LIST_HEAD(&cmd->list);
	INIT_LIST_HEAD(&cmd->eh_entry);
	{
		guard<irqsave> g;
		list_add_tail(&cmd->list, &sdev->cmd_list);
	}
	cmd->jiffies_at_alloc = jiffies;
	return cmd;
}
EXPORT_SYMBOL(scsi_get_command);

void __scsi_put_command(Scsi_Host *shost, scsi_cmnd *cmd, device *dev)
{
	{
		guard<irqsave> g;
		// An empty reserve is refilled before anything goes back to the slab. Setting cmd to null
		// marks it as kept, so the free below is skipped.
		if (list_empty(&shost->free_list)) {
			list_add(&cmd->list, &shost->free_list);
			cmd = nullptr;
		}
	}
	if (cmd)
		scsi_pool_free_command(shost->cmd_pool, cmd);
	// Dropped last, after the final use of the host and its pool.
	put_device(dev);
}
EXPORT_SYMBOL(__scsi_put_command);

void scsi_put_command(scsi_cmnd *cmd)
{
	scsi_device *sdev = cmd->device;
	{
		guard<irqsave> g;
		// A command in use is on its device's list. list_del_init() leaves the node empty, so a
		// second put of the same command stops here.
		BUG_ON(list_empty(&cmd->list));
		list_del_init(&cmd->list);
	}
	__scsi_put_command(sdev->host, cmd, &sdev->sdev_gendev);
}
EXPORT_SYMBOL(scsi_put_command);

int scsi_setup_command_freelist(Scsi_Host *shost)
{
	// scsi_destroy_command_freelist() works out the same bit from unchecked_isa_dma, so that flag
	// must not change while the pool is held.
	gfp_t gfp = shost->unchecked_isa_dma ? SCSI_GFP_DMA : 0;
	shost->cmd_pool = scsi_get_host_cmd_pool(gfp);
	if (!shost->cmd_pool)
		return -ENOMEM;
	// This one command, put on free_list, is the reserve that __scsi_get_command() falls back on.
	scsi_cmnd *cmd = scsi_host_alloc_command(shost, gfp | GFP_KERNEL);
	if (!cmd) {
		scsi_put_host_cmd_pool(gfp);
		shost->cmd_pool = nullptr;
		return -ENOMEM;
	}
	list_add(&cmd->list, &shost->free_list);
	return 0;
}

void scsi_destroy_command_freelist(Scsi_Host *shost)
{
	// A null pool means that nothing was set up or that it is already gone. This lets the function
	// run both after a failed add and again when the host is released.
	if (!shost->cmd_pool)
		return;
	while (!list_empty(&shost->free_list)) {
		scsi_cmnd *cmd = list_first_entry(&shost->free_list, scsi_cmnd, list);
		list_del_init(&cmd->list);
		scsi_pool_free_command(shost->cmd_pool, cmd);
	}
	shost->cmd_pool = nullptr;
	scsi_put_host_cmd_pool(shost->unchecked_isa_dma ? SCSI_GFP_DMA : 0);
}

scsi_cmnd *scsi_allocate_command(gfp_t gfp)
{
	scsi_host_cmd_pool *pool = scsi_get_host_cmd_pool(gfp);
	if (!pool)
		return nullptr;
	// The pool reference taken above stays with the command until scsi_free_command(). No host is
	// involved, so there is neither a protection buffer nor a reserve to fall back on.
	scsi_cmnd *cmd = scsi_pool_alloc_command(pool, gfp);
	if (!cmd)
		scsi_put_host_cmd_pool(gfp);
	return cmd;
}
EXPORT_SYMBOL(scsi_allocate_command);

void scsi_free_command(gfp_t gfp, scsi_cmnd *cmd)
{
	// Taken only to find the pool. With a single command outstanding, users goes from 1 to 2 here
	// and the two puts bring it to 0. gfp must have the same DMA bit as at allocation.
	scsi_host_cmd_pool *pool = scsi_get_host_cmd_pool(gfp);
	/* The lookup's own reference and the command's. */
	scsi_pool_free_command(pool, cmd);
	scsi_put_host_cmd_pool(gfp);
	scsi_put_host_cmd_pool(gfp);
}
EXPORT_SYMBOL(scsi_free_command);

void scsi_cmd_get_serial(Scsi_Host *host, scsi_cmnd *cmd)
{
	cmd->serial_number = host->cmd_serial_number++;
	// Zero is never given out. On a fresh host the counter is 0, so the first command takes 1 and
	// the counter moves to 2; the same skip happens when it wraps. The increments are plain, so
	// callers must serialise them.
	if (cmd->serial_number == 0)
		cmd->serial_number = host->cmd_serial_number++;
}
EXPORT_SYMBOL(scsi_cmd_get_serial);

/* Dispatch and completion. */

int scsi_dispatch_cmd(scsi_cmnd *cmd)
{
	scsi_device *sdev = cmd->device;
	Scsi_Host *host = sdev->host;
	__atomic_add_fetch(&sdev->iorequest_cnt, 1, __ATOMIC_RELAXED);

	if (sdev->sdev_state == SDEV_DEL) {
		// The host byte is bits 16 to 23 of the result. Returning 0 tells the caller that the
		// command has been dealt with, even though the driver did not see it.
		cmd->result = DID_NO_CONNECT << 16;
		scsi_done(cmd);
		return 0;
	}
	// The command goes back to the queue here, so the caller must not requeue it.
	if (scsi_device_blocked(sdev)) {
		scsi_queue_insert(cmd, SCSI_MLQUEUE_DEVICE_BUSY);
		return 0;
	}
	/* SCSI-2 and older targets take the LUN in CDB byte 1. */
	if (sdev->scsi_level >= SCSI_1 && sdev->scsi_level <= SCSI_2)
		cmd->cmnd[1] = u8((cmd->cmnd[1] & 0x1f) | (sdev->lun << 5 & 0xe0));

	if (host->resetting) {
		// After a reset the CPU busy-waits until 2000 jiffies have passed since last_reset. The
		// flag is then cleared, so later commands do not wait again.
		unsigned long timeout = host->last_reset + 2000;
		if (time_before(jiffies, timeout)) {
			while (time_before(jiffies, timeout))
				mdelay(1);
		}
		host->resetting = 0;
	}
	// scsi_host_alloc() sets the limit to 12, so a 16-byte CDB is aborted here unless the driver
	// has raised it.
	if (cmd->cmd_len > host->max_cmd_len) {
		cmd->result = DID_ABORT << 16;
		scsi_done(cmd);
		return 0;
	}
	if (host->shost_state == SHOST_DEL) {
		cmd->result = DID_NO_CONNECT << 16;
		scsi_done(cmd);
		return 0;
	}
	// Set before the hand-over, because the driver may complete the command before queuecommand()
	// returns. For the same reason the command is not touched again once the driver accepts it.
	cmd->scsi_done = scsi_done;
	int rtn = host->hostt->queuecommand(host, cmd);
	if (rtn) {
		// The device and target codes are kept; any other nonzero answer becomes host busy, so
		// scsi_queue_insert() sees only these three.
		if (rtn != SCSI_MLQUEUE_DEVICE_BUSY && rtn != SCSI_MLQUEUE_TARGET_BUSY)
			rtn = SCSI_MLQUEUE_HOST_BUSY;
		scsi_queue_insert(cmd, rtn);
	}
	return rtn;
}

// Only passes the request to the block layer's completion; the result is evaluated later.
void scsi_done(scsi_cmnd *cmd) { blk_complete_request(cmd->request); }
EXPORT_SYMBOL(scsi_done);

scsi_driver *scsi_cmd_to_driver(scsi_cmnd *cmd)
{
	gendisk *disk = cmd->request ? cmd->request->rq_disk : nullptr;
	if (!disk || !disk->private_data)
		return nullptr;
	// The disk's private data must begin with a pointer to the scsi_driver, since its first word
	// is read as one.
	return *static_cast<scsi_driver **>(disk->private_data);
}

void scsi_finish_command(scsi_cmnd *cmd)
{
	scsi_device *sdev = cmd->device;
	scsi_device_unbusy(sdev);
	// A finished command shows that the host, target and device accept work again, so all three
	// blocked counts are cleared.
	sdev->host->host_blocked = 0;
	sdev->sdev_target->target_blocked = 0;
	sdev->device_blocked = 0;
	// The mask ignores the top bit, so both 0x70 and 0xf0 count as valid sense and set the driver
	// byte.
	if ((cmd->sense_buffer[0] & 0x70) == 0x70)
		cmd->result |= DRIVER_SENSE << 24;
	unsigned good_bytes = scsi_bufflen(cmd);
	if (cmd->request->cmd_type != RQ_TYPE_PACKET) {
		scsi_driver *drv = scsi_cmd_to_driver(cmd);
		if (drv && drv->done)
			good_bytes = drv->done(cmd);
	}
	// The residue is taken off only when the full length still stands: 4096 bytes with 512 left
	// over give 3584. A shorter count from the driver's done() is kept, and packet requests are
	// left at full length.
	if (good_bytes == scsi_bufflen(cmd) && cmd->request->cmd_type != RQ_TYPE_PACKET)
		good_bytes -= scsi_get_resid(cmd);
	scsi_io_completion(cmd, good_bytes);
}
EXPORT_SYMBOL(scsi_finish_command);

/* Queue depth. */

void scsi_adjust_queue_depth(scsi_device *sdev, int tagged, int tags)
{
	if (tags <= 0)
		return;
	guard<irqsave> g;
	blk_queue *q = sdev->request_queue;
	// Only a queue with its own tag map is resized; a map shared by the whole host is left alone.
	// If resizing fails, the old depth and tag settings stay.
	if (!sdev->host->bqt && blk_queue_tagged(q) && blk_queue_resize_tags(q, tags) != 0)
		return;
	sdev->queue_depth = u16(tags);
	switch (tagged) {
	case MSG_ORDERED_TAG:
		sdev->ordered_tags = 1;
		sdev->simple_tags = 1;
		break;
	case MSG_SIMPLE_TAG:
		sdev->ordered_tags = 0;
		sdev->simple_tags = 1;
		break;
	default:
		dev_printk(KERN_WARNING, &sdev->sdev_gendev, "scsi_adjust_queue_depth, bad queue type, disabled\n");
		// An unknown type is treated as untagged after the warning; the new depth has already been
		// stored.
		[[fallthrough]];
	case 0:
		sdev->ordered_tags = 0;
		sdev->simple_tags = 0;
		break;
	}
}
EXPORT_SYMBOL(scsi_adjust_queue_depth);

int scsi_track_queue_full(scsi_device *sdev, int depth)
{
	/* One report per 16-jiffy window. */
	if ((jiffies >> 4) == (sdev->last_queue_full_time >> 4))
		return 0;
	sdev->last_queue_full_time = jiffies;
	if (sdev->last_queue_full_depth != depth) {
		sdev->last_queue_full_count = 1;
		sdev->last_queue_full_depth = u16(depth);
	} else {
		sdev->last_queue_full_count++;
	}
	// The same depth must be reported in more than ten windows before anything changes; a
	// different depth restarts the count at 1. The result is 0 for no change, -1 when tagging is
	// switched off, or else the new depth.
	if (sdev->last_queue_full_count <= 10)
		return 0;
	// A depth below 8 turns tagging off and goes back to the host's cmd_per_lun.
	if (sdev->last_queue_full_depth < 8) {
		scsi_adjust_queue_depth(sdev, 0, sdev->host->cmd_per_lun);
		return -1;
	}
	scsi_adjust_queue_depth(sdev, sdev->ordered_tags ? MSG_ORDERED_TAG : MSG_SIMPLE_TAG, depth);
	return depth;
}
EXPORT_SYMBOL(scsi_track_queue_full);

/* Device information. */

namespace {

int scsi_vpd_inquiry(scsi_device *sdev, unsigned char *buffer, u8 page, unsigned len)
{
	// The 1 in byte 1 asks for a vital product data page, and bytes 3 and 4 hold the length with
	// the high byte first: 255 becomes 00 ff.
	unsigned char cmd[16] = {INQUIRY, 1, page, u8(len >> 8), u8(len)};
	int result = scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, buffer, len, nullptr, 30 * HZ, 3, nullptr);
	if (result)
		return result;
	// The reply repeats the page code in byte 1. A mismatch means that the device answered with
	// something else, so the data is refused.
	if (buffer[1] != page)
		return -EIO;
	return 0;
}

} // namespace

int scsi_get_vpd_page(scsi_device *sdev, u8 page, unsigned char *buf, int buf_len)
{
	// Page 0 lists the supported pages and is read into the caller's own buffer, which the wanted
	// page then overwrites. Asking for page 0 itself ends here.
	if (scsi_vpd_inquiry(sdev, buf, 0, buf_len))
		return -EINVAL;
	if (page == 0)
		return 0;
	int n = buf[3];
	// Byte 3 holds the number of entries, which start at byte 4. With a 36-byte buffer at most 32
	// of them can be checked, even if the device lists more.
	for (int i = 0; i < n && i < buf_len - 4; i++)
		if (buf[i + 4] == page)
			goto found;
	/* Only a list that went on past the buffer may hold the page unseen. */
	if (n <= buf_len - 4)
		return -EINVAL;
found:
	if (scsi_vpd_inquiry(sdev, buf, page, buf_len))
		return -EINVAL;
	return 0;
}
EXPORT_SYMBOL(scsi_get_vpd_page);

int scsi_report_opcode(scsi_device *sdev, unsigned char *buffer, unsigned len, unsigned char opcode)
{
	// Devices that cannot be asked get 0, the same answer as for an unsupported operation code.
	if (sdev->no_report_opcodes || sdev->scsi_level < SCSI_SPC_3)
		return 0;
	unsigned char cmd[16] = {MAINTENANCE_IN, MI_REPORT_SUPPORTED_OPERATION_CODES, 1, opcode};
	scsi_put_be32(cmd + 6, len);
	// Cleared first, so that a command failing without data reads as unsupported in the final
	// test. That test looks at byte 1, so the buffer needs at least two bytes.
	memset(buffer, 0, len);
	scsi_sense_hdr sshdr;
	int result = scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, buffer, len, &sshdr, 30 * HZ, 3, nullptr);
	// The device rejected either the query's operation code (0x20) or a field in its CDB (0x24),
	// so it cannot answer.
	if (result && scsi_sense_valid(&sshdr) && sshdr.sense_key == ILLEGAL_REQUEST &&
	    (sshdr.asc == 0x20 || sshdr.asc == 0x24) && sshdr.ascq == 0x00)
		return 0;
	// The low two bits of byte 1 are the support field; 3 means supported as the standard defines
	// it.
	return (buffer[1] & 3) == 3;
}
EXPORT_SYMBOL(scsi_report_opcode);

/* References and iteration. */

int scsi_device_get(scsi_device *sdev)
{
	if (sdev->sdev_state == SDEV_DEL)
		return -ENXIO;
	if (!get_device(&sdev->sdev_gendev))
		return -ENXIO;
	/* A module being unloaded still lets the device be used. */
	try_module_get(sdev->host->hostt->module);
	return 0;
}
EXPORT_SYMBOL(scsi_device_get);

void scsi_device_put(scsi_device *sdev)
{
	::module *m = sdev->host->hostt->module;
	// scsi_device_get() ignores a failed try_module_get(), so there may be no module reference to
	// give back; the count is tested first.
	if (m && module_refcount(m) != 0)
		module_put(m);
	put_device(&sdev->sdev_gendev);
}
EXPORT_SYMBOL(scsi_device_put);

scsi_device *__scsi_iterate_devices(Scsi_Host *shost, scsi_device *prev)
{
	// The caller's reference on prev keeps its list node usable as the starting point. A null prev
	// starts at the head of the host's list.
	list_head *list = prev ? &prev->siblings : &shost->__devices;
	scsi_device *next = nullptr;
	{
		unsigned long flags = scsi_host_lock_irqsave(shost);
		for (list_head *l = list->next; l != &shost->__devices; l = l->next) {
			scsi_device *sdev = list_entry(l, scsi_device, siblings);
			if (sdev->sdev_state == SDEV_DEL)
				continue;
			if (!scsi_device_get(sdev)) {
				next = sdev;
				break;
			}
		}
		scsi_host_unlock_irqrestore(shost, flags);
	}
	// Dropped only after the next device is found and interrupts are restored, since the last put
	// may run the release. A caller that leaves the loop early still holds the current device and
	// must put it.
	if (prev)
		scsi_device_put(prev);
	return next;
}
EXPORT_SYMBOL(__scsi_iterate_devices);

void starget_for_each_device(scsi_target *starget, void *data, void (*fn)(scsi_device *, void *))
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	scsi_device *sdev;
	shost_for_each_device(sdev, shost)
		if (sdev->channel == starget->channel && sdev->id == starget->id)
			fn(sdev, data);
}
EXPORT_SYMBOL(starget_for_each_device);

void __starget_for_each_device(scsi_target *starget, void *data, void (*fn)(scsi_device *, void *))
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	scsi_device *sdev;
	__shost_for_each_device(sdev, shost)
		if (sdev->channel == starget->channel && sdev->id == starget->id)
			fn(sdev, data);
}
EXPORT_SYMBOL(__starget_for_each_device);

scsi_device *__scsi_device_lookup_by_target(scsi_target *starget, unsigned lun)
{
	scsi_device *sdev;
	// Deleted devices are skipped, so a live one with the same LUN further along is still found.
	// No reference is taken; the caller must keep the list stable while it uses the result.
	list_for_each_entry(sdev, &starget->devices, same_target_siblings) {
		if (sdev->sdev_state == SDEV_DEL)
			continue;
		if (sdev->lun == lun)
			return sdev;
	}
	return nullptr;
}
EXPORT_SYMBOL(__scsi_device_lookup_by_target);

scsi_device *scsi_device_lookup_by_target(scsi_target *starget, unsigned lun)
{
	Scsi_Host *shost = dev_to_shost(starget->dev.parent);
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_device *sdev = __scsi_device_lookup_by_target(starget, lun);
	// The reference is taken before interrupts are restored. If it is refused, the caller gets
	// null; otherwise it must call scsi_device_put().
	if (sdev && scsi_device_get(sdev))
		sdev = nullptr;
	scsi_host_unlock_irqrestore(shost, flags);
	return sdev;
}
EXPORT_SYMBOL(scsi_device_lookup_by_target);

scsi_device *__scsi_device_lookup(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun)
{
	scsi_device *sdev;
	// The device state is not looked at here; scsi_device_lookup() relies on scsi_device_get() to
	// refuse a deleted device.
	list_for_each_entry(sdev, &shost->__devices, siblings)
		if (sdev->channel == channel && sdev->id == id && sdev->lun == lun)
			return sdev;
	return nullptr;
}
EXPORT_SYMBOL(__scsi_device_lookup);

scsi_device *scsi_device_lookup(Scsi_Host *shost, unsigned channel, unsigned id, unsigned lun)
{
	unsigned long flags = scsi_host_lock_irqsave(shost);
	scsi_device *sdev = __scsi_device_lookup(shost, channel, id, lun);
	if (sdev && scsi_device_get(sdev))
		sdev = nullptr;
	scsi_host_unlock_irqrestore(shost, flags);
	return sdev;
}
EXPORT_SYMBOL(scsi_device_lookup);

/* Start-up. */

namespace {

int __init init_scsi()
{
	// Each step has a label below that undoes the ones before it, in reverse order. A new step
	// needs its own label in the matching place, and its counterpart in exit_scsi().
	int error = scsi_init_queue();
	if (error)
		goto fail;
	error = scsi_init_procfs();
	if (error)
		goto cleanup_queue;
	error = scsi_init_devinfo();
	if (error)
		goto cleanup_procfs;
	error = scsi_init_hosts();
	if (error)
		goto cleanup_devlist;
	error = scsi_init_sysctl();
	if (error)
		goto cleanup_hosts;
	error = scsi_sysfs_register();
	if (error)
		goto cleanup_sysctl;
	printk(KERN_NOTICE "SCSI subsystem initialized\n");
	return 0;

cleanup_sysctl:
	scsi_exit_sysctl();
cleanup_hosts:
	scsi_exit_hosts();
cleanup_devlist:
	scsi_exit_devinfo();
cleanup_procfs:
	scsi_exit_procfs();
cleanup_queue:
	scsi_exit_queue();
fail:
	printk(KERN_ERR "SCSI subsystem failed to initialize, error = %d\n", -error);
	return error;
}

} // namespace

subsys_initcall(init_scsi, 016);

/* The mid layer is built in: this runs only if it is ever torn down. */
[[maybe_unused]] void exit_scsi()
{
	// Runs in the reverse order of init_scsi(), so that no piece goes before those that were
	// started after it.
	scsi_sysfs_unregister();
	scsi_exit_sysctl();
	scsi_exit_hosts();
	scsi_exit_devinfo();
	scsi_exit_procfs();
	scsi_exit_queue();
	async_unregister_domain(&scsi_sd_probe_domain);
}
