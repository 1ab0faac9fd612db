/*
 * The SCSI disk's commands: block requests turned into reads and writes
 * (6-, 10-, 16- and 32-byte CDBs), discards, WRITE SAME and cache
 * flushes; how many bytes of a finished command were good; and whether
 * the error handler should give up a disk whose medium accesses time out.
 */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/gfp.h>
#include <qarno/mempool.h>
#include <qarno/mm.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/sd.h>

namespace {

// Turns block requests into SCSI commands and judges how they ended. sd_prep_fn picks a builder by
// the request's flags and type; the builder fills the CDB and returns a BLKPREP code, which goes
// out through scsi_prep_return. On completion sd_done decides how many bytes were good, and a
// refused discard or WRITE SAME makes it switch that feature off in the disk's settings, from
// which later requests are built. sd_unprep_fn gives back the page or pool CDB a builder attached,
// so it has to run after completion handling. sd_eh_action shares the timeout counter in scsi_disk
// with sd_done.
void put_be64(u8 *p, u64 v)
{
	scsi_put_be32(p, u32(v >> 32));
	scsi_put_be32(p + 4, u32(v));
}

// Shift from 512-byte sectors to logical blocks: 512 gives 0 and 4096 gives 12 - 9 = 3. A size of
// 256 would wrap below zero, so callers handle it apart.
unsigned sd_shift(scsi_device *sdp) { return unsigned(__builtin_ctz(sdp->sector_size)) - 9; }

/* Start and count of a discard or WRITE SAME in logical blocks (512-byte sectors for 256-byte blocks double). */
void to_blocks(scsi_device *sdp, request *rq, u64 *sector, u32 *nr)
{
	*sector = blk_rq_pos(rq);
	*nr = blk_rq_sectors(rq);
	if (sdp->sector_size == 256) {
		*sector <<= 1;
		*nr <<= 1;
	} else {
		*sector >>= sd_shift(sdp);
		*nr >>= sd_shift(sdp);
	}
}

// A zeroed page carries the payload: the UNMAP parameter list, or one block of zeros for the WRITE
// SAME forms. On success rq->buffer owns the page until sd_unprep_fn frees it.
int sd_setup_discard_cmnd(scsi_device *sdp, request *rq)
{
	scsi_disk *sdkp = scsi_disk_of(rq->rq_disk);
	u64 sector;
	u32 nr_sectors;
	unsigned len;
	int ret;
	to_blocks(sdp, rq, &sector, &nr_sectors);
	rq->timeout = SD_TIMEOUT;
	memset(rq->cmd, 0, rq->cmd_len);

	page *pg = alloc_page(GFP_ATOMIC | __GFP_ZERO);
	if (!pg)
		return BLKPREP_DEFER;
	u8 *buf = static_cast<u8 *>(page_address(pg));
	switch (sdkp->provisioning_mode) {
	case SD_LBP_UNMAP:
		rq->cmd[0] = UNMAP;
		rq->cmd[8] = 24;
		// An 8-byte header and one 16-byte descriptor make 24 bytes. The first length leaves out
		// its own two bytes, hence 22; the second counts the descriptor alone.
		scsi_put_be16(&buf[0], 6 + 16);
		scsi_put_be16(&buf[2], 16);
		put_be64(&buf[8], sector);
		scsi_put_be32(&buf[16], nr_sectors);
		len = 24;
		rq->cmd_len = 10;
		break;
	case SD_LBP_WS16:
		rq->cmd[0] = WRITE_SAME_16;
		// Bit 3 asks the device to unmap the blocks. sd_done reads the same bit to tell a refused
		// discard from a refused plain WRITE SAME.
		rq->cmd[1] = 0x8;
		put_be64(&rq->cmd[2], sector);
		scsi_put_be32(&rq->cmd[10], nr_sectors);
		len = sdp->sector_size;
		rq->cmd_len = 16;
		break;
	case SD_LBP_WS10:
	case SD_LBP_ZERO:
		rq->cmd[0] = WRITE_SAME;
		if (sdkp->provisioning_mode == SD_LBP_WS10)
			rq->cmd[1] = 0x8;
		scsi_put_be32(&rq->cmd[2], u32(sector));
		scsi_put_be16(&rq->cmd[7], u16(nr_sectors));
		len = sdp->sector_size;
		rq->cmd_len = 10;
		break;
	default:
		__free_page(pg);
		return BLKPREP_KILL;
	}
	// Taken before the payload changes the request's length to len. The command must transfer the
	// payload only, but completion must cover the whole range: an UNMAP of 2048 sectors sends 24
	// bytes and completes 1048576.
	unsigned nr_bytes = blk_rq_bytes(rq);
	blk_add_request_payload(rq, pg, len);
	ret = scsi_setup_blk_pc_cmnd(sdp, rq);
	rq->data_len = nr_bytes;
	rq->buffer = static_cast<char *>(page_address(pg));
	// The pointer is cleared along with the free, or sd_unprep_fn would free the page again.
	if (ret != BLKPREP_OK) {
		__free_page(pg);
		rq->buffer = nullptr;
	}
	return ret;
}

// The device repeats one logical block over the range, so data_len is a single block while the
// command is set up and returns to the full byte count afterwards.
int sd_setup_write_same_cmnd(scsi_device *sdp, request *rq)
{
	scsi_disk *sdkp = scsi_disk_of(rq->rq_disk);
	u64 sector;
	u32 nr_sectors;
	if (sdp->no_write_same)
		return BLKPREP_KILL;
	to_blocks(sdp, rq, &sector, &nr_sectors);
	unsigned nr_bytes = blk_rq_bytes(rq);
	rq->data_len = sdp->sector_size;
	rq->timeout = SD_WRITE_SAME_TIMEOUT;
	memset(rq->cmd, 0, rq->cmd_len);
	// The 10-byte CDB has a 32-bit start and a 16-bit count: 65535 blocks still fit, 65536 need
	// the 16-byte form.
	if (sdkp->write_same_16 || sector > 0xffffffffull || nr_sectors > 0xffff) {
		rq->cmd_len = 16;
		rq->cmd[0] = WRITE_SAME_16;
		put_be64(&rq->cmd[2], sector);
		scsi_put_be32(&rq->cmd[10], nr_sectors);
	} else {
		rq->cmd_len = 10;
		rq->cmd[0] = WRITE_SAME;
		scsi_put_be32(&rq->cmd[2], u32(sector));
		scsi_put_be16(&rq->cmd[7], u16(nr_sectors));
	}
	int ret = scsi_setup_blk_pc_cmnd(sdp, rq);
	rq->data_len = nr_bytes;
	return ret;
}

int scsi_setup_flush_cmnd(scsi_device *sdp, request *rq)
{
	rq->timeout = SD_FLUSH_TIMEOUT;
	rq->retries = SD_MAX_RETRIES;
	rq->cmd[0] = SYNCHRONIZE_CACHE;
	rq->cmd_len = 10;
	// With start and count both zero, SYNCHRONIZE CACHE covers the whole medium.
	memset(rq->cmd + 1, 0, 9);
	return scsi_setup_blk_pc_cmnd(sdp, rq);
}

// The column has bit 1 for protection on the wire and bit 0 for protection data in memory: a write
// with host_dif 1 and no protection buffer takes column 2 and gives 4.
unsigned prot_op_of(bool write, unsigned host_dif, bool prot_data)
{
	static constexpr u8 ops[2][4] = {{SCSI_PROT_NORMAL, 1, 3, 5}, {SCSI_PROT_NORMAL, 2, 4, 6}};
	return ops[write][(host_dif ? 2 : 0) | (prot_data ? 1 : 0)];
}

// Needs the command that scsi_setup_fs_cmnd left in rq->special. Position and count are 512-byte
// sectors up to the switch on the sector size and device blocks after it. The CDB form is chosen
// in the order 32, 16, 10, 6 bytes.
int sd_setup_read_write_cmnd(scsi_device *sdp, request *rq, scsi_cmnd *SCpnt)
{
	gendisk *disk = rq->rq_disk;
	scsi_disk *sdkp = scsi_disk_of(disk);
	u64 block = blk_rq_pos(rq);
	unsigned this_count = blk_rq_sectors(rq);

	if (!sdp || !scsi_device_online(sdp) || block + blk_rq_sectors(rq) > get_capacity(disk))
		return BLKPREP_KILL;
	unsigned ssz = sdp->sector_size;
	if (sdp->changed)
		return BLKPREP_KILL;

	// The end of such a disk is read and written one block at a time. With 512-byte blocks and a
	// threshold of 1000, 16 sectors from 992 are cut to 8, and a request at 1000 is cut to 1.
	if (sdp->last_sector_bug && ssz >= 512) {
		u64 threshold = get_capacity(disk) - SD_LAST_BUGGY_SECTORS * (ssz / 512);
		if (block + this_count > threshold) {
			if (block < threshold)
				this_count = unsigned(threshold - block);
			else
				this_count = ssz / 512;
		}
	}

	switch (ssz) {
	case 1024:
	case 2048:
	case 4096: {
		// For 4096-byte blocks the mask is 7: sector 8 becomes block 1, while sector 12 starts
		// inside a block and is refused.
		unsigned mask = ssz / 512 - 1;
		if ((block & mask) || (this_count & mask)) {
			sd_printk(KERN_ERR, sdkp, "Bad block number requested\n");
			return BLKPREP_KILL;
		}
		block >>= sd_shift(sdp);
		this_count >>= sd_shift(sdp);
		break;
	}
	case 256:
		/* Each 512-byte sector is two of the device's blocks. */
		block <<= 1;
		this_count <<= 1;
		break;
	}

	bool write = rq_data_dir(rq) == RQ_WRITE;
	if (write) {
		if (!sdp->writeable)
			return BLKPREP_KILL;
		SCpnt->cmnd[0] = WRITE_6;
		SCpnt->sc_data_direction = DMA_TO_DEVICE;
	} else {
		SCpnt->cmnd[0] = READ_6;
		SCpnt->sc_data_direction = DMA_FROM_DEVICE;
	}

	// The disk's protection type if the host can handle it, else 0, so the protect bits in the CDB
	// are set only when both ends agree.
	unsigned host_dif = sd_host_dif_type(sdkp, sdkp->protection_type);
	u8 protect = host_dif ? 1 << 5 : 0;
	u8 fua = rq->cmd_flags & RQ_FUA ? 0x8 : 0;

	if (host_dif == 2) {
		auto *cdb = static_cast<unsigned char *>(mempool_alloc(sd_cdb_pool, GFP_ATOMIC));
		if (!cdb)
			return BLKPREP_DEFER;
		SCpnt->cmnd = cdb;
		SCpnt->cmd_len = SD_EXT_CDB_SIZE;
		memset(cdb, 0, SD_EXT_CDB_SIZE);
		cdb[0] = VARIABLE_LENGTH_CMD;
		cdb[7] = 0x18;
		cdb[9] = write ? u8(WRITE_32) : u8(READ_32);
		cdb[10] = protect | fua;
		put_be64(&cdb[12], block);
		// The expected reference tag of the first block, which is the low 32 bits of its number.
		scsi_put_be32(&cdb[20], u32(block));
		scsi_put_be32(&cdb[28], this_count);
	} else if (sdp->use_16_for_rw) {
		// Read and write opcodes lie equally far apart in each CDB size, so one addition serves
		// both READ_6 and WRITE_6.
		SCpnt->cmnd[0] += READ_16 - READ_6;
		SCpnt->cmnd[1] = protect | fua;
		put_be64(&SCpnt->cmnd[2], block);
		scsi_put_be32(&SCpnt->cmnd[10], this_count);
		SCpnt->cmnd[14] = SCpnt->cmnd[15] = 0;
	} else if (this_count > 0xff || block > 0x1fffff || sd_device_protection(sdp) || SCpnt->device->use_10_for_rw) {
		if (this_count > 0xffff)
			this_count = 0xffff;
		SCpnt->cmnd[0] += READ_10 - READ_6;
		SCpnt->cmnd[1] = protect | fua;
		scsi_put_be32(&SCpnt->cmnd[2], u32(block));
		SCpnt->cmnd[6] = SCpnt->cmnd[9] = 0;
		scsi_put_be16(&SCpnt->cmnd[7], u16(this_count));
	} else {
		// The 6-byte CDB has no FUA bit; the request is refused rather than sent without that
		// guarantee.
		if (fua) {
			sd_printk(KERN_ERR, sdkp, "FUA write on READ/WRITE(6) drive\n");
			return BLKPREP_KILL;
		}
		SCpnt->cmnd[1] |= u8((block >> 16) & 0x1f);
		SCpnt->cmnd[2] = u8(block >> 8);
		SCpnt->cmnd[3] = u8(block);
		SCpnt->cmnd[4] = u8(this_count);
		SCpnt->cmnd[5] = 0;
	}

	// Computed after the last cut of this_count, so that the buffer length agrees with the count
	// in the CDB.
	unsigned bytes = ssz == 256 ? this_count * 256 : this_count * ssz;
	SCpnt->sdb.length = bytes;
	bool prot_data = SCpnt->prot_sdb && SCpnt->prot_sdb->table.nents;
	SCpnt->prot_op = u8(prot_op_of(write, host_dif, prot_data));
	SCpnt->prot_type = u8(host_dif);
	SCpnt->transfersize = ssz;
	SCpnt->underflow = ssz == 256 ? this_count * 256 : this_count << 9;
	SCpnt->allowed = SD_MAX_RETRIES;
	return BLKPREP_OK;
}

bool sd_is_medium_access(const scsi_cmnd *scmd)
{
	switch (scmd->cmnd[0]) {
	case READ_6:
	case WRITE_6:
	case READ_10:
	case WRITE_10:
	case VERIFY:
	case SYNCHRONIZE_CACHE:
	case WRITE_SAME:
	case UNMAP:
	case READ_16:
	case WRITE_16:
	case VERIFY_16:
	case WRITE_SAME_16:
	case READ_12:
	case WRITE_12:
	case VERIFY_12:
		return true;
	case VARIABLE_LENGTH_CMD:
		// The 32-byte commands share one opcode, and the service action in byte 9 tells them
		// apart.
		switch (scmd->cmnd[9]) {
		case READ_32:
		case VERIFY_32:
		case WRITE_32:
		case WRITE_SAME_32:
			return true;
		}
	}
	return false;
}

} // namespace

