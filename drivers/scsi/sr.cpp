/*
 * The SCSI CD-ROM driver: binds write-once and CD/DVD logical units as
 * block devices srN (major 11) under the CD-ROM layer, learns what the
 * drive can do from its capabilities page, turns block requests into
 * READ(10)/WRITE(10), completes partial errors, and tells media changes
 * from GET EVENT STATUS NOTIFICATION and TEST UNIT READY.
 */
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/genhd.h>
#include <qarno/guard.h>
#include <qarno/hardirq.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/irqflags.h>
#include <qarno/mutex.h>
#include <qarno/pm.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_ioctl.h>
#include "sr.h"

namespace {

// Runs CD, DVD and write-once units from probe to removal. sr_probe ties a scsi_cd to a disk and a
// minor, asks for the drive's abilities and installs sr_prep_fn, which turns file system requests
// into ten-byte commands; sr_done works out how much of a failed one is good. Block-layer calls
// enter through sr_bdops, pass to the CD-ROM layer and return through sr_dops. Opens, releases and
// ioctls hold sr_mutex; references are counted under sr_ref_mutex, taken second. sr_check_events
// clears the device's changed flag, and sr_prep_fn refuses file system requests while it is set.
constexpr int SCSI_CDROM_MAJOR = 11;
constexpr unsigned SR_DISKS = 256;
constexpr unsigned SR_CAPACITY_GUESS = 0x1fffff;
constexpr unsigned FMODE_NDELAY = 0x40;
constexpr int SR_CAPABILITIES = CDC_CLOSE_TRAY | CDC_OPEN_TRAY | CDC_LOCK | CDC_SELECT_SPEED | CDC_SELECT_DISC |
				CDC_MULTI_SESSION | CDC_MCN | CDC_MEDIA_CHANGED | CDC_PLAY_AUDIO | CDC_RESET |
				CDC_DRIVE_STATUS | CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_DVD_RAM |
				CDC_GENERIC_PACKET | CDC_MRW | CDC_MRW_W | CDC_RAM;
// Catches a change in any CDC_ constant that would alter the set of abilities offered to the
// CD-ROM layer.
static_assert(SR_CAPABILITIES == 0x3bfbff);

// One bit per minor, set while a drive holds it; read and changed under an irqsave guard.
unsigned long sr_index_bits[SR_DISKS / (8 * sizeof(unsigned long))];
DEFINE_MUTEX(sr_mutex);
DEFINE_MUTEX(sr_ref_mutex);

// Indexed by the top three bits of the capabilities page's byte 6, hence eight entries, the
// unnamed ones empty.
const char *const loadmech[] = {"caddy", "tray", "pop-up", "", "changer", "cartridge changer", "", ""};

int sr_probe(device *dev);
int sr_remove(device *dev);
int sr_done(scsi_cmnd *scmd);

/* A drive with a disc in it stays awake: the disc's state lives there. */
int sr_runtime_suspend(device *dev)
{
	auto *cd = static_cast<scsi_cd *>(dev_get_drvdata(dev));
	return cd->media_present ? -EBUSY : 0;
}

const dev_pm_ops sr_pm_ops = {
	.runtime_suspend = sr_runtime_suspend,
};

scsi_driver sr_template = {
	.gendrv = {.name = "sr", .probe = sr_probe, .remove = sr_remove, .pm = &sr_pm_ops},
	.done = sr_done,
};

// private_data holds the address of the scsi_cd's driver member, not of the record, so
// container_of steps back to the start. It must not be called once sr_kref_release has cleared
// private_data.
scsi_cd *scsi_cd_of(gendisk *disk) { return container_of(static_cast<scsi_driver **>(disk->private_data), scsi_cd, driver); }

// Runs when the last reference goes, with sr_ref_mutex held. scsi_cd_get reads private_data under
// the same mutex, so after this it finds null and not a freed record.
void sr_kref_release(scsi_cd *cd)
{
	gendisk *disk = cd->disk;
	{
		guard<irqsave> g;
		__clear_bit(unsigned(disk->first_minor), sr_index_bits);
	}
	unregister_cdrom(&cd->cdi);
	disk->private_data = nullptr;
	put_disk(disk);
	kfree(cd);
}

/* Under sr_ref_mutex. */
void put_ref(scsi_cd *cd)
{
	if (!--cd->refs)
		sr_kref_release(cd);
}

// Takes two references, one on the record and one on the SCSI device, or neither: if the device
// refuses, the record's count is put back. Each success must be matched by scsi_cd_put.
scsi_cd *scsi_cd_get(gendisk *disk)
{
	guard<mutex_held> ref_held(&sr_ref_mutex);
	if (!disk->private_data)
		return nullptr;
	scsi_cd *cd = scsi_cd_of(disk);
	cd->refs++;
	if (scsi_device_get(cd->device)) {
		put_ref(cd);
		return nullptr;
	}
	return cd;
}

void scsi_cd_put(scsi_cd *cd)
{
	// Saved first because put_ref may free cd, and the device reference is dropped after it.
	scsi_device *sdev = cd->device;
	guard<mutex_held> ref_held(&sr_ref_mutex);
	put_ref(cd);
	scsi_device_put(sdev);
}

/* Status of good answers: CONDITION MET and the INTERMEDIATE ones count. */
bool good_status(int result) { return scsi_status_is_good(result); }

void get_capabilities(scsi_cd *cd)
{
	constexpr int MODE_LEN = 128;
	u8 *buffer = static_cast<u8 *>(kmalloc(512, GFP_KERNEL | __GFP_ZERO));
	if (!buffer) {
		printk(KERN_ERR "sr: out of memory.\n");
		return;
	}
	// The answer is not used. A unit attention waiting in the drive is reported to this command
	// rather than to the MODE SENSE that follows.
	scsi_test_unit_ready(cd->device, SR_TIMEOUT, SR_MAX_RETRIES, nullptr);
	scsi_mode_data data;
	int rc = scsi_mode_sense(cd->device, 0, 0x2a, buffer, MODE_LEN, SR_TIMEOUT, 3, &data, nullptr);
	// The page starts after the mode header and any block descriptors. With an 8-byte header and
	// no descriptors n is 8, and since bytes up to p[15] are read, the reply must reach 24.
	unsigned n = data.header_length + data.block_descriptor_length;
	/* The page must lie inside what the drive sent and what was asked for. */
	bool have_page = good_status(rc) && n + 16 <= min(data.length, unsigned(MODE_LEN));
	if (!have_page) {
		cd->cdi.speed = 1;
		// Without the page the optional abilities are masked off and the drive is treated as a
		// plain single-speed reader.
		cd->cdi.mask |= CDC_CD_R | CDC_CD_RW | CDC_DVD_R | CDC_DVD | CDC_DVD_RAM | CDC_SELECT_DISC |
				CDC_SELECT_SPEED | CDC_MRW | CDC_MRW_W | CDC_RAM;
		kfree(buffer);
		printk(KERN_INFO "%s: scsi-1 drive\n", cd->cdi.name);
		return;
	}
	const u8 *p = buffer + n;
	// The page gives kilobytes per second, and 176 is one CD speed: 4234 / 176 gives 24x.
	cd->cdi.speed = ((p[8] << 8) + p[9]) / 176;
	cd->readcd_known = 1;
	cd->readcd_cdda = p[5] & 1;
	printk(KERN_INFO "%s: scsi3-mmc drive: %dx/%dx %s%s%s%s%s%s\n", cd->cdi.name, ((p[14] << 8) + p[15]) / 176,
	       cd->cdi.speed, p[3] & 1 ? "writer " : "", p[3] & 0x20 ? "dvd-ram " : "", p[2] & 0x2 ? "cd/rw " : "",
	       p[4] & 0x20 ? "xa/form2 " : "", p[5] & 1 ? "cdda " : "", loadmech[p[6] >> 5]);
	// Type 0 is a caddy, which has no tray to close.
	if ((p[6] >> 5) == 0)
		cd->cdi.mask |= CDC_CLOSE_TRAY;
	/* What the page's bits say the drive can do; the mask holds what it cannot. */
	static constexpr struct {
		u8 byte, bit;
		int capability;
	} can[] = {
		{2, 0x8, CDC_DVD},  {3, 0x20, CDC_DVD_RAM}, {3, 0x10, CDC_DVD_R},
		{3, 0x2, CDC_CD_RW}, {3, 0x1, CDC_CD_R},    {6, 0x8, CDC_OPEN_TRAY},
	};
	for (const auto &c : can)
		if (!(p[c.byte] & c.bit))
			cd->cdi.mask |= c.capability;
	// Types 4 and 5 are changers, so the drive is asked for its number of slots. Others keep the 1
	// set by sr_probe and lose disc selection below.
	if ((p[6] >> 5) == 4 || (p[6] >> 5) == 5)
		cd->cdi.capacity = cdrom_number_of_slots(&cd->cdi);
	if (cd->cdi.capacity <= 1)
		cd->cdi.mask |= CDC_SELECT_DISC;
	// A set mask bit means the ability is missing, so the device becomes writeable unless all four
	// of these are masked. sr_prep_fn refuses writes without that flag.
	if ((cd->cdi.mask & (CDC_DVD_RAM | CDC_MRW_W | CDC_RAM | CDC_CD_RW)) !=
	    (CDC_DVD_RAM | CDC_MRW_W | CDC_RAM | CDC_CD_RW))
		cd->device->writeable = 1;
	kfree(buffer);
}

// Reads the disc's size and block length and stores the capacity in 512-byte sectors. For a last
// block of 359999 and 2048-byte blocks that is 360000 * 4, or 1440000 sectors. If memory runs out,
// the earlier values stay.
void get_sectorsize(scsi_cd *cd)
{
	const u8 cmd[10] = {GPCMD_READ_CAPACITY};
	u8 *buffer = static_cast<u8 *>(kmalloc(512, GFP_KERNEL | __GFP_ZERO));
	if (!buffer)
		return;
	// Starts nonzero so that the loop runs at least once; it stops at the first success or after
	// three tries.
	int the_result = 1;
	for (int retries = 3; the_result && retries; retries--) {
		memset(buffer, 0, 8);
		the_result = scsi_execute_req(cd->device, cmd, DMA_FROM_DEVICE, buffer, 8, nullptr, SR_TIMEOUT,
					      SR_MAX_RETRIES, nullptr);
	}
	blk_queue *queue = cd->device->request_queue;
	if (the_result) {
		cd->capacity = SR_CAPACITY_GUESS;
		blk_queue_logical_block_size(queue, 2048);
		kfree(buffer);
		return;
	}
	// The drive reports the address of its last block, so the count is one more.
	cd->capacity = scsi_get_be32(buffer) + 1;
	long last_written;
	// Both numbers are still in the disc's own blocks here, so this comparison has to come before
	// the conversion to 512-byte sectors.
	if (!cdrom_get_last_written(&cd->cdi, &last_written) && last_written > long(cd->capacity))
		cd->capacity = unsigned(last_written);
	int sector_size = int(scsi_get_be32(buffer + 4));
	switch (sector_size) {
	// A missing size and the two raw CD sizes are handled as 2048.
	case 0:
	case 2340:
	case 2352:
		sector_size = 2048;
		[[fallthrough]];
	case 2048:
		cd->capacity *= 4;
		[[fallthrough]];
	case 512:
		break;
	default:
		printk(KERN_INFO "%s: unsupported sector size %d.\n", cd->cdi.name, sector_size);
		// An unsupported size leaves a disk of no sectors, which is published below like any other
		// result.
		cd->capacity = 0;
	}
	cd->device->sector_size = unsigned(sector_size);
	set_capacity(cd->disk, cd->capacity);
	blk_queue_logical_block_size(queue, u16(sector_size));
	kfree(buffer);
}

/* Messages about a command carry the disk's name. */
void cmd_printk(const char *level, scsi_cmnd *scmd, const char *fmt, int a = 0, int b = 0)
{
	char text[96];
	snprintf(text, sizeof(text), fmt, a, b);
	request *req = scmd->request;
	if (req && req->rq_disk)
		dev_printk(level, &scmd->device->sdev_gendev, "[%s] %s", req->rq_disk->disk_name, text);
	else
		dev_printk(level, &scmd->device->sdev_gendev, "%s", text);
}

// Prepares a request for the drive. Packet requests carry their own command and need just the SCSI
// setup; file system requests get a READ(10) or WRITE(10) built here; other types are killed.
// Every exit goes through scsi_prep_return, and ret stays BLKPREP_KILL through the checks, so
// leaving at one of them fails the request.
int sr_prep_fn(blk_queue *q, request *rq)
{
	auto *sdev = static_cast<scsi_device *>(q->queuedata);
	int ret;
	if (rq->cmd_type == RQ_TYPE_PACKET) {
		ret = scsi_setup_blk_pc_cmnd(sdev, rq);
		return scsi_prep_return(q, rq, ret);
	}
	if (rq->cmd_type != RQ_TYPE_FS)
		return scsi_prep_return(q, rq, BLKPREP_KILL);
	ret = scsi_setup_fs_cmnd(sdev, rq);
	if (ret != BLKPREP_OK)
		return scsi_prep_return(q, rq, ret);

	auto *scmd = static_cast<scsi_cmnd *>(rq->special);
	scsi_cd *cd = scsi_cd_of(rq->rq_disk);
	ret = BLKPREP_KILL;
	// After a media change, requests are refused until sr_check_events has reported the change and
	// cleared the flag; data meant for the old disc must not reach the new one.
	if (!cd->device || !scsi_device_online(cd->device) || cd->device->changed)
		return scsi_prep_return(q, rq, ret);

	unsigned s_size = cd->device->sector_size;
	/*
	 * Switching back to 2048 means a MODE SELECT and a wait for it,
	 * which cannot happen here: this runs under the queue lock with
	 * interrupts masked, and the command would need this queue. The
	 * switch is made at release and revalidation; this request is
	 * refused for its size below.
	 */
	if (s_size > 2048)
		printk("sr: can't switch blocksize: in interrupt\n");
	if (s_size != 512 && s_size != 1024 && s_size != 2048) {
		cmd_printk(KERN_ERR, scmd, "bad sector size %d\n", int(s_size));
		return scsi_prep_return(q, rq, ret);
	}
	if (rq_data_dir(rq) == WRITE) {
		if (!cd->device->writeable)
			return scsi_prep_return(q, rq, ret);
		scmd->cmnd[0] = GPCMD_WRITE_10;
		scmd->sc_data_direction = DMA_TO_DEVICE;
		cd->cdi.media_written = 1;
	} else {
		scmd->cmnd[0] = GPCMD_READ_10;
		scmd->sc_data_direction = DMA_FROM_DEVICE;
	}
	unsigned size = 0;
	scatterlist *sg;
	int i;
	scsi_for_each_sg(scmd, sg, scsi_sg_count(scmd), i)
		size += sg->length;
	if (size != scsi_bufflen(scmd)) {
		cmd_printk(KERN_ERR, scmd, "mismatch count %d, bytes %d\n", int(size), int(scsi_bufflen(scmd)));
		// The segments hold less than the command claims, so its length is lowered to what is
		// really there.
		if (scsi_bufflen(scmd) > size)
			scmd->sdb.length = size;
	}
	unsigned per = s_size >> 9;
	// The drive works in whole blocks. With 2048-byte blocks per is 4, so the start must be a
	// multiple of 4 sectors and the length a multiple of 2048 bytes.
	if ((blk_rq_pos(rq) & (per - 1)) || (scsi_bufflen(scmd) % s_size)) {
		cmd_printk(KERN_NOTICE, scmd, "unaligned transfer\n");
		return scsi_prep_return(q, rq, ret);
	}
	unsigned this_count = (scsi_bufflen(scmd) >> 9) / per;
	// The command's length field has 16 bits. The buffer length is cut along with the count so
	// that the two agree.
	if (this_count > 0xffff) {
		this_count = 0xffff;
		scmd->sdb.length = this_count * s_size;
	}
	// From 512-byte sectors to the drive's blocks: a request at sector 4096 for 32768 bytes starts
	// at block 1024 and covers 16 blocks.
	u32 block = u32(blk_rq_pos(rq) / per);
	scmd->cmnd[1] = 0;
	// Bytes 2 to 5 take the block address and bytes 7 and 8 the count, both with the high byte
	// first.
	scsi_put_be32(scmd->cmnd + 2, block);
	scmd->cmnd[6] = 0;
	scmd->cmnd[7] = u8(this_count >> 8);
	scmd->cmnd[8] = u8(this_count);
	scmd->cmnd[9] = 0;
	scmd->cmd_len = 10;
	scmd->transfersize = s_size;
	scmd->underflow = this_count << 9;
	scmd->allowed = SR_MAX_RETRIES;
	return scsi_prep_return(q, rq, BLKPREP_OK);
}

// Returns how many bytes of the command count as transferred: the full length on success, none on
// an error without usable sense data, and for some errors the part before the bad sector.
int sr_done(scsi_cmnd *scmd)
{
	int result = scmd->result;
	unsigned this_count = scsi_bufflen(scmd);
	unsigned good_bytes = result ? 0 : this_count;
	scsi_cd *cd = scsi_cd_of(scmd->request->rq_disk);
	if (!driver_byte(result) || (scmd->sense_buffer[0] & 0x7f) != 0x70)
		return int(good_bytes);
	switch (scmd->sense_buffer[2] & 0xf) {
	case MEDIUM_ERROR:
	case VOLUME_OVERFLOW:
	case ILLEGAL_REQUEST: {
		// Suppose a 32768-byte read at sector 4000 fails at block 1003. That is sector 4012,
		// rounded down to 4008 for 8-sector bios, so the first 8 sectors, 4096 bytes, are good.
		long error_sector = long(scsi_get_be32(scmd->sense_buffer + 3));
		long block_sectors = scmd->request->bio ? long(scmd->request->bio->bi_size >> 9) : 0;
		if (block_sectors < 4)
			block_sectors = 4;
		if (cd->device->sector_size == 2048)
			error_sector <<= 2;
		/* A bio need not be a power of two of sectors: round down to a whole one. */
		error_sector -= error_sector % block_sectors;
		long good = (error_sector - long(blk_rq_pos(scmd->request))) << 9;
		// A reported sector before the request or past its end says nothing about this transfer,
		// so no bytes are counted.
		good_bytes = good < 0 || good >= long(scsi_bufflen(scmd)) ? 0 : unsigned(good);
		// An error within the last 300 sectors (75 blocks of 2048 bytes) is taken as the real end
		// of the disc. With capacity 1440000 and an error at 1439800 the disk shrinks to 1439800;
		// cd->capacity keeps its value.
		if (u64(error_sector) < get_capacity(cd->disk) && cd->capacity - unsigned(error_sector) < 4 * 75)
			set_capacity(cd->disk, u64(error_sector));
		break;
	}
	case RECOVERED_ERROR:
		// The drive corrected the error itself, so the data is complete.
		good_bytes = this_count;
		break;
	default:
		break;
	}
	return int(good_bytes);
}

// The references taken here last as long as the open and are dropped by sr_block_release, or at
// once if the CD-ROM layer refuses.
int sr_block_open(block_device *bdev, unsigned mode)
{
	guard<mutex_held> held(&sr_mutex);
	scsi_cd *cd = scsi_cd_get(bdev->bd_disk);
	if (!cd)
		return -ENXIO;
	int ret = cdrom_open(&cd->cdi, bdev, mode);
	if (ret)
		scsi_cd_put(cd);
	return ret;
}

int sr_block_release(gendisk *disk, unsigned mode)
{
	scsi_cd *cd = scsi_cd_of(disk);
	// The mutex is a global, not part of cd, so it can still be unlocked after scsi_cd_put has
	// freed the record.
	guard<mutex_held> held(&sr_mutex);
	cdrom_release(&cd->cdi, mode);
	scsi_cd_put(cd);
	return 0;
}

// Offers the request to one layer after another. -ENOSYS from the CD-ROM layer and -ENODEV from
// the non-blocking SCSI calls mean "not mine" and pass it on; any other result, errors included,
// is final.
int sr_block_ioctl(block_device *bdev, unsigned mode, unsigned cmd, unsigned long arg)
{
	scsi_cd *cd = scsi_cd_of(bdev->bd_disk);
	scsi_device *sdev = cd->device;
	void *argp = reinterpret_cast<void *>(arg);
	guard<mutex_held> held(&sr_mutex);
	if (cmd == SCSI_IOCTL_GET_IDLUN || cmd == SCSI_IOCTL_GET_BUS_NUMBER)
		return scsi_ioctl(sdev, int(cmd), argp);
	int ret = cdrom_ioctl(&cd->cdi, bdev, mode, cmd, arg);
	if (ret != -ENOSYS)
		return ret;
	ret = scsi_nonblockable_ioctl(sdev, int(cmd), argp, (mode & FMODE_NDELAY) != 0);
	if (ret != -ENODEV)
		return ret;
	return scsi_ioctl(sdev, int(cmd), argp);
}

unsigned sr_block_check_events(gendisk *disk, unsigned clearing)
{
	scsi_cd *cd = scsi_cd_of(disk);
	// While event checks are disabled for the device, no command is sent and no event reported.
	if (__atomic_load_n(&cd->device->disk_events_disable_depth, __ATOMIC_RELAXED))
		return 0;
	return cdrom_check_events(&cd->cdi, clearing);
}

int sr_block_revalidate_disk(gendisk *disk)
{
	scsi_cd *cd = scsi_cd_of(disk);
	// With no disc ready there is nothing to measure; the old size stays, and this is not an
	// error.
	if (scsi_test_unit_ready(cd->device, SR_TIMEOUT, SR_MAX_RETRIES, nullptr))
		return 0;
	sr_cd_check(&cd->cdi);
	get_sectorsize(cd);
	return 0;
}

const block_device_operations sr_bdops = {
	.open = sr_block_open,
	.release = sr_block_release,
	.ioctl = sr_block_ioctl,
	.check_events = sr_block_check_events,
	.revalidate_disk = sr_block_revalidate_disk,
};

int sr_open(cdrom_device_info *cdi, int)
{
	scsi_cd *cd = static_cast<scsi_cd *>(cdi->handle);
	return scsi_block_when_processing_errors(cd->device) ? 0 : -ENXIO;
}

void sr_release(cdrom_device_info *cdi)
{
	scsi_cd *cd = static_cast<scsi_cd *>(cdi->handle);
	// sr_prep_fn cannot change the block length itself and rejects sizes above 2048, so a raw size
	// must be undone here, where sleeping is possible.
	if (cd->device->sector_size > 2048)
		sr_set_blocklength(cd, 2048);
}

cdrom_device_ops sr_dops = {
	.open = sr_open,
	.release = sr_release,
	.drive_status = sr_drive_status,
	.check_events = sr_check_events,
	.tray_move = sr_tray_move,
	.lock_door = sr_lock_door,
	.select_speed = sr_select_speed,
	.get_last_session = sr_get_last_session,
	.get_mcn = sr_get_mcn,
	.reset = sr_reset,
	.audio_ioctl = sr_audio_ioctl,
	.capability = SR_CAPABILITIES,
	.generic_packet = sr_packet,
};

// Builds the record, disk and minor, then questions the drive, and registers last. A failure on
// the way gives back what was taken so far, including the queue's prep function once it has been
// replaced.
int sr_probe(device *dev)
{
	scsi_device *sdev = to_scsi_device(dev);
	if (sdev->type != TYPE_ROM && sdev->type != TYPE_WORM)
		return -ENODEV;
	auto *cd = static_cast<scsi_cd *>(kmalloc(sizeof(scsi_cd), GFP_KERNEL | __GFP_ZERO));
	if (!cd)
		return -ENOMEM;
	// This reference belongs to the binding and is dropped by sr_remove.
	cd->refs = 1;
	gendisk *disk = alloc_disk(1);
	if (!disk) {
		kfree(cd);
		return -ENOMEM;
	}
	unsigned minor;
	{
		guard<irqsave> g;
		// The search and the set share one guard, or two probes could pick the same minor. A
		// result of SR_DISKS means that all 256 are taken.
		minor = unsigned(find_first_zero_bit(sr_index_bits, SR_DISKS));
		if (minor < SR_DISKS)
			__set_bit(minor, sr_index_bits);
	}
	if (minor == SR_DISKS) {
		put_disk(disk);
		kfree(cd);
		return -EBUSY;
	}
	disk->major = SCSI_CDROM_MAJOR;
	disk->first_minor = int(minor);
	snprintf(disk->disk_name, sizeof(disk->disk_name), "sr%u", minor);
	disk->fops = &sr_bdops;
	disk->flags = GENHD_FL_CD | GENHD_FL_BLOCK_EVENTS_ON_EXCL_WRITE;
	disk->events = DISK_EVENT_MEDIA_CHANGE | DISK_EVENT_EJECT_REQUEST;
	sdev->request_queue->rq_timeout = SR_TIMEOUT;

	cd->device = sdev;
	cd->disk = disk;
	cd->driver = &sr_template;
	cd->capacity = SR_CAPACITY_GUESS;
	// Makes the first event check report a media change; until then sr_prep_fn turns file system
	// requests away.
	sdev->changed = 1;
	cd->media_present = 1;
	cd->use = 1;
	cd->readcd_known = 0;
	cd->readcd_cdda = 0;
	cd->cdi.ops = &sr_dops;
	cd->cdi.handle = cd;
	cd->cdi.mask = 0;
	cd->cdi.capacity = 1;
	snprintf(cd->cdi.name, sizeof(cd->cdi.name), "sr%u", minor);
	sdev->sector_size = 2048;

	// Needs the name, ops, mask and slot count set above, and has to come before register_cdrom,
	// which should see the finished mask.
	get_capabilities(cd);
	blk_queue_prep_rq(sdev->request_queue, sr_prep_fn);
	sr_vendor_init(cd);

	/* Under its SCSI device once that is in sysfs: the bus probes it from there, before the device counts as visible. */
	disk->driverfs_dev = sdev->sdev_gendev.kobj.state_in_sysfs ? &sdev->sdev_gendev : nullptr;
	set_capacity(disk, cd->capacity);
	// Points at the member, as scsi_cd_of expects.
	disk->private_data = &cd->driver;
	disk->queue = sdev->request_queue;
	cd->cdi.disk = disk;
	if (register_cdrom(&cd->cdi)) {
		blk_queue_prep_rq(sdev->request_queue, scsi_prep_fn);
		{
			guard<irqsave> g;
			__clear_bit(minor, sr_index_bits);
		}
		put_disk(disk);
		kfree(cd);
		return -ENOMEM;
	}
	dev_set_drvdata(dev, cd);
	disk->flags |= GENHD_FL_REMOVABLE;
	add_disk(disk);
	dev_printk(KERN_DEBUG, &sdev->sdev_gendev, "Attached scsi CD-ROM %s\n", cd->cdi.name);
	return 0;
}

// The disk goes at once, but the record lives on while a file is open: put_ref frees it when the
// last reference is dropped.
int sr_remove(device *dev)
{
	auto *cd = static_cast<scsi_cd *>(dev_get_drvdata(dev));
	blk_queue_prep_rq(cd->device->request_queue, scsi_prep_fn);
	del_gendisk(cd->disk);
	guard<mutex_held> ref_held(&sr_ref_mutex);
	put_ref(cd);
	return 0;
}

} // namespace

