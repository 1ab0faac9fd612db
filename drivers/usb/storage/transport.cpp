/*
 * Moving one SCSI command to a storage device and back: the blocking
 * transfer primitives on the record's one URB, the Bulk-Only and
 * Control/Bulk(/Interrupt) transports, the class resets, Get Max LUN, and
 * usb_stor_invoke_transport with its automatic sense and its recovery by
 * port reset, then class reset.
 */
#include <qarno/bitops.h>
#include <qarno/blkdev.h>
#include <qarno/genhd.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/sd.h>
#include <qarno/usb/quirks.h>
#include <qarno/usb/storage.h>

const unsigned char usb_stor_sense_invalidCDB[18] = { 0x70, 0, 0x05, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x24 };

namespace {

constexpr unsigned char record_not_found[18] = { 0x70, 0, 0x03, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x14 };

void wake_waiter(urb *u) { complete(static_cast<completion *>(u->context)); }

/* A URB status (and the actual against the asked length) as a transfer result. */
int xfer_result(us_data *us, unsigned pipe, unsigned length, int result, unsigned partial)
{
	switch (result) {
	case 0:
		return partial != length ? us_xfer::SHORT : us_xfer::GOOD;
	case -EPIPE:
		if (usb_pipecontrol(pipe))
			return us_xfer::STALLED;
		return usb_stor_clear_halt(us, pipe) < 0 ? us_xfer::ERROR : us_xfer::STALLED;
	case -EOVERFLOW:
		return us_xfer::LONG;
	case -EREMOTEIO:
		return us_xfer::SHORT;
	default:
		return us_xfer::ERROR;
	}
}

int read_interrupt_status(us_data *us, void *buf, unsigned length)
{
	unsigned pipe = us->intr_in;
	unsigned maxp = usb_maxpacket(us->udev, pipe);
	/* Asked for no more than a packet, but only the whole length is good. */
	unsigned asked = length > maxp ? maxp : length;
	/* An interval of 0 would be a negative exponent at high speed. */
	int interval = us->intr_interval ? us->intr_interval : 1;
	usb_fill_int_urb(us->xfer_urb, us->udev, pipe, buf, int(asked), wake_waiter,
			 nullptr, interval);
	int result = usb_stor_msg_common(us, 0);
	return xfer_result(us, pipe, length, result, us->xfer_urb->actual_length);
}

/* Waits on the delay queue up to ms, cut short by disconnection. */
void delay_unless_disconnecting(us_data *us, unsigned ms)
{
	long left = long(msecs_to_jiffies(ms));
	while (left > 0) {
		DEFINE_WAIT(wait);
		prepare_to_wait(&us->delay_wait, &wait, TASK_INTERRUPTIBLE);
		bool stop = test_bit(us_dyn::DISCONNECTING, &us->dyn_flags) || signal_pending(current);
		if (!stop)
			left = schedule_timeout(left);
		finish_wait(&us->delay_wait, &wait);
		if (stop)
			break;
	}
}

int class_reset(us_data *us, u8 request, u8 requesttype, u16 value, u16 index, void *data, u16 size)
{
	if (test_bit(us_dyn::DISCONNECTING, &us->dyn_flags))
		return -EIO;
	int result = usb_stor_control_msg(us, us->ctrl_out, request, requesttype, value, index, data, size, 5000);
	if (result < 0)
		return result;
	delay_unless_disconnecting(us, 6000);
	if (test_bit(us_dyn::DISCONNECTING, &us->dyn_flags))
		return -EIO;
	int result1 = usb_stor_clear_halt(us, us->bulk_in);
	int result2 = usb_stor_clear_halt(us, us->bulk_out);
	return result1 < 0 ? result1 : result2;
}

/* The key of fixed or descriptor-format sense data. */
u8 sense_key(const u8 *sense) { return (sense[0] & 0x7f) >= 0x72 ? sense[1] & 0x0f : sense[2] & 0x0f; }

void check_last_sector(us_data *us, scsi_cmnd *cmd)
{
	if (!us->last_sector_check)
		return;
	if (cmd->cmnd[0] == READ_10 || cmd->cmnd[0] == WRITE_10) {
		u32 sector = u32(cmd->cmnd[2]) << 24 | u32(cmd->cmnd[3]) << 16 | u32(cmd->cmnd[4]) << 8 | cmd->cmnd[5];
		scsi_device *sdev = cmd->device;
		gendisk *gd = cmd->request ? cmd->request->rq_disk : nullptr;
		/* A disk's driver keeps its record as the device's data; a passed-through command has no disk. */
		scsi_disk *sdkp = gd ? scsi_disk_of(gd)
				  : sdev->type == TYPE_DISK && sdev->sdev_gendev.driver
					  ? static_cast<scsi_disk *>(dev_get_drvdata(&sdev->sdev_gendev))
					  : nullptr;
		u64 blocks = 0;
		if (sdkp && sdev->sector_size >= 512)
			blocks = sdkp->capacity / (sdev->sector_size / 512);
		if (blocks && u64(sector) + 1 == blocks) {
			if (cmd->result == SAM_STAT_GOOD && scsi_get_resid(cmd) == 0) {
				us->last_sector_check = false;
			} else if (++us->last_sector_failures < 3) {
				return;
			} else {
				cmd->result = SAM_STAT_CHECK_CONDITION;
				memcpy(cmd->sense_buffer, record_not_found, sizeof(record_not_found));
			}
		}
	}
	if (cmd->cmnd[0] != TEST_UNIT_READY)
		us->last_sector_failures = 0;
}

} // namespace