// The flags are tested before the type, since a discard, WRITE SAME or flush must not be built as
// a plain read or write.
int sd_prep_fn(blk_queue *q, request *rq)
{
	auto *sdp = static_cast<scsi_device *>(q->queuedata);
	int ret;
	if (rq->cmd_flags & RQ_DISCARD) {
		ret = sd_setup_discard_cmnd(sdp, rq);
		goto out;
	}
	if (rq->cmd_flags & RQ_WRITE_SAME) {
		ret = sd_setup_write_same_cmnd(sdp, rq);
		goto out;
	}
	if (rq->cmd_flags & RQ_FLUSH) {
		ret = scsi_setup_flush_cmnd(sdp, rq);
		goto out;
	}
	if (rq->cmd_type == RQ_TYPE_PACKET) {
		ret = scsi_setup_blk_pc_cmnd(sdp, rq);
		goto out;
	}
	if (rq->cmd_type != RQ_TYPE_FS) {
		ret = BLKPREP_KILL;
		goto out;
	}
	ret = scsi_setup_fs_cmnd(sdp, rq);
	if (ret != BLKPREP_OK)
		goto out;
	ret = sd_setup_read_write_cmnd(sdp, rq, static_cast<scsi_cmnd *>(rq->special));
out:
	return scsi_prep_return(q, rq, ret);
}