// Combines two sources: the drive's own event report and a TEST UNIT READY, which shows whether a
// disc is present. The second is sent if the caller is clearing a media change or the first is no
// longer believed. A drive whose reports keep disagreeing with it has its event reports ignored
// for media changes.
unsigned sr_check_events(cdrom_device_info *cdi, unsigned clearing, int slot)
{
	scsi_cd *cd = static_cast<scsi_cd *>(cdi->handle);
	scsi_device *sdev = cd->device;
	if (slot != CDSL_CURRENT)
		return 0;
	unsigned events = 0;
	{
		const u8 cmd[10] = {GPCMD_GET_EVENT_STATUS_NOTIFICATION, 1, 0, 0, 0x10, 0, 0, 0, 8, 0};
		u8 buf[8] = {};
		scsi_sense_hdr sshdr;
		int result = scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, buf, sizeof(buf), &sshdr, SR_TIMEOUT,
					      SR_MAX_RETRIES, nullptr);
		if (scsi_sense_valid(&sshdr) && sshdr.sense_key == UNIT_ATTENTION) {
			events = DISK_EVENT_MEDIA_CHANGE;
		} else if (!result && scsi_get_be16(buf) >= 4 && !(buf[2] & 0x80) && (buf[2] & 7) == 4) {
			u8 code = buf[4] & 0xf;
			if (code == 1)
				events = DISK_EVENT_EJECT_REQUEST;
			else if (code == 2)
				events = DISK_EVENT_MEDIA_CHANGE;
		}
		if (events & DISK_EVENT_MEDIA_CHANGE)
			cd->get_event_changed = true;
	}
	if (cd->ignore_get_event) {
		events &= ~DISK_EVENT_MEDIA_CHANGE;
	} else {
		if (sdev->changed) {
			events |= DISK_EVENT_MEDIA_CHANGE;
			// The flag is used up by being reported, and tur_changed remembers that for the
			// comparison at the end.
			sdev->changed = 0;
			cd->tur_changed = true;
		}
		if (!(clearing & DISK_EVENT_MEDIA_CHANGE))
			return events;
	}
	scsi_sense_hdr sshdr;
	int ret = scsi_test_unit_ready(sdev, SR_TIMEOUT, SR_MAX_RETRIES, &sshdr);
	// A drive that is not ready still counts as loaded if it gives valid sense data with a code
	// other than 0x3a. A failure without sense data counts as no disc.
	bool present = good_status(ret) || (scsi_sense_valid(&sshdr) && sshdr.asc != 0x3a);
	// Insertion and removal both count as a change.
	if (cd->media_present != present) {
		sdev->changed = 1;
		cd->media_present = present;
	}
	if (sdev->changed) {
		events |= DISK_EVENT_MEDIA_CHANGE;
		sdev->changed = 0;
		cd->tur_changed = true;
	}
	if (cd->ignore_get_event)
		return events;
	if (!cd->tur_changed) {
		if (cd->get_event_changed) {
			// The old value is tested, so the count passes 0 to 8 quietly and the tenth
			// disagreement trips it. A check in which neither source saw a change resets it; one
			// in which the second source saw a change leaves it alone.
			if (cd->tur_mismatch++ > 8) {
				dev_printk(KERN_WARNING, &sdev->sdev_gendev,
					   "GET_EVENT and TUR disagree continuously, suppress GET_EVENT events\n");
				cd->ignore_get_event = true;
			}
		} else {
			cd->tur_mismatch = 0;
		}
	}
	// Cleared after each full comparison. The early return above keeps both flags, so changes seen
	// by such calls still count in the next one.
	cd->tur_changed = false;
	cd->get_event_changed = false;
	return events;
}

// The major number is claimed before the driver is registered, since registration may probe drives
// immediately; if registration fails, the number is given back.
int init_sr()
{
	int rc = register_blkdev(SCSI_CDROM_MAJOR, "sr");
	if (rc)
		return rc;
	rc = scsi_register_driver(&sr_template.gendrv);
	if (rc)
		unregister_blkdev(SCSI_CDROM_MAJOR, "sr");
	return rc;
}

device_initcall(init_sr, 475);

// Undoes init_sr in reverse, so the drives are unbound while the major number is still held.
void exit_sr()
{
	scsi_unregister_driver(&sr_template.gendrv);
	unregister_blkdev(SCSI_CDROM_MAJOR, "sr");
}
