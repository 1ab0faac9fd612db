/*
 * The command-set handlers that adapt a SCSI command before the
 * transport runs it, and the copies of locally made data into a
 * command's buffer.
 */
#include <qarno/mm_types.h>
#include <qarno/scatterlist.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/usb/storage.h>

namespace {

void pad12(scsi_cmnd *cmd)
{
	for (unsigned i = cmd->cmd_len; i < 12; i++)
		cmd->cmnd[i] = 0;
	if (cmd->cmd_len < 12)
		cmd->cmd_len = 12;
}

} // namespace

void usb_stor_transparent_scsi_command(scsi_cmnd *cmd, us_data *us) { usb_stor_invoke_transport(cmd, us); }

void usb_stor_pad12_command(scsi_cmnd *cmd, us_data *us)
{
	pad12(cmd);
	usb_stor_invoke_transport(cmd, us);
}

void usb_stor_ufi_command(scsi_cmnd *cmd, us_data *us)
{
	pad12(cmd);
	cmd->cmd_len = 12;
	switch (cmd->cmnd[0]) {
	case INQUIRY:
		cmd->cmnd[4] = 36;
		break;
	case REQUEST_SENSE:
		cmd->cmnd[4] = 18;
		break;
	case MODE_SENSE_10:
		cmd->cmnd[7] = 0;
		cmd->cmnd[8] = 8;
		break;
	}
	usb_stor_invoke_transport(cmd, us);
}

unsigned usb_stor_access_xfer_buf(unsigned char *buffer, unsigned buflen, scsi_cmnd *cmd, scatterlist **sgptr,
				  unsigned *offset, xfer_dir dir)
{
	scatterlist *sg = *sgptr;
	if (!sg)
		sg = scsi_sglist(cmd);
	unsigned cnt = 0;
	while (cnt < buflen && sg) {
		if (*offset >= sg->length) {
			/* The cursor stays at the list's end: a null entry would start the next copy over. */
			if (sg_is_last(sg))
				break;
			sg = sg_next(sg);
			*offset = 0;
			continue;
		}
		unsigned n = sg->length - *offset;
		if (n > buflen - cnt)
			n = buflen - cnt;
		/* Memory is mapped linearly: an entry is one run of kernel addresses. */
		unsigned char *ptr = static_cast<unsigned char *>(page_address(sg_page(sg))) + sg->offset + *offset;
		if (dir == INTO_COMMAND)
			memcpy(ptr, buffer + cnt, n);
		else
			memcpy(buffer + cnt, ptr, n);
		*offset += n;
		cnt += n;
	}
	*sgptr = sg;
	return cnt;
}

unsigned usb_stor_set_xfer_buf(unsigned char *buffer, unsigned buflen, scsi_cmnd *cmd)
{
	scatterlist *sg = nullptr;
	unsigned offset = 0;
	if (buflen > scsi_bufflen(cmd))
		buflen = scsi_bufflen(cmd);
	buflen = usb_stor_access_xfer_buf(buffer, buflen, cmd, &sg, &offset, INTO_COMMAND);
	if (buflen < scsi_bufflen(cmd))
		scsi_set_resid(cmd, int(scsi_bufflen(cmd) - buflen));
	return buflen;
}

void fill_inquiry_response(us_data *us, unsigned char *data, unsigned data_len)
{
	if (data_len < 36)
		return;
	memset(data + 8, ' ', 28);
	if (!(data[0] & 0x20)) {
		const us_unusual_dev *e = us->entry;
		if (e->vendor_name) {
			unsigned n = unsigned(strlen(e->vendor_name));
			memcpy(data + 8, e->vendor_name, n < 8 ? n : 8);
		}
		if (e->product_name) {
			unsigned n = unsigned(strlen(e->product_name));
			memcpy(data + 16, e->product_name, n < 16 ? n : 16);
		}
		unsigned bcd = us->udev->descriptor.bcdDevice.get();
		data[32] = u8(0x30 + ((bcd >> 12) & 0x0f));
		data[33] = u8(0x30 + ((bcd >> 8) & 0x0f));
		data[34] = u8(0x30 + ((bcd >> 4) & 0x0f));
		data[35] = u8(0x30 + (bcd & 0x0f));
	}
	usb_stor_set_xfer_buf(data, data_len, us->cmd);
}