void sd_unprep_fn(blk_queue *, request *rq)
{
	if (rq->cmd_flags & RQ_DISCARD && rq->buffer) {
		free_page(reinterpret_cast<unsigned long>(rq->buffer));
		rq->buffer = nullptr;
	}
	/*
	 * A 32-byte CDB goes back to the pool only here, when the request is
	 * finished or prepared anew: the mid layer still reads the opcode
	 * after the completion, and a retry sends the same CDB again.
	 */
	auto *cmd = static_cast<scsi_cmnd *>(rq->special);
	if (cmd && cmd->cmnd && cmd->cmnd != rq->cmd) {
		mempool_free(cmd->cmnd, sd_cdb_pool);
		cmd->cmnd = rq->cmd;
		cmd->cmd_len = 0;
	}
}

// Counts the bytes ahead of the failing block named in the sense data. With 4096-byte blocks, a
// 32768-byte request at sector 80 spans blocks 10 to 17; a failure at 13 leaves 3 * 4096 = 12288
// good bytes. An address outside the span says nothing about the place, so the answer is 0.
unsigned sd_completed_bytes(scsi_cmnd *scmd)
{
	u64 bad_lba;
	unsigned sector_size = scmd->device->sector_size;
	unsigned transferred = scsi_bufflen(scmd) - unsigned(scsi_get_resid(scmd));
	if (scmd->request->cmd_type != RQ_TYPE_FS)
		return 0;
	if (!scsi_get_sense_info_fld(scmd->sense_buffer, SCSI_SENSE_BUFFERSIZE, &bad_lba))
		return 0;
	if (scsi_bufflen(scmd) <= sector_size)
		return 0;
	u64 start_lba = blk_rq_pos(scmd->request);
	u64 end_lba = start_lba + (scsi_bufflen(scmd) / 512);
	if (sector_size == 256) {
		start_lba <<= 1;
		end_lba <<= 1;
	} else {
		start_lba /= sector_size / 512;
		end_lba /= sector_size / 512;
	}
	if (bad_lba < start_lba || bad_lba >= end_lba)
		return 0;
	u64 good = (bad_lba - start_lba) * sector_size;
	return unsigned(min(good, u64(transferred)));
}

