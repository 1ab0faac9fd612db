/*
 * Commands the mid layer and upper drivers send themselves and wait for:
 * any CDB over a kernel buffer, MODE SENSE and MODE SELECT in their 6- and
 * 10-byte forms, and TEST UNIT READY. They are packet requests marked
 * quiet and preempt, so they also reach a quiesced device.
 */
#include <qarno/blkdev.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>

// Sends one command and sleeps until it has finished, so call it only where sleeping is allowed.
// The return value is the request's error word, or DRIVER_ERROR in the top byte if no request
// could be had or the buffer could not be mapped. In those two cases nothing was sent and *resid
// keeps its old value. The sense pointer goes into the request as it is, so its memory must last
// until the call returns.
int scsi_execute(scsi_device *sdev, const unsigned char *cmd, int data_direction, void *buffer, unsigned bufflen,
		 unsigned char *sense, int timeout, int retries, u32 flags, int *resid)
{
	// DMA_NONE counts as a read here; with bufflen 0 no data is mapped anyway.
	int write = data_direction == DMA_TO_DEVICE;
	request *req = blk_get_request(sdev->request_queue, write, GFP_KERNEL);
	if (!req)
		return DRIVER_ERROR << 24;
	// This result stands if mapping fails, and is replaced once the command has run.
	int ret = DRIVER_ERROR << 24;
	if (bufflen && blk_rq_map_kern(sdev->request_queue, req, buffer, bufflen, GFP_KERNEL))
		goto out;
	/* By opcode group only: a variable-length CDB's own length would run past the request's 16 bytes. */
	req->cmd_len = scsi_command_size_tbl[(cmd[0] >> 5) & 7];
	memcpy(req->cmd, cmd, req->cmd_len);
	req->sense = sense;
	req->sense_len = 0;
	req->retries = retries;
	req->timeout = timeout;
	req->cmd_type = RQ_TYPE_PACKET;
	req->cmd_flags |= flags | RQ_QUIET | RQ_PREEMPT;
	// resid_len is valid only after this wait. With bufflen 36 and resid_len 4, bytes 32 to 35 are
	// then cleared; a count above bufflen is skipped, as the start would fall before the buffer.
	blk_execute_rq(req->q, nullptr, req, 1);
	/* What the device did not send reads as zeroes. */
	if (req->resid_len > 0 && req->resid_len <= bufflen)
		memset(static_cast<char *>(buffer) + (bufflen - req->resid_len), 0, req->resid_len);
	if (resid)
		*resid = int(req->resid_len);
	// Read the result before the request is put below, since it may not exist afterwards.
	ret = req->errors;
out:
	blk_put_request(req);
	return ret;
}
EXPORT_SYMBOL(scsi_execute);

// Wraps scsi_execute() for callers that want decoded sense: the raw bytes go to a temporary buffer
// and are turned into *sshdr before that is freed. With a null sshdr no sense is collected.
int scsi_execute_req(scsi_device *sdev, const unsigned char *cmd, int data_direction, void *buffer,
		     unsigned bufflen, scsi_sense_hdr *sshdr, int timeout, int retries, int *resid)
{
	unsigned char *sense = nullptr;
	if (sshdr) {
		// GFP_NOIO keeps this allocation from starting I/O of its own. Zeroing makes a command
		// that returned no sense decode as having none.
		sense = static_cast<unsigned char *>(kmalloc(SCSI_SENSE_BUFFERSIZE, GFP_NOIO | __GFP_ZERO));
		/* Callers read the header whatever the result: it says no sense, not what it held. */
		if (!sense) {
			memset(sshdr, 0, sizeof(*sshdr));
			return DRIVER_ERROR << 24;
		}
	}
	int result = scsi_execute(sdev, cmd, data_direction, buffer, bufflen, sense, timeout, retries, 0, resid);
	if (sshdr)
		scsi_normalize_sense(sense, SCSI_SENSE_BUFFERSIZE, sshdr);
	kfree(sense);
	return result;
}
EXPORT_SYMBOL(scsi_execute_req);