int usb_stor_msg_common(us_data *us, int timeout)
{
	if (test_bit(us_dyn::ABORTING, &us->dyn_flags))
		return -EIO;
	completion urb_done;
	init_completion(&urb_done);
	urb *u = us->xfer_urb;
	u->context = &urb_done;
	u->transfer_flags = 0;
	if (u->transfer_buffer == us->io_buf) {
		u->transfer_flags |= URB_NO_TRANSFER_DMA_MAP;
		u->transfer_dma = us->io_dma;
	}
	int status = usb_submit_urb(u, GFP_NOIO);
	if (status)
		return status;
	set_bit(us_dyn::URB_ACTIVE, &us->dyn_flags);
	if (test_bit(us_dyn::ABORTING, &us->dyn_flags) && test_and_clear_bit(us_dyn::URB_ACTIVE, &us->dyn_flags))
		usb_unlink_urb(u);
	long left = timeout > 0 ? wait_for_completion_interruptible_timeout(&urb_done, msecs_to_jiffies(unsigned(timeout)))
				: long(!wait_for_completion_interruptible(&urb_done));
	clear_bit(us_dyn::URB_ACTIVE, &us->dyn_flags);
	if (left <= 0)
		usb_kill_urb(u);
	return u->status;
}

int usb_stor_control_msg(us_data *us, unsigned pipe, u8 request, u8 requesttype, u16 value, u16 index, void *data,
			 u16 size, int timeout)
{
	us->setup->bRequestType = requesttype;
	us->setup->bRequest = request;
	us->setup->wValue.set(value);
	us->setup->wIndex.set(index);
	us->setup->wLength.set(size);
	usb_fill_control_urb(us->xfer_urb, us->udev, pipe, reinterpret_cast<unsigned char *>(us->setup), data, size,
			     wake_waiter, nullptr);
	int status = usb_stor_msg_common(us, timeout);
	return status == 0 ? int(us->xfer_urb->actual_length) : status;
}

int usb_stor_clear_halt(us_data *us, unsigned pipe)
{
	unsigned endp = usb_pipeendpoint(pipe);
	if (usb_pipein(pipe))
		endp |= USB_DIR_IN;
	int result = usb_stor_control_msg(us, us->ctrl_out, USB_REQ_CLEAR_FEATURE, USB_RECIP_ENDPOINT,
					  USB_ENDPOINT_HALT, u16(endp), nullptr, 0, 3000);
	if (result >= 0)
		usb_reset_endpoint(us->udev, endp);
	return result;
}

int usb_stor_ctrl_transfer(us_data *us, unsigned pipe, u8 request, u8 requesttype, u16 value, u16 index, void *data,
			   u16 size)
{
	us->setup->bRequestType = requesttype;
	us->setup->bRequest = request;
	us->setup->wValue.set(value);
	us->setup->wIndex.set(index);
	us->setup->wLength.set(size);
	usb_fill_control_urb(us->xfer_urb, us->udev, pipe, reinterpret_cast<unsigned char *>(us->setup), data, size,
			     wake_waiter, nullptr);
	int result = usb_stor_msg_common(us, 0);
	return xfer_result(us, pipe, size, result, us->xfer_urb->actual_length);
}

