/*
 * SCSI commands through block device nodes: SG_IO, the older send-command
 * request, the CD packet request and the tray requests each become a
 * packet request on the disk's queue, run synchronously, with status and
 * sense copied back. The command filter lets an unprivileged caller send
 * what only reads, and what changes the medium when it opened the node
 * for writing.
 */
#include <asm/page.h>
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/capability.h>
#include <qarno/cdrom.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/genhd.h>
#include <qarno/init.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/scsi_ioctl.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>

namespace {

// Requests enter through scsi_cmd_blk_ioctl, which first limits what a partition node may ask, or
// directly through scsi_cmd_ioctl, which dispatches on the request number. SG_IO and the CD packet
// request meet in sg_io, the latter after send_packet has rewritten its argument as an
// sgio_header; the older request and the tray requests set up their own packet request. Commands
// supplied by the user pass blk_verify_command, which looks up the opcode in this filter, one bit
// per opcode, filled by blk_scsi_ioctl_init. The timeout and reserved size are kept in the queue,
// so they are shared by its users.
struct blk_cmd_filter {
	unsigned long read_ok[BITS_TO_LONGS(256)];
	unsigned long write_ok[BITS_TO_LONGS(256)];
};

/* Filled once at start-up, only read afterwards. */
constinit blk_cmd_filter blk_default_cmd_filter;

// Each byte is an operation code whose bit is set in read_ok. The filter looks at the opcode
// alone, so adding one here lets an unprivileged caller send that command with whatever parameters
// it likes.
constexpr u8 read_safe[] = {
	0x00, 0x03, 0x08, 0x12, 0x1a, 0x1b, 0x1c, 0x23, 0x25, 0x28, 0x2b, 0x2f, 0x37, 0x3c, 0x3e,
	0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x4a, 0x4b, 0x4d, 0x4e, 0x51, 0x52, 0x5a, 0x5c,
	0x88, 0x8f, 0x9e, 0xa0, 0xa3, 0xa4, 0xa8, 0xac, 0xad, 0xb9, 0xba, 0xbc, 0xbe,
};
// Adding or dropping an entry stops the build until this count is changed too.
static_assert(sizeof(read_safe) == 43);

// These are allowed in addition to the read list, when the node was opened for writing.
constexpr u8 write_safe[] = {
	0x04, 0x0a, 0x15, 0x19, 0x1e, 0x2a, 0x2e, 0x35, 0x3f, 0x4c, 0x53, 0x54, 0x55, 0x58,
	0x5b, 0x5d, 0x8a, 0xa1, 0xa2, 0xa3, 0xa6, 0xa7, 0xaa, 0xae, 0xb6, 0xbb, 0xbf, 0xea,
};
static_assert(sizeof(write_safe) == 28);

// Command lengths, indexed by the opcode's top three bits: 0x1b >> 5 is 0, giving 6 bytes, and
// 0xa5 >> 5 is 5, giving 12.
constexpr u8 scsi_command_size_tbl[8] = {6, 10, 10, 12, 16, 12, 10, 10};

/* Operation codes with their own timeouts and retries in the send-command request. */
constexpr u8 SEND_DIAGNOSTIC = 0x1d, FORMAT_UNIT = 0x04, START_STOP = 0x1b, MOVE_MEDIUM = 0xa5,
	     READ_ELEMENT_STATUS = 0xb8, READ_DEFECT_DATA = 0x37;

constexpr unsigned long BLK_DEFAULT_SG_TIMEOUT = 60 * HZ, BLK_MIN_SG_TIMEOUT = 7 * HZ;
constexpr unsigned BLK_MAX_CDB = 16;
constexpr unsigned OMAX_SB_LEN = 16; /* sense bytes the send-command request returns */
constexpr unsigned PACKET_SENSE_LEN = 64;

int put_int(void *arg, int value) { return user_write_value(value, static_cast<int *>(arg)); }

// Limits are kept in 512-byte sectors: 1024 sectors are 524288 bytes.
unsigned max_transfer_bytes(blk_queue *q) { return q->limits.max_sectors << 9; }
unsigned max_hw_transfer_bytes(blk_queue *q) { return q->limits.max_hw_sectors << 9; }

/* Copies the command in and checks it against the filter; the request becomes a packet request. */
int fill_sghdr_rq(blk_queue *q, request *rq, const sgio_header *hdr, unsigned mode)
{
	if (user_read_block(rq->cmd, hdr->cmdp, hdr->cmd_len))
		return -EFAULT;
	// The check runs on the copied bytes, the same ones that are sent, so a later change to the
	// user's buffer has no effect on it.
	if (blk_verify_command(rq->cmd, mode & FMODE_WRITE))
		return -EPERM;
	rq->cmd_len = hdr->cmd_len;
	rq->cmd_type = RQ_TYPE_PACKET;
	rq->timeout = msecs_to_jiffies(hdr->timeout);
	// A timeout of 0 falls back to the queue's setting, then to the 60-second default. Whatever
	// comes out is raised to at least 7 seconds, so a request for 1000 ms waits 7 s.
	if (!rq->timeout)
		rq->timeout = q->sg_timeout;
	if (!rq->timeout)
		rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	if (rq->timeout < BLK_MIN_SG_TIMEOUT)
		rq->timeout = BLK_MIN_SG_TIMEOUT;
	return 0;
}

/* The scatter entries shortened to the transfer length, mapped into the request. */
int map_sg_iov(blk_queue *q, request *rq, const sgio_header *hdr)
{
	size_t size = sizeof(iovec) * hdr->iovec_count;
	iovec *iov = static_cast<iovec *>(kmalloc(size, GFP_KERNEL));
	if (!iov)
		return -ENOMEM;
	if (user_read_block(iov, hdr->dxferp, size)) {
		kfree(iov);
		return -EFAULT;
	}
	size_t len = 0;
	// The sum is checked for overflow, since a wrapped total would look small and slip past the
	// comparison below.
	for (unsigned i = 0; i < hdr->iovec_count; i++)
		if (__builtin_add_overflow(len, iov[i].iov_len, &len)) {
			kfree(iov);
			return -EINVAL;
		}
	unsigned long count = hdr->iovec_count;
	// With two entries of 4096 bytes and a transfer length of 6000, the second is cut to 1904. If
	// the entries add up to less than the transfer length, their sum is what gets mapped.
	if (hdr->dxfer_len < len) {
		count = iov_shorten(iov, count, hdr->dxfer_len);
		len = hdr->dxfer_len;
	}
	int ret = blk_rq_map_user_iov(q, rq, nullptr, iov, int(count), unsigned(len), GFP_KERNEL);
	kfree(iov);
	return ret;
}

/* The output fields from the ended request, the sense bytes, and the user buffers given back. */
int complete_sghdr_rq(request *rq, sgio_header *hdr, bio *b)
{
	int ret = 0;
	// One byte each, from the lowest: status, message, host, driver. 0x08000002 gives status 2,
	// masked status 1 and driver status 8, so info becomes SG_INFO_CHECK.
	unsigned errors = unsigned(rq->errors);
	hdr->status = u8(errors);
	hdr->masked_status = (errors >> 1) & 0x7f;
	hdr->msg_status = u8(errors >> 8);
	hdr->host_status = u8(errors >> 16);
	hdr->driver_status = u8(errors >> 24);
	hdr->info = hdr->masked_status || hdr->host_status || hdr->driver_status ? SG_INFO_CHECK : 0;
	hdr->resid = int(rq->resid_len);
	hdr->sb_len_wr = 0;
	if (rq->sense_len && hdr->sbp) {
		unsigned len = min(unsigned(hdr->mx_sb_len), rq->sense_len);
		if (!user_write_block(hdr->sbp, rq->sense, len))
			hdr->sb_len_wr = u8(len);
		else
			ret = -EFAULT;
	}
	// Runs even when the sense copy failed, because the user buffers must be given back. The first
	// error is the one returned.
	int r = blk_rq_unmap_user(b);
	if (!ret)
		ret = r;
	blk_put_request(rq);
	return ret;
}

int sg_io(blk_queue *q, gendisk *disk, sgio_header *hdr, unsigned mode)
{
	if (hdr->interface_id != 'S' || hdr->cmd_len > BLK_MAX_CDB)
		return -EINVAL;
	if (hdr->dxfer_len > max_hw_transfer_bytes(q))
		return -EIO;
	int writing = 0;
	// The direction matters only when there is data. An unknown or absent direction passes with
	// length 0 and gets -EINVAL otherwise.
	if (hdr->dxfer_len)
		switch (hdr->dxfer_direction) {
		case SG_DXFER_TO_DEV:
			writing = 1;
			break;
		case SG_DXFER_FROM_DEV:
		case SG_DXFER_TO_FROM_DEV:
			break;
		default:
			return -EINVAL;
		}
	request *rq = blk_get_request(q, writing ? WRITE : READ, GFP_KERNEL);
	if (!rq)
		return -ENOMEM;
	/* Whatever keeps the command from the device looks like a bad address to the caller. */
	if (fill_sghdr_rq(q, rq, hdr, mode)) {
		blk_put_request(rq);
		return -EFAULT;
	}
	int ret = 0;
	if (hdr->iovec_count)
		ret = map_sg_iov(q, rq, hdr);
	else if (hdr->dxfer_len)
		ret = blk_rq_map_user(q, rq, nullptr, hdr->dxferp, hdr->dxfer_len, GFP_KERNEL);
	if (ret) {
		blk_put_request(rq);
		return ret;
	}
	/* Completion takes the bios off the request: unmapping needs the first. */
	bio *b = rq->bio;
	// The sense buffer may live on the stack because the request runs synchronously and is
	// released before this function returns.
	u8 sense[SCSI_SENSE_BUFFERSIZE];
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	rq->retries = 0;
	unsigned long start = jiffies;
	/* Its own result is not used: everything goes back in the header. */
	blk_execute_rq(q, disk, rq, 0);
	hdr->duration = jiffies_to_msecs(jiffies - start);
	return complete_sghdr_rq(rq, hdr, b);
}

int sg_io_ioctl(blk_queue *q, gendisk *disk, unsigned mode, void *arg)
{
	sgio_header hdr;
	if (user_read_block(&hdr, arg, sizeof(hdr)))
		return -EFAULT;
	int err = sg_io(q, disk, &hdr, mode);
	// Other errors still write the header back, so the caller sees the output fields along with
	// the error.
	if (err == -EFAULT)
		return err;
	if (user_write_block(arg, &hdr, sizeof(hdr)))
		return -EFAULT;
	return err;
}

int packet_direction(u8 dir, int *sg_dir)
{
	switch (dir) {
	case CGC_DATA_UNKNOWN:
		*sg_dir = SG_DXFER_UNKNOWN;
		return 0;
	case CGC_DATA_WRITE:
		*sg_dir = SG_DXFER_TO_DEV;
		return 0;
	case CGC_DATA_READ:
		*sg_dir = SG_DXFER_FROM_DEV;
		return 0;
	case CGC_DATA_NONE:
		*sg_dir = SG_DXFER_NONE;
		return 0;
	default:
		return -EINVAL;
	}
}

int send_packet(blk_queue *q, gendisk *disk, unsigned mode, void *arg)
{
	cdrom_packet cgc;
	if (user_read_block(&cgc, arg, sizeof(cgc)))
		return -EFAULT;
	sgio_header hdr;
	memset(&hdr, 0, sizeof(hdr));
	hdr.interface_id = 'S';
	hdr.cmd_len = sizeof(cgc.cmd);
	hdr.dxfer_len = cgc.buflen;
	// Translating the direction does not approve it: sg_io still refuses SG_DXFER_UNKNOWN and
	// SG_DXFER_NONE when buflen is not 0.
	if (packet_direction(cgc.data_direction, &hdr.dxfer_direction))
		return -EINVAL;
	/* The command is the argument's first field. */
	hdr.cmdp = static_cast<u8 *>(arg);
	hdr.dxferp = cgc.buffer;
	hdr.sbp = reinterpret_cast<u8 *>(cgc.sense);
	// Without a sense pointer the length stays 0 and complete_sghdr_rq skips the copy.
	if (hdr.sbp)
		hdr.mx_sb_len = PACKET_SENSE_LEN;
	// Converted from clock ticks to milliseconds, since fill_sghdr_rq expects the header's unit.
	hdr.timeout = jiffies_to_msecs(clock_t_to_jiffies((unsigned long)cgc.timeout));
	int err = sg_io(q, disk, &hdr, mode);
	if (err == -EFAULT)
		return err;
	// sg_io reports a device's bad status only in the header; here it has to become an error.
	if (hdr.status)
		err = -EIO;
	cgc.stat = err;
	// The field returns what was not transferred: a 2048-byte buffer that received 2000 bytes
	// comes back as 48.
	cgc.buflen = unsigned(hdr.resid);
	if (user_write_block(arg, &cgc, sizeof(cgc)))
		return -EFAULT;
	return err;
}

/* START STOP UNIT with byte 4 = data: 2 ejects, 3 loads. */
int send_start_stop(blk_queue *q, gendisk *disk, u8 data)
{
	request *rq = blk_get_request(q, WRITE, __GFP_WAIT);
	if (!rq)
		return -ENOMEM;
	rq->cmd_type = RQ_TYPE_PACKET;
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	// Bytes other than 0 and 4 must be zero, so the command area is cleared before they are set.
	memset(rq->cmd, 0, BLK_MAX_CDB);
	rq->cmd[0] = START_STOP;
	rq->cmd[4] = data;
	rq->cmd_len = 6;
	int err = blk_execute_rq(q, disk, rq, 0);
	blk_put_request(rq);
	return err;
}

void sg_cmd_timeout(request *rq)
{
	// Defaults for opcodes not listed below. The opcode is read from the request, so the command
	// must already be copied in.
	rq->timeout = BLK_DEFAULT_SG_TIMEOUT;
	rq->retries = 5;
	switch (rq->cmd[0]) {
	case SEND_DIAGNOSTIC:
	case FORMAT_UNIT:
		rq->timeout = 2 * 60 * 60 * HZ;
		rq->retries = 1;
		break;
	case START_STOP:
		rq->timeout = 60 * HZ;
		break;
	case MOVE_MEDIUM:
	case READ_ELEMENT_STATUS:
		rq->timeout = 5 * 60 * HZ;
		break;
	case READ_DEFECT_DATA:
		rq->timeout = 60 * HZ;
		rq->retries = 1;
		break;
	}
}

bool partition_may_pass(unsigned cmd)
{
	// The disk's commands address the whole medium, so a partition node gets only requests that
	// send none. Passing is not the same as being handled: SCSI_IOCTL_PROBE_HOST and
	// SCSI_IOCTL_GET_PCI still end in -ENOTTY in scsi_cmd_ioctl.
	switch (cmd) {
	case SCSI_IOCTL_GET_IDLUN:
	case SCSI_IOCTL_PROBE_HOST:
	case SCSI_IOCTL_GET_BUS_NUMBER:
	case SCSI_IOCTL_GET_PCI:
	case SG_GET_VERSION_NUM:
	case SG_SET_TIMEOUT:
	case SG_GET_TIMEOUT:
	case SG_GET_RESERVED_SIZE:
	case SG_SET_RESERVED_SIZE:
	case SG_EMULATED_HOST:
		return true;
	default:
		return false;
	}
}

} // namespace

