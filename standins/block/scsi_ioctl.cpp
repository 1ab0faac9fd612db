/*
 * SCSI requests on block devices, until SG_IO and its command filter
 * exist: only the tray requests (START STOP UNIT on the disk's queue) and
 * the CD packet command, which with no filter to consult is for callers
 * with the raw-I/O capability. Every other request is not one.
 */
#include <qarno/blkdev.h>
#include <qarno/block_device.h>
#include <qarno/capability.h>
#include <qarno/cdrom.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/jiffies.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

namespace {

constexpr unsigned SENSE_SIZE = 96;

request *packet_request(blk_queue *q, int rw, const u8 *cmd, unsigned timeout)
{
	request *rq = blk_get_request(q, rw, GFP_KERNEL);
	if (!rq)
		return nullptr;
	rq->cmd_type = RQ_TYPE_PACKET;
	memcpy(rq->cmd, cmd, 12);
	rq->cmd_len = cmd[0] < 0x20 ? 6 : cmd[0] < 0xa0 ? 10 : 12;
	rq->timeout = timeout;
	return rq;
}

int tray(block_device *bdev, u8 load_eject)
{
	blk_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	u8 cmd[12] = {0x1b, 0, 0, 0, load_eject};
	request *rq = packet_request(q, WRITE, cmd, 60 * HZ);
	if (!rq)
		return -ENOMEM;
	int ret = blk_execute_rq(q, bdev->bd_disk, rq, 0);
	blk_put_request(rq);
	return ret;
}

int send_packet(block_device *bdev, cdrom_generic_command *ucgc)
{
	blk_queue *q = bdev_get_queue(bdev);
	if (!q)
		return -ENXIO;
	if (!capable(CAP_SYS_RAWIO))
		return -EPERM;
	cdrom_generic_command cgc;
	if (user_read_block(&cgc, ucgc, sizeof(cgc)))
		return -EFAULT;
	int rw;
	switch (cgc.data_direction) {
	case CGC_DATA_WRITE:
		rw = WRITE;
		break;
	case CGC_DATA_READ:
	case CGC_DATA_NONE:
		rw = READ;
		break;
	case CGC_DATA_UNKNOWN:
		return -EIO;
	default:
		return -EINVAL;
	}
	unsigned timeout = cgc.timeout > 0 ? unsigned(cgc.timeout) * HZ / 100 : 60 * HZ;
	if (timeout < 7 * HZ)
		timeout = 7 * HZ;
	request *rq = packet_request(q, rw, cgc.cmd, timeout);
	if (!rq)
		return -ENOMEM;
	u8 sense[SENSE_SIZE];
	memset(sense, 0, sizeof(sense));
	rq->sense = sense;
	rq->sense_len = 0;
	int ret = 0;
	bool data = cgc.data_direction != CGC_DATA_NONE && cgc.buflen;
	if (data && (ret = blk_rq_map_user(q, rq, nullptr, cgc.buffer, cgc.buflen, GFP_KERNEL))) {
		blk_put_request(rq);
		return ret;
	}
	bio *b = rq->bio;
	blk_execute_rq(q, bdev->bd_disk, rq, 0);
	ret = rq->errors ? -EIO : 0;
	if (cgc.sense && rq->sense_len) {
		unsigned n = rq->sense_len < 64 ? rq->sense_len : 64;
		if (user_write_block(cgc.sense, sense, n))
			ret = -EFAULT;
	}
	if (data && blk_rq_unmap_user(b))
		ret = -EFAULT;
	cgc.stat = ret;
	cgc.buflen = rq->resid_len;
	blk_put_request(rq);
	if (user_write_block(ucgc, &cgc, sizeof(cgc)))
		return -EFAULT;
	return ret;
}

} // namespace

int scsi_cmd_blk_ioctl(block_device *bdev, unsigned, unsigned cmd, void *arg)
{
	switch (cmd) {
	case CDROMCLOSETRAY:
		return tray(bdev, 3);
	case CDROMEJECT:
		return tray(bdev, 2);
	case CDROM_SEND_PACKET:
		return send_packet(bdev, static_cast<cdrom_generic_command *>(arg));
	default:
		return -ENOTTY;
	}
}