int usb_stor_bulk_transfer_buf(us_data *us, unsigned pipe, void *buf, unsigned length, unsigned *act_len)
{
	usb_fill_bulk_urb(us->xfer_urb, us->udev, pipe, buf, int(length), wake_waiter, nullptr);
	int result = usb_stor_msg_common(us, 0);
	if (act_len)
		*act_len = us->xfer_urb->actual_length;
	return xfer_result(us, pipe, length, result, us->xfer_urb->actual_length);
}

namespace {

int bulk_sg_transfer(us_data *us, unsigned pipe, scatterlist *sg, int num_sg, unsigned length,
				  unsigned *act_len)
{
	if (test_bit(us_dyn::ABORTING, &us->dyn_flags)) {
		if (act_len)
			*act_len = 0;
		return us_xfer::ERROR;
	}
	int result = usb_sg_init(&us->sg_req, us->udev, pipe, 0, sg, num_sg, length, GFP_NOIO);
	if (result) {
		if (act_len)
			*act_len = 0;
		return us_xfer::ERROR;
	}
	set_bit(us_dyn::SG_ACTIVE, &us->dyn_flags);
	if (test_bit(us_dyn::ABORTING, &us->dyn_flags) && test_and_clear_bit(us_dyn::SG_ACTIVE, &us->dyn_flags))
		usb_sg_cancel(&us->sg_req);
	usb_sg_wait(&us->sg_req);
	clear_bit(us_dyn::SG_ACTIVE, &us->dyn_flags);
	result = us->sg_req.status;
	if (act_len)
		*act_len = unsigned(us->sg_req.bytes);
	return xfer_result(us, pipe, length, result, unsigned(us->sg_req.bytes));
}

} // namespace

int usb_stor_bulk_transfer_sg(us_data *us, unsigned pipe, void *buf, unsigned length, int use_sg, int *residual)
{
	unsigned partial;
	int result = use_sg ? bulk_sg_transfer(us, pipe, static_cast<scatterlist *>(buf), use_sg, length,
							    &partial)
			    : usb_stor_bulk_transfer_buf(us, pipe, buf, length, &partial);
	if (residual)
		*residual = int(length - partial);
	return result;
}

int usb_stor_bulk_srb(us_data *us, unsigned pipe, scsi_cmnd *cmd)
{
	unsigned partial;
	int result = bulk_sg_transfer(us, pipe, scsi_sglist(cmd), int(scsi_sg_count(cmd)),
						   scsi_bufflen(cmd), &partial);
	scsi_set_resid(cmd, int(scsi_bufflen(cmd) - partial));
	return result;
}

int usb_stor_Bulk_max_lun(us_data *us)
{
	us->io_buf[0] = 0;
	int result = usb_stor_control_msg(us, us->ctrl_in, bot_wire::GET_MAX_LUN,
					  USB_DIR_IN | USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0, us->ifnum, us->io_buf, 1,
					  10000);
	return result > 0 ? us->io_buf[0] : 0;
}