unsigned scsi_command_size(u8 opcode) { return scsi_command_size_tbl[opcode >> 5]; }

int blk_verify_command(const u8 *cmd, unsigned has_write_perm)
{
	// CAP_SYS_RAWIO skips the filter altogether, so such a caller may send opcodes found in
	// neither list.
	if (capable(CAP_SYS_RAWIO))
		return 0;
	if (test_bit(cmd[0], blk_default_cmd_filter.read_ok))
		return 0;
	if (has_write_perm && test_bit(cmd[0], blk_default_cmd_filter.write_ok))
		return 0;
	return -EPERM;
}

int sg_scsi_ioctl(blk_queue *q, gendisk *disk, unsigned mode, scsi_ioctl_command *sic)
{
	if (!sic)
		return -EINVAL;
	unsigned in_len, out_len;
	u8 opcode;
	if (user_read_value(in_len, &sic->inlen) || user_read_value(out_len, &sic->outlen))
		return -EFAULT;
	if (in_len > PAGE_SIZE || out_len > PAGE_SIZE)
		return -EINVAL;
	// The opcode is fetched ahead of the rest because it decides the command's length, and so
	// where the outgoing data starts in sic->data.
	if (user_read_value(opcode, sic->data))
		return -EFAULT;
	// One buffer serves both directions, so it has the larger size. It is zeroed, so bytes the
	// device does not fill reach the caller as zeros.
	unsigned bytes = max(in_len, out_len);
	char *buffer = nullptr;
	if (bytes) {
		buffer = static_cast<char *>(kmalloc(bytes, GFP_KERNEL | __GFP_ZERO));
		if (!buffer)
			return -ENOMEM;
	}
	// Any outgoing data makes this a write request, even if out_len is set too.
	request *rq = blk_get_request(q, in_len ? WRITE : READ, __GFP_WAIT);
	if (!rq) {
		kfree(buffer);
		return -ENOMEM;
	}
	unsigned cmdlen = scsi_command_size(opcode);
	int err;
	u8 sense[SCSI_SENSE_BUFFERSIZE];
	rq->cmd_len = cmdlen;
	if (user_read_block(rq->cmd, sic->data, cmdlen) || (in_len && user_read_block(buffer, sic->data + cmdlen, in_len))) {
		err = -EFAULT;
		goto out;
	}
	err = blk_verify_command(rq->cmd, mode & FMODE_WRITE);
	if (err)
		goto out;
	sg_cmd_timeout(rq);
	/* A buffer the queue cannot take is not sent: the mapping's error, and the device never sees the command. */
	if (bytes && (err = blk_rq_map_kern(q, rq, buffer, bytes, __GFP_WAIT)))
		goto out;
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	rq->cmd_type = RQ_TYPE_PACKET;
	blk_execute_rq(q, disk, rq, 0);
	// Only the low byte, the SCSI status, is returned, as a positive number: a check condition
	// gives 2.
	err = rq->errors & 0xff;
	if (err) {
		// Sense data replaces the command at the start of sic->data, cut to 16 bytes; on success
		// the device's data goes to the same place.
		if (rq->sense_len && user_write_block(sic->data, rq->sense, min(rq->sense_len, OMAX_SB_LEN)))
			err = -EFAULT;
	} else if (out_len && user_write_block(sic->data, buffer, out_len)) {
		err = -EFAULT;
	}
out:
	kfree(buffer);
	blk_put_request(rq);
	return err;
}

