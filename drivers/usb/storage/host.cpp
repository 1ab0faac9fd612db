/*
 * The SCSI host of a storage interface: its template, command queueing
 * into the control thread, abort and resets, each device's configuration
 * from the quirk flags, the /proc text and the "max_sectors" attribute.
 */
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/kernel.h>
#include <qarno/bootmem.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/usb/hcd.h>
#include <qarno/usb/storage.h>

namespace {

/* The fixed flags' names in bit order, as /proc lists them. */
constexpr const char *flag_names[us_fixed::COUNT] = {
	"SINGLE_LUN",	      "NEED_OVERRIDE",	 "SCM_MULT_TARG",	"FIX_INQUIRY",	   "FIX_CAPACITY",
	"IGNORE_RESIDUE",     "BULK32",		 "NOT_LOCKABLE",	"GO_SLOW",	   "NO_WP_DETECT",
	"MAX_SECTORS_64",     "IGNORE_DEVICE",	 "CAPACITY_HEURISTICS", "MAX_SECTORS_MIN", "BULK_IGNORE_TAG",
	"SANE_SENSE",	      "CAPACITY_OK",	 "BAD_SENSE",		"NO_READ_DISC_INFO", "NO_READ_CAPACITY_16",
	"INITIAL_READ10",     "WRITE_CACHE",
};

const char *host_info(Scsi_Host *host) { return host_storage(host)->scsi_name; }

int slave_alloc(scsi_device *sdev)
{
	sdev->inquiry_len = 36;
	blk_queue_dma_alignment(sdev->request_queue, 512 - 1);
	return 0;
}

int slave_configure(scsi_device *sdev)
{
	us_data *us = host_storage(sdev->host);
	blk_queue *q = sdev->request_queue;
	if (us->fixed_flags & (us_fixed::MAX_SECTORS_64 | us_fixed::MAX_SECTORS_MIN)) {
		unsigned max_sectors = us->fixed_flags & us_fixed::MAX_SECTORS_MIN ? unsigned(PAGE_SIZE >> 9) : 64;
		if (q->limits.max_hw_sectors > max_sectors)
			blk_queue_max_hw_sectors(q, max_sectors);
	} else if (sdev->type == TYPE_TAPE) {
		blk_queue_max_hw_sectors(q, 0x7fffff);
	}
	device *controller = bus_to_hcd(us->udev->bus)->self.controller;
	if (!controller->dma_mask)
		blk_queue_bounce_limit(q, u64(blk_max_low_pfn) << PAGE_SHIFT);

	if (sdev->type == TYPE_DISK) {
		u16 vendor = us->udev->descriptor.idVendor.get();
		if ((vendor == 0x0421 || vendor == 0x04b0 || vendor == 0x0a17 || vendor == 0x22b8) &&
		    !(us->fixed_flags & (us_fixed::FIX_CAPACITY | us_fixed::CAPACITY_OK)))
			us->fixed_flags |= us_fixed::CAPACITY_HEURISTICS;
		if (us->subclass != us_cmdset::SCSI && us->subclass != us_cmdset::CYP_ATACB)
			sdev->use_10_for_ms = 1;
		sdev->mode_sense_192 = 1;
		if (us->fixed_flags & us_fixed::NO_WP_DETECT)
			sdev->skip_mode_page_3f = 1;
		sdev->skip_mode_page_8 = 1;
		sdev->skip_vpd_pages = 1;
		sdev->no_report_opcodes = 1;
		sdev->no_write_same = 1;
		if (us->fixed_flags & us_fixed::FIX_CAPACITY)
			sdev->fix_capacity = 1;
		if (us->fixed_flags & us_fixed::CAPACITY_HEURISTICS)
			sdev->guess_capacity = 1;
		if (us->fixed_flags & us_fixed::NO_READ_CAPACITY_16)
			sdev->no_read_capacity_16 = 1;
		sdev->try_read_capacity_10_first = 1;
		if (sdev->scsi_level > SCSI_SPC_2)
			us->fixed_flags |= us_fixed::SANE_SENSE;
		sdev->retry_hwerror = 1;
		sdev->allow_restart = 1;
		sdev->last_sector_bug = 1;
		if (us->protocol == us_proto::BULK &&
		    !(us->fixed_flags & (us_fixed::FIX_CAPACITY | us_fixed::CAPACITY_OK | us_fixed::SCM_MULT_TARG)))
			us->last_sector_check = true;
		if (us->fixed_flags & us_fixed::WRITE_CACHE)
			sdev->write_cache_default_on = 1;
	} else {
		sdev->use_10_for_ms = 1;
		if (us->fixed_flags & us_fixed::NO_READ_DISC_INFO)
			sdev->no_read_disc_info = 1;
	}
	if ((us->protocol == us_proto::CB || us->protocol == us_proto::CBI) && sdev->scsi_level == SCSI_UNKNOWN)
		us->max_lun = 0;
	if (us->fixed_flags & us_fixed::NOT_LOCKABLE)
		sdev->lockable = 0;
	return 0;
}

int target_alloc(scsi_target *starget)
{
	us_data *us = host_storage(dev_to_shost(starget->dev.parent));
	starget->no_report_luns = 1;
	if (us->subclass == us_cmdset::UFI)
		starget->pdt_1f_for_no_lun = 1;
	return 0;
}

int queuecommand(Scsi_Host *host, scsi_cmnd *cmd)
{
	us_data *us = host_storage(host);
	guard<scsi_host_locked> g(host);
	scsi_cmd_get_serial(host, cmd);
	if (us->cmd) {
		printk(KERN_ERR "usb-storage: Error in %s: us->srb = %p\n", "queuecommand_lck", static_cast<void *>(us->cmd));
		return SCSI_MLQUEUE_HOST_BUSY;
	}
	if (test_bit(us_dyn::DISCONNECTING, &us->dyn_flags)) {
		cmd->result = DID_NO_CONNECT << 16;
		cmd->scsi_done(cmd);
		return 0;
	}
	us->cmd = cmd;
	complete(&us->command_ready);
	return 0;
}

int command_abort(scsi_cmnd *cmd)
{
	Scsi_Host *host = cmd->device->host;
	us_data *us = host_storage(host);
	{
		guard<scsi_host_locked> g(host);
		if (us->cmd != cmd)
			return FAILED;
		set_bit(us_dyn::TIMED_OUT, &us->dyn_flags);
		if (!test_bit(us_dyn::RESETTING, &us->dyn_flags)) {
			set_bit(us_dyn::ABORTING, &us->dyn_flags);
			usb_stor_stop_transport(us);
		}
	}
	wait_for_completion(&us->notify);
	return SUCCESS;
}

int device_reset(scsi_cmnd *cmd)
{
	us_data *us = host_storage(cmd->device->host);
	guard<mutex_held> g(&us->dev_mutex);
	return us->transport_reset(us) < 0 ? FAILED : SUCCESS;
}

int bus_reset(scsi_cmnd *cmd)
{
	us_data *us = host_storage(cmd->device->host);
	return usb_stor_port_reset(us) < 0 ? FAILED : SUCCESS;
}

/* Appends to the /proc text while there is room. */
struct proc_text {
	char *buf;
	int len, room;
	__printf(2, 3) void line(const char *fmt, ...)
	{
		if (len >= room)
			return;
		va_list args;
		va_start(args, fmt);
		int n = vsnprintf(buf + len, size_t(room - len), fmt, args);
		va_end(args);
		len += n < room - len ? n : room - len - 1;
	}
};

int proc_info(Scsi_Host *host, char *buffer, char **start, long offset, int length, int inout)
{
	if (inout)
		return length;
	us_data *us = host_storage(host);
	usb_device *udev = us->udev;
	proc_text t = { buffer, 0, length };
	t.line("   Host scsi%d: usb-storage\n", host->host_no);
	t.line("       Vendor: %s\n", udev->manufacturer	 ? udev->manufacturer
				       : us->entry->vendor_name ? us->entry->vendor_name
								     : "Unknown");
	t.line("      Product: %s\n", udev->product		  ? udev->product
				       : us->entry->product_name ? us->entry->product_name
								      : "Unknown");
	t.line("Serial Number: %s\n", udev->serial ? udev->serial : "None");
	t.line("     Protocol: %s\n", us->protocol_name);
	t.line("    Transport: %s\n", us->transport_name);
	if (t.len < t.room) {
		t.line("       Quirks:");
		for (int i = 0; i < us_fixed::COUNT; i++)
			if (us->fixed_flags & (1ul << i))
				t.line(" %s", flag_names[i]);
		t.line("\n");
	}
	*start = buffer + offset;
	if (t.len < offset)
		return 0;
	return t.len - int(offset) < length ? t.len - int(offset) : length;
}

ssize_t max_sectors_show(device *dev, device_attribute *, char *buf)
{
	scsi_device *sdev = to_scsi_device(dev);
	return snprintf(buf, PAGE_SIZE, "%u\n", sdev->request_queue->limits.max_hw_sectors);
}

ssize_t max_sectors_store(device *dev, device_attribute *, const char *buf, size_t count)
{
	scsi_device *sdev = to_scsi_device(dev);
	unsigned short ms;
	if (sscanf(buf, "%hu", &ms) <= 0)
		return -EINVAL;
	blk_queue_max_hw_sectors(sdev->request_queue, ms);
	return ssize_t(count);
}

device_attribute dev_attr_max_sectors = __ATTR(max_sectors, 0644, max_sectors_show, max_sectors_store);
device_attribute *storage_device_attrs[] = { &dev_attr_max_sectors, nullptr };

} // namespace