int usb_stor_Bulk_transport(scsi_cmnd *cmd, us_data *us)
{
	auto *bcb = reinterpret_cast<bot_cbw *>(us->io_buf);
	auto *bcs = reinterpret_cast<bot_csw *>(us->io_buf);
	unsigned transfer_length = scsi_bufflen(cmd);
	bool fake_sense = false;
	unsigned cbwlen = bot_wire::CBW_LEN;
	if (us->fixed_flags & us_fixed::BULK32) {
		cbwlen = 32;
		us->io_buf[31] = 0;
	}
	bcb->signature.set(bot_wire::CBW_SIGNATURE);
	bcb->data_length.set(transfer_length);
	bcb->flags = cmd->sc_data_direction == DMA_FROM_DEVICE ? bot_wire::FLAG_IN : 0;
	bcb->tag.set(++us->tag);
	bcb->lun = u8(cmd->device->lun);
	if (us->fixed_flags & us_fixed::SCM_MULT_TARG)
		bcb->lun |= u8(cmd->device->id << 4);
	bcb->cb_length = u8(cmd->cmd_len);
	memset(bcb->cb, 0, sizeof(bcb->cb));
	memcpy(bcb->cb, cmd->cmnd, cmd->cmd_len);
	int result = usb_stor_bulk_transfer_buf(us, us->bulk_out, bcb, cbwlen, nullptr);
	if (result != us_xfer::GOOD)
		return us_result::ERROR;

	if (us->fixed_flags & us_fixed::GO_SLOW)
		udelay(125);
	if (transfer_length) {
		unsigned pipe = cmd->sc_data_direction == DMA_FROM_DEVICE ? us->bulk_in : us->bulk_out;
		result = usb_stor_bulk_srb(us, pipe, cmd);
		if (result == us_xfer::ERROR)
			return us_result::ERROR;
		if (result == us_xfer::LONG)
			fake_sense = true;
	}

	unsigned cswlen;
	result = usb_stor_bulk_transfer_buf(us, us->bulk_in, bcs, bot_wire::CSW_LEN, &cswlen);
	if (result == us_xfer::SHORT && cswlen == 0)
		result = usb_stor_bulk_transfer_buf(us, us->bulk_in, bcs, bot_wire::CSW_LEN, nullptr);
	if (result == us_xfer::STALLED)
		result = usb_stor_bulk_transfer_buf(us, us->bulk_in, bcs, bot_wire::CSW_LEN, nullptr);
	if (result != us_xfer::GOOD)
		return us_result::ERROR;

	unsigned residue = bcs->residue.get();
	if ((bcs->tag.get() != us->tag && !(us->fixed_flags & us_fixed::BULK_IGNORE_TAG)) || bcs->status > bot_wire::PHASE_ERROR)
		return us_result::ERROR;
	if (!us->csw_signature_learnt) {
		us->csw_signature = bcs->signature.get();
		us->csw_signature_learnt = true;
	} else if (bcs->signature.get() != us->csw_signature)
		return us_result::ERROR;

	if (residue && !(us->fixed_flags & us_fixed::IGNORE_RESIDUE)) {
		if (bcs->status == bot_wire::PASSED && scsi_get_resid(cmd) == 0 &&
		    ((cmd->cmnd[0] == INQUIRY && transfer_length == 36) ||
		     (cmd->cmnd[0] == READ_CAPACITY && transfer_length == 8))) {
			us->fixed_flags |= us_fixed::IGNORE_RESIDUE;
		} else {
			unsigned r = residue < transfer_length ? residue : transfer_length;
			int cur = scsi_get_resid(cmd);
			scsi_set_resid(cmd, cur > int(r) ? cur : int(r));
		}
	}

	switch (bcs->status) {
	case bot_wire::PASSED:
		if (fake_sense) {
			memcpy(cmd->sense_buffer, usb_stor_sense_invalidCDB, sizeof(usb_stor_sense_invalidCDB));
			return us_result::NO_SENSE;
		}
		return us_result::GOOD;
	case bot_wire::FAILED:
		return us_result::FAILED;
	default:
		return us_result::ERROR;
	}
}

int usb_stor_CB_transport(scsi_cmnd *cmd, us_data *us)
{
	unsigned transfer_length = scsi_bufflen(cmd);
	int result = usb_stor_ctrl_transfer(us, us->ctrl_out, 0, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0,
					    us->ifnum, cmd->cmnd, cmd->cmd_len);
	if (result == us_xfer::STALLED)
		return us_result::FAILED;
	if (result != us_xfer::GOOD)
		return us_result::ERROR;
	unsigned pipe = 0;
	if (transfer_length) {
		pipe = cmd->sc_data_direction == DMA_FROM_DEVICE ? us->bulk_in : us->bulk_out;
		result = usb_stor_bulk_srb(us, pipe, cmd);
		if (result == us_xfer::STALLED)
			return us_result::FAILED;
		if (result > us_xfer::STALLED)
			return us_result::ERROR;
	}
	if (us->protocol != us_proto::CBI)
		return us_result::GOOD;

	result = read_interrupt_status(us, us->io_buf, 2);
	if (result != us_xfer::GOOD)
		return us_result::ERROR;
	int verdict;
	if (us->subclass == us_cmdset::UFI) {
		if (cmd->cmnd[0] == REQUEST_SENSE || cmd->cmnd[0] == INQUIRY)
			return us_result::GOOD;
		verdict = us->io_buf[0] ? us_result::FAILED : us_result::GOOD;
	} else if (us->io_buf[0]) {
		verdict = us_result::FAILED;
	} else {
		switch (us->io_buf[1] & 0x0f) {
		case 0:
			return us_result::GOOD;
		case 1:
			verdict = us_result::FAILED;
			break;
		default:
			return us_result::ERROR;
		}
	}
	if (verdict == us_result::FAILED && pipe)
		usb_stor_clear_halt(us, pipe);
	return verdict;
}