int scsi_cmd_ioctl(blk_queue *q, gendisk *disk, unsigned mode, unsigned cmd, void *arg)
{
	if (!q)
		return -ENXIO;
	int val;
	switch (cmd) {
	case SG_GET_VERSION_NUM:
		return put_int(arg, SG_VERSION_NUM);
	case SCSI_IOCTL_GET_IDLUN:
	case SCSI_IOCTL_GET_BUS_NUMBER:
		return put_int(arg, 0);
	case SG_SET_TIMEOUT:
		if (user_read_value(val, static_cast<const int *>(arg)))
			return -EFAULT;
		q->sg_timeout = unsigned(clock_t_to_jiffies((unsigned long)val));
		return 0;
	case SG_GET_TIMEOUT:
		// The timeout is the return value itself, in clock ticks; arg is not touched.
		return int(jiffies_to_clock_t(q->sg_timeout));
	case SG_GET_RESERVED_SIZE:
		// Clamped on reading as well, so the answer fits the queue's present limit.
		return put_int(arg, int(min(q->sg_reserved_size, max_transfer_bytes(q))));
	case SG_SET_RESERVED_SIZE:
		if (user_read_value(val, static_cast<const int *>(arg)))
			return -EFAULT;
		if (val < 0)
			return -EINVAL;
		// Too large a size is not an error: it is quietly lowered to the limit, and the caller
		// learns the result from SG_GET_RESERVED_SIZE.
		q->sg_reserved_size = min(unsigned(val), max_transfer_bytes(q));
		return 0;
	case SG_EMULATED_HOST:
		return put_int(arg, 1);
	case SG_IO:
		return sg_io_ioctl(q, disk, mode, arg);
	case CDROM_SEND_PACKET:
		return send_packet(q, disk, mode, arg);
	case SCSI_IOCTL_SEND_COMMAND:
		printk(KERN_WARNING "program %s is using a deprecated SCSI ioctl, please convert it to SG_IO\n",
		       current->comm);
		if (!arg)
			return -EINVAL;
		return sg_scsi_ioctl(q, disk, mode, static_cast<scsi_ioctl_command *>(arg));
	case CDROMCLOSETRAY:
		return send_start_stop(q, disk, 0x03);
	case CDROMEJECT:
		return send_start_stop(q, disk, 0x02);
	default:
		return -ENOTTY;
	}
}