scsi_host_template usb_stor_host_template = {
	.name = "usb-storage",
	.info = host_info,
	.queuecommand = queuecommand,
	.eh_abort_handler = command_abort,
	.eh_device_reset_handler = device_reset,
	.eh_bus_reset_handler = bus_reset,
	.slave_alloc = slave_alloc,
	.slave_configure = slave_configure,
	.target_alloc = target_alloc,
	.proc_info = proc_info,
	.proc_name = "usb-storage",
	.can_queue = 1,
	.this_id = -1,
	.sg_tablesize = 128,
	.max_sectors = 240,
	.cmd_per_lun = 1,
	.use_clustering = 1,
	.emulated = 1,
	.skip_settle_delay = 1,
	.sdev_attrs = storage_device_attrs,
};

void usb_stor_report_device_reset(us_data *us)
{
	Scsi_Host *host = storage_host(us);
	scsi_report_device_reset(host, 0, 0);
	if (us->fixed_flags & us_fixed::SCM_MULT_TARG)
		for (unsigned i = 1; i < host->max_id; i++)
			scsi_report_device_reset(host, 0, int(i));
}

void usb_stor_report_bus_reset(us_data *us)
{
	Scsi_Host *host = storage_host(us);
	guard<scsi_host_locked> g(host);
	scsi_report_bus_reset(host, 0);
}