int usb_stor_Bulk_reset(us_data *us)
{
	return class_reset(us, bot_wire::RESET_REQUEST, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0, us->ifnum,
				     nullptr, 0);
}

int usb_stor_CB_reset(us_data *us)
{
	static_assert(US_IO_BUF_BYTES >= 12);
	memset(us->io_buf, 0xff, 12);
	us->io_buf[0] = SEND_DIAGNOSTIC;
	us->io_buf[1] = 4;
	return class_reset(us, 0, USB_TYPE_CLASS | USB_RECIP_INTERFACE, 0, us->ifnum, us->io_buf, 12);
}

void usb_stor_stop_transport(us_data *us)
{
	if (test_and_clear_bit(us_dyn::URB_ACTIVE, &us->dyn_flags))
		usb_unlink_urb(us->xfer_urb);
	if (test_and_clear_bit(us_dyn::SG_ACTIVE, &us->dyn_flags))
		usb_sg_cancel(&us->sg_req);
}

int usb_stor_port_reset(us_data *us)
{
	if (us->udev->quirks & USB_QUIRK_RESET_MORPHS)
		return -EPERM;
	int result = usb_lock_device_for_reset(us->udev, us->intf);
	if (result < 0)
		return result;
	if (test_bit(us_dyn::DISCONNECTING, &us->dyn_flags))
		result = -EIO;
	else
		result = usb_reset_device(us->udev);
	usb_unlock_device(us->udev);
	return result;
}