int scsi_verify_blk_ioctl(block_device *bdev, unsigned cmd)
{
	if (bdev == bdev->bd_whole)
		return 0;
	if (partition_may_pass(cmd))
		return 0;
	/* Asked by every CD tool of every device: refused without a word. */
	if (cmd == CDROM_GET_CAPABILITY)
		return -ENOIOCTLCMD;
	// Tested after the plain cases, so a privileged caller passes without the warning below.
	if (capable(CAP_SYS_RAWIO))
		return 0;
	static DEFINE_RATELIMIT_STATE(partition_ioctls, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);
	// Rate-limited, so a program repeating the request cannot flood the log.
	if (__ratelimit(&partition_ioctls))
		printk(KERN_WARNING "%s: sending ioctl %x to a partition!\n", current->comm, cmd);
	return -ENOIOCTLCMD;
}

int scsi_cmd_blk_ioctl(block_device *bdev, unsigned mode, unsigned cmd, void *arg)
{
	int ret = scsi_verify_blk_ioctl(bdev, cmd);
	if (ret < 0)
		return ret;
	// bd_disk is the whole disk even for a partition node, which is why the check above has to
	// come first.
	return scsi_cmd_ioctl(bdev->bd_disk->queue, bdev->bd_disk, mode, cmd, arg);
}

static int __init blk_scsi_ioctl_init()
{
	// Until this has run the filter is empty, and blk_verify_command refuses everyone without
	// CAP_SYS_RAWIO.
	for (u8 op : read_safe)
		__set_bit(op, blk_default_cmd_filter.read_ok);
	for (u8 op : write_safe)
		__set_bit(op, blk_default_cmd_filter.write_ok);
	return 0;
}
fs_initcall(blk_scsi_ioctl_init, 006);