// Reads a mode page into buffer, header included, and describes that header in *data. The pages
// start after header_length plus block_descriptor_length bytes. On failure *data stays all zero.
// The buffer must hold at least 8 bytes, or 4 in the 6-byte form, as a smaller len is raised to
// that.
int scsi_mode_sense(scsi_device *sdev, int dbd, int modepage, unsigned char *buffer, int len, int timeout,
		    int retries, scsi_mode_data *data, scsi_sense_hdr *sshdr)
{
	unsigned char cmd[12];
	scsi_sense_hdr my_sshdr;
	int use_10_for_ms, header_length, result;

	memset(data, 0, sizeof(*data));
	memset(cmd, 0, sizeof(cmd));
	// Keeps bits 3 and 4 alone, the ones that disable block descriptors and accept long LBAs.
	cmd[1] = u8(dbd & 0x18);
	cmd[2] = u8(modepage);
	if (!sshdr)
		sshdr = &my_sshdr;
// Runs at most twice, as the flag is cleared before jumping back. Bytes 7 and 8 left from the
// first try do no harm: the 6-byte opcode makes scsi_execute() copy six bytes only.
retry:
	use_10_for_ms = sdev->use_10_for_ms;
	if (use_10_for_ms) {
		if (len < 8)
			len = 8;
		cmd[0] = MODE_SENSE_10;
		scsi_put_be16(cmd + 7, u16(len));
		header_length = 8;
	} else {
		if (len < 4)
			len = 4;
		cmd[0] = MODE_SENSE;
		cmd[4] = u8(len);
		header_length = 4;
	}
	memset(buffer, 0, len);
	result = scsi_execute_req(sdev, cmd, DMA_FROM_DEVICE, buffer, len, sshdr, timeout, retries, nullptr);

	if (use_10_for_ms && !scsi_status_is_good(result) && (driver_byte(result) & DRIVER_SENSE)) {
		// Illegal request with 0x20/0 means the opcode itself is unknown. Other errors, such as an
		// unsupported page, must not switch the device to the short form.
		if (scsi_sense_valid(sshdr) && sshdr->sense_key == ILLEGAL_REQUEST && sshdr->asc == 0x20 &&
		    sshdr->ascq == 0) {
			/* The device has no 10-byte form: use the 6-byte one from now on. */
			sdev->use_10_for_ms = 0;
			goto retry;
		}
	}
	if (scsi_status_is_good(result)) {
		if (buffer[0] == 0x86 && buffer[1] == 0x0b && (modepage == 6 || modepage == 8)) {
			/* A known answer without header. */
			header_length = 0;
			data->length = 13;
			data->medium_type = 0;
			data->device_specific = 0;
			data->longlba = 0;
			data->block_descriptor_length = 0;
		} else if (use_10_for_ms) {
			// The length field does not count itself: 0x001a gives 26 + 2 = 28 bytes. In the short
			// form the field is one byte, so 0x17 gives 24.
			data->length = scsi_get_be16(buffer) + 2u;
			data->medium_type = buffer[2];
			data->device_specific = buffer[3];
			data->longlba = buffer[4] & 0x01;
			data->block_descriptor_length = scsi_get_be16(buffer + 6);
		} else {
			data->length = buffer[0] + 1u;
			data->medium_type = buffer[1];
			data->device_specific = buffer[2];
			data->block_descriptor_length = buffer[3];
		}
		data->header_length = u8(header_length);
	}
	return result;
}
EXPORT_SYMBOL(scsi_mode_sense);

// Builds the header from *data and puts it before the caller's bytes, so buffer must hold only
// what follows a header. Returns a negative errno if nothing was sent, otherwise the command's
// result.
int scsi_mode_select(scsi_device *sdev, int pf, int sp, int modepage, unsigned char *buffer, int len,
		     int timeout, int retries, scsi_mode_data *data, scsi_sense_hdr *sshdr)
{
	(void)modepage;
	unsigned char cmd[10];
	memset(cmd, 0, sizeof(cmd));
	cmd[1] = u8((pf ? 0x10 : 0) | (sp ? 0x01 : 0));
	unsigned char *real_buffer;
	if (sdev->use_10_for_ms) {
		if (len > 65535)
			return -EINVAL;
		real_buffer = static_cast<unsigned char *>(kmalloc(8 + len, GFP_KERNEL));
		if (!real_buffer)
			return -ENOMEM;
		memcpy(real_buffer + 8, buffer, len);
		// The CDB and the transfer both count the header: 20 bytes of pages are sent as 28.
		len += 8;
		real_buffer[0] = 0;
		real_buffer[1] = 0;
		real_buffer[2] = data->medium_type;
		real_buffer[3] = data->device_specific;
		real_buffer[4] = data->longlba ? 0x01 : 0;
		real_buffer[5] = 0;
		scsi_put_be16(real_buffer + 6, data->block_descriptor_length);
		cmd[0] = MODE_SELECT_10;
		scsi_put_be16(cmd + 7, u16(len));
	} else {
		if (len > 255 || data->block_descriptor_length > 255 || data->longlba)
			return -EINVAL;
		real_buffer = static_cast<unsigned char *>(kmalloc(4 + len, GFP_KERNEL));
		if (!real_buffer)
			return -ENOMEM;
		memcpy(real_buffer + 4, buffer, len);
		len += 4;
		real_buffer[0] = 0;
		real_buffer[1] = data->medium_type;
		real_buffer[2] = data->device_specific;
		// One byte is enough, as descriptor lengths above 255 were refused above.
		real_buffer[3] = u8(data->block_descriptor_length);
		cmd[0] = MODE_SELECT;
		cmd[4] = u8(len);
	}
	int ret = scsi_execute_req(sdev, cmd, DMA_TO_DEVICE, real_buffer, len, sshdr, timeout, retries, nullptr);
	kfree(real_buffer);
	return ret;
}
EXPORT_SYMBOL(scsi_mode_select);

// Repeats the command while the device reports unit attention, a condition that reporting normally
// clears. With retries 3 and a lasting condition it is sent three times, passing down 3, 2 and
// then 1.
int scsi_test_unit_ready(scsi_device *sdev, int timeout, int retries, scsi_sense_hdr *sshdr_external)
{
	unsigned char cmd[6] = {TEST_UNIT_READY};
	scsi_sense_hdr *sshdr = sshdr_external;
	if (!sshdr)
		sshdr = static_cast<scsi_sense_hdr *>(kmalloc(sizeof(*sshdr), GFP_KERNEL));
	int result;
	/* Without a header (no memory) the command runs once. */
	do {
		result = scsi_execute_req(sdev, cmd, DMA_NONE, nullptr, 0, sshdr, timeout, retries, nullptr);
		// Noted inside the loop, because the next try may succeed and its result would no longer
		// show that the medium may have changed.
		if (sdev->removable && scsi_sense_valid(sshdr) && sshdr->sense_key == UNIT_ATTENTION)
			sdev->changed = 1;
	} while (scsi_sense_valid(sshdr) && sshdr->sense_key == UNIT_ATTENTION && --retries);
	if (!sshdr_external)
		kfree(sshdr);
	return result;
}
EXPORT_SYMBOL(scsi_test_unit_ready);