void usb_stor_invoke_transport(scsi_cmnd *cmd, us_data *us)
{
	Scsi_Host *host = storage_host(us);
	scsi_set_resid(cmd, 0);
	int result = us->transport(cmd, us);

	if (test_bit(us_dyn::TIMED_OUT, &us->dyn_flags)) {
		cmd->result = DID_ABORT << 16;
		goto handle_errors;
	}
	if (result == us_result::ERROR) {
		cmd->result = DID_ERROR << 16;
		goto handle_errors;
	}
	if (result == us_result::NO_SENSE) {
		cmd->result = SAM_STAT_CHECK_CONDITION;
		check_last_sector(us, cmd);
		return;
	}
	cmd->result = SAM_STAT_GOOD;
	{
		bool need_auto_sense = ((us->protocol == us_proto::CB || us->protocol == us_proto::VENDOR) &&
					cmd->sc_data_direction != DMA_FROM_DEVICE) ||
				       result == us_result::FAILED;
		if ((cmd->cmnd[0] == ATA_16 || cmd->cmnd[0] == ATA_12) && result == us_result::GOOD &&
		    !(us->fixed_flags & (us_fixed::SANE_SENSE | us_fixed::BAD_SENSE)) && !(cmd->cmnd[2] & 0x20))
			us->fixed_flags |= us_fixed::SANE_SENSE;

		if (need_auto_sense) {
			int sense_size = US_FIXED_SENSE_BYTES;
			for (;;) {
				if (us->fixed_flags & us_fixed::SANE_SENSE)
					sense_size = SCSI_SENSE_BUFFERSIZE;
				scsi_eh_save ses;
				int cmd_len = (us->subclass == us_cmdset::RBC || us->subclass == us_cmdset::SCSI ||
					       us->subclass == us_cmdset::CYP_ATACB)
						      ? 6
						      : 12;
				scsi_eh_prep_cmnd(cmd, &ses, nullptr, 0, unsigned(sense_size));
				cmd->cmd_len = u16(cmd_len);
				scsi_set_resid(cmd, 0);
				int temp = us->transport(cmd, us);
				scsi_eh_restore_cmnd(cmd, &ses);

				if (test_bit(us_dyn::TIMED_OUT, &us->dyn_flags)) {
					cmd->result = DID_ABORT << 16;
					if (sense_size != int(US_FIXED_SENSE_BYTES)) {
						us->fixed_flags &= ~us_fixed::SANE_SENSE;
						us->fixed_flags |= us_fixed::BAD_SENSE;
					}
					goto handle_errors;
				}
				if (temp == us_result::FAILED && sense_size != int(US_FIXED_SENSE_BYTES)) {
					us->fixed_flags &= ~us_fixed::SANE_SENSE;
					us->fixed_flags |= us_fixed::BAD_SENSE;
					sense_size = US_FIXED_SENSE_BYTES;
					continue;
				}
				if (temp != us_result::GOOD) {
					cmd->result = DID_ERROR << 16;
					if (us->fixed_flags & us_fixed::SCM_MULT_TARG)
						return;
					goto handle_errors;
				}
				break;
			}
			u8 *sense = cmd->sense_buffer;
			if (sense[7] > 10 && !(us->fixed_flags & (us_fixed::SANE_SENSE | us_fixed::BAD_SENSE)) &&
			    (sense[0] & 0x7c) == 0x70) {
				us->fixed_flags |= us_fixed::SANE_SENSE;
				sense[7] = 10;
			}
			scsi_sense_hdr sshdr;
			scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, &sshdr);
			cmd->result = SAM_STAT_CHECK_CONDITION;
			u8 fm_ili;
			const u8 *scdd = sshdr.response_code >= 0x72
						 ? scsi_sense_desc_find(sense, SCSI_SENSE_BUFFERSIZE, 4)
						 : nullptr;
			fm_ili = u8((scdd ? scdd[3] : sense[2]) & 0xa0);
			if (sshdr.sense_key == 0 && sshdr.asc == 0 && sshdr.ascq == 0 && fm_ili == 0) {
				if (result == us_result::GOOD) {
					cmd->result = SAM_STAT_GOOD;
					sense[0] = 0;
				} else {
					cmd->result = DID_ERROR << 16;
					if ((sshdr.response_code & 0x72) == 0x72)
						sense[1] = HARDWARE_ERROR;
					else
						sense[2] = HARDWARE_ERROR;
				}
			}
		}

		if ((us->fixed_flags & us_fixed::INITIAL_READ10) && cmd->cmnd[0] == READ_10) {
			if (cmd->result == SAM_STAT_GOOD) {
				set_bit(us_dyn::READ10_WORKED, &us->dyn_flags);
			} else if (test_bit(us_dyn::READ10_WORKED, &us->dyn_flags)) {
				clear_bit(us_dyn::READ10_WORKED, &us->dyn_flags);
				set_bit(us_dyn::REDO_READ10, &us->dyn_flags);
			}
			if (test_bit(us_dyn::REDO_READ10, &us->dyn_flags)) {
				clear_bit(us_dyn::REDO_READ10, &us->dyn_flags);
				cmd->result = DID_IMM_RETRY << 16;
				cmd->sense_buffer[0] = 0;
			}
		}
		if ((cmd->result == SAM_STAT_GOOD || sense_key(cmd->sense_buffer) == 0) &&
		    scsi_bufflen(cmd) - unsigned(scsi_get_resid(cmd)) < cmd->underflow)
			cmd->result = DID_ERROR << 16;
		check_last_sector(us, cmd);
		return;
	}

handle_errors:
	{
		guard<scsi_host_locked> g(host);
		set_bit(us_dyn::RESETTING, &us->dyn_flags);
		clear_bit(us_dyn::ABORTING, &us->dyn_flags);
	}
	mutex_unlock(&us->dev_mutex);
	result = usb_stor_port_reset(us);
	mutex_lock(&us->dev_mutex);
	if (result < 0) {
		{
			guard<scsi_host_locked> g(host);
			usb_stor_report_device_reset(us);
		}
		us->transport_reset(us);
	}
	{
		/* The abort handler reads it under the same lock. */
		guard<scsi_host_locked> g(host);
		clear_bit(us_dyn::RESETTING, &us->dyn_flags);
	}
	check_last_sector(us, cmd);
}
