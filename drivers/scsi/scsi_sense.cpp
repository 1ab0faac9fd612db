/*
 * Reading and building sense data of both formats: the decoded header,
 * descriptors, the information field. Sense comes from devices, so every
 * read stays inside both the buffer and the length the data declares.
 */
#include <qarno/export.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi_eh.h>

// A null or empty buffer returns false before sshdr is touched. After that sshdr is cleared first,
// so a field whose byte lies past sb_len reads as zero.
bool scsi_normalize_sense(const u8 *sense_buffer, int sb_len, scsi_sense_hdr *sshdr)
{
	if (!sense_buffer || !sb_len)
		return false;
	memset(sshdr, 0, sizeof(*sshdr));
	sshdr->response_code = sense_buffer[0] & 0x7f;
	if (!scsi_sense_valid(sshdr))
		return false;
	// Descriptor format packs key, asc and ascq into bytes 1 to 3; fixed format spreads them over
	// bytes 2, 12 and 13.
	if (sshdr->response_code >= 0x72) {
		if (sb_len > 1)
			sshdr->sense_key = sense_buffer[1] & 0xf;
		if (sb_len > 2)
			sshdr->asc = sense_buffer[2];
		if (sb_len > 3)
			sshdr->ascq = sense_buffer[3];
		if (sb_len > 7)
			sshdr->additional_length = sense_buffer[7];
	} else {
		if (sb_len > 2)
			sshdr->sense_key = sense_buffer[2] & 0xf;
		if (sb_len > 7) {
			// With 5 in byte 7 and a 96-byte buffer the limit becomes 13: asc at byte 12 is read,
			// ascq at byte 13 stays zero.
			sb_len = sb_len < sense_buffer[7] + 8 ? sb_len : sense_buffer[7] + 8;
			if (sb_len > 12)
				sshdr->asc = sense_buffer[12];
			if (sb_len > 13)
				sshdr->ascq = sense_buffer[13];
		}
	}
	return true;
}
EXPORT_SYMBOL(scsi_normalize_sense);

bool scsi_command_normalize_sense(scsi_cmnd *cmd, scsi_sense_hdr *sshdr)
{
	return scsi_normalize_sense(cmd->sense_buffer, SCSI_SENSE_BUFFERSIZE, sshdr);
}
EXPORT_SYMBOL(scsi_command_normalize_sense);

const u8 *scsi_sense_desc_find(const u8 *sense_buffer, int sb_len, int desc_type)
{
	if (sb_len < 8 || !sense_buffer[7] || (sense_buffer[0] & 0x7f) < 0x72 || (sense_buffer[0] & 0x7f) > 0x73)
		return nullptr;
	/* Descriptors must lie wholly inside the data the buffer holds and the sense declares. */
	int end = 8 + (sense_buffer[7] < sb_len - 8 ? sense_buffer[7] : sb_len - 8);
	for (int pos = 8; pos + 2 <= end;) {
		const u8 *descp = sense_buffer + pos;
		// descp[1] counts the bytes after the two-byte header, so even a zero there moves pos on
		// by 2 and the walk ends.
		int len = 2 + descp[1];
		if (pos + len > end)
			break;
		if (descp[0] == desc_type)
			return descp;
		pos += len;
	}
	return nullptr;
}
EXPORT_SYMBOL(scsi_sense_desc_find);

int scsi_get_sense_info_fld(const u8 *sense_buffer, int sb_len, u64 *info_out)
{
	if (sb_len < 7)
		return 0;
	switch (sense_buffer[0] & 0x7f) {
	case 0x70:
	case 0x71:
		if (sense_buffer[0] & 0x80) {
			*info_out = u64(scsi_get_be32(sense_buffer + 3));
			return 1;
		}
		return 0;
	case 0x72:
	case 0x73: {
		const u8 *ucp = scsi_sense_desc_find(sense_buffer, sb_len, 0);
		// Length 0x0a makes the descriptor 12 bytes long, which scsi_sense_desc_find has checked
		// against the buffer, so bytes 4 to 11 can be read.
		if (ucp && ucp[1] == 0x0a) {
			*info_out = u64(scsi_get_be32(ucp + 4)) << 32 | scsi_get_be32(ucp + 8);
			return 1;
		}
		return 0;
	}
	default:
		return 0;
	}
}
EXPORT_SYMBOL(scsi_get_sense_info_fld);

void scsi_build_sense_buffer(int desc, u8 *buf, u8 key, u8 asc, u8 ascq)
{
	// Bytes not named here keep their old content, so a caller that wants them zero clears the
	// buffer first. The fixed form writes up to byte 13.
	if (desc) {
		buf[0] = 0x72;
		buf[1] = key;
		buf[2] = asc;
		buf[3] = ascq;
		buf[7] = 0;
	} else {
		buf[0] = 0x70;
		buf[2] = key;
		buf[7] = 0xa;
		buf[12] = asc;
		buf[13] = ascq;
	}
}
EXPORT_SYMBOL(scsi_build_sense_buffer);