int sd_done(scsi_cmnd *SCpnt)
{
	int result = SCpnt->result;
	unsigned good_bytes = result ? 0 : scsi_bufflen(SCpnt);
	scsi_sense_hdr sshdr;
	scsi_disk *sdkp = scsi_disk_of(SCpnt->request->rq_disk);
	request *req = SCpnt->request;
	bool sense_valid = false, sense_deferred = false;
	unsigned char op = SCpnt->cmnd[0];
	unsigned char unmap = SCpnt->cmnd[1] & 8;

	// The buffer of these requests is only the payload, so the request's own byte count is used,
	// and it is all or nothing.
	if (req->cmd_flags & (RQ_DISCARD | RQ_WRITE_SAME)) {
		if (!result) {
			good_bytes = blk_rq_bytes(req);
			scsi_set_resid(SCpnt, 0);
		} else {
			good_bytes = 0;
			scsi_set_resid(SCpnt, int(blk_rq_bytes(req)));
		}
	}
	if (result) {
		sense_valid = scsi_command_normalize_sense(SCpnt, &sshdr);
		if (sense_valid)
			sense_deferred = scsi_sense_is_deferred(&sshdr);
	}
	if (driver_byte(result) != DRIVER_SENSE && (!sense_valid || sense_deferred))
		goto out;

	sdkp->medium_access_timeouts = 0;
	switch (sshdr.sense_key) {
	case HARDWARE_ERROR:
	case MEDIUM_ERROR:
		good_bytes = sd_completed_bytes(SCpnt);
		break;
	case RECOVERED_ERROR:
		good_bytes = scsi_bufflen(SCpnt);
		break;
	case NO_SENSE:
		/* A sense buffer that says nothing went wrong: treat the command as done. */
		scsi_print_sense("sd", SCpnt);
		SCpnt->result = 0;
		memset(SCpnt->sense_buffer, 0, SCSI_SENSE_BUFFERSIZE);
		break;
	case ABORTED_COMMAND:
		if (sshdr.asc == 0x10)
			good_bytes = sd_completed_bytes(SCpnt);
		break;
	case ILLEGAL_REQUEST:
		if (sshdr.asc == 0x10)
			good_bytes = sd_completed_bytes(SCpnt);
		// Invalid opcode (0x20) or invalid CDB field (0x24): the device does not take this
		// command, so the feature is turned off for later requests.
		if (sshdr.asc == 0x20 || sshdr.asc == 0x24) {
			switch (op) {
			case UNMAP:
				sd_config_discard(sdkp, SD_LBP_DISABLE);
				break;
			case WRITE_SAME_16:
			case WRITE_SAME:
				if (unmap) {
					sd_config_discard(sdkp, SD_LBP_DISABLE);
				} else {
					// Set before sd_config_write_same, which reads the flag and drops the queue's
					// limit to 0.
					sdkp->device->no_write_same = 1;
					sd_config_write_same(sdkp);
					good_bytes = 0;
					req->cmd_flags |= RQ_QUIET;
				}
			}
		}
		break;
	default:
		break;
	}
out:
	/* A failure in a 32-byte CDB of the pool is shown with its CDB; the CDB goes back in sd_unprep_fn. */
	if (result && sd_host_dif_type(sdkp, sdkp->protection_type) == 2 && SCpnt->cmnd && SCpnt->cmnd != req->cmd)
		scsi_print_command(SCpnt);
	return int(good_bytes);
}

int sd_eh_action(scsi_cmnd *scmd, unsigned char *eh_cmnd, int eh_cmnd_len, int eh_disp)
{
	scsi_disk *sdkp = scsi_disk_of(scmd->request->rq_disk);
	if (!scsi_device_online(scmd->device) || !sd_is_medium_access(scmd))
		return eh_disp;
	// The disk answers TEST UNIT READY although a medium access timed out: its electronics
	// respond, but the medium may be out of reach. Enough of these take the disk offline below.
	if (host_byte(scmd->result) == DID_TIME_OUT && eh_disp == SUCCESS && eh_cmnd_len && eh_cmnd[0] == TEST_UNIT_READY)
		sdkp->medium_access_timeouts++;
	if (sdkp->medium_access_timeouts >= sdkp->max_medium_access_timeouts) {
		sd_printk(KERN_ERR, sdkp, "Medium access timeout failure. Offlining disk!\n");
		scsi_device_set_state(scmd->device, SDEV_OFFLINE);
		return FAILED;
	}
	return eh_disp;
}
