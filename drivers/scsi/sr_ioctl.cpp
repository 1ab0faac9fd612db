/*
 * The commands a SCSI CD-ROM drive gets on behalf of the CD-ROM layer:
 * one routine runs a packet with its retries and error mapping, the
 * others are tray, door, speed, status, table of contents, audio play,
 * catalogue number and the XA probe of a disc.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/moduleparam.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_ioctl.h>
#include "sr.h"

/* Whether discs are probed for XA sectors (0: never). */
int xa_test;
// Mode 0644 lets the value change while the driver runs; sr_is_xa reads it again at each probe.
kernel_param_named("sr_mod.xa_test", xa_test, param_ops_int, 0644);

namespace {

// Repeats after the first attempt, shared by the unit attentions and the not-ready waits of one
// command.
constexpr int CDROM_NOT_READY_RETRIES = 10;

/* One raw mode-2 sector: sync excluded, headers, user data, EDC/ECC. */
constexpr unsigned CD_RAW_XA_BYTES = 2340;

scsi_cd *cd_of(cdrom_device_info *cdi) { return static_cast<scsi_cd *>(cdi->handle); }

} // namespace

// Sends the packet until it succeeds, fails for good or uses up its repeats; the sense key of each
// attempt decides which. The result, 0 or a negative errno, is both returned and left in
// cgc->stat.
int sr_do_ioctl(scsi_cd *cd, packet_command *cgc)
{
	scsi_device *sdev = cd->device;
	/*
	 * The device may return a full sense buffer; the caller's record is
	 * 64 bytes, so the command runs with one of its own and the caller
	 * gets what fits.
	 */
	u8 *sense = static_cast<u8 *>(kmalloc(SCSI_SENSE_BUFFERSIZE, GFP_KERNEL));
	if (!sense) {
		cgc->stat = -ENOMEM;
		return -ENOMEM;
	}
	int retries = 0, err;
	for (;;) {
		if (!scsi_block_when_processing_errors(sdev)) {
			err = -ENODEV;
			break;
		}
		memset(sense, 0, SCSI_SENSE_BUFFERSIZE);
		int result = scsi_execute(sdev, cgc->cmd, cgc->data_direction, cgc->buffer, cgc->buflen, sense,
					  cgc->timeout, SR_MAX_RETRIES, 0, nullptr);
		scsi_sense_hdr sshdr;
		scsi_normalize_sense(sense, sizeof(request_sense), &sshdr);
		// Copied on each attempt, so the caller ends up with the sense of the last one.
		if (cgc->sense)
			memcpy(cgc->sense, sense, sizeof(*cgc->sense));
		err = 0;
		if (!driver_byte(result)) {
			/* No sense to judge, but the command still failed (device gone, no target, a bare status). */
			if (result)
				err = -EIO;
			break;
		}
		bool retry = false;
		switch (sshdr.sense_key) {
		case UNIT_ATTENTION:
			// A unit attention reports an event such as a new disc, not a fault of this command,
			// which is therefore sent again without a pause.
			sdev->changed = 1;
			if (!cgc->quiet)
				printk(KERN_INFO "%s: disc change detected.\n", cd->cdi.name);
			retry = true;
			break;
		case NOT_READY:
			// 04/01 is a unit that is becoming ready and worth waiting for; other not-ready codes
			// end the command with -ENOMEDIUM.
			if (sshdr.asc == 0x04 && sshdr.ascq == 0x01) {
				if (!cgc->quiet)
					printk(KERN_INFO "%s: CDROM not ready yet.\n", cd->cdi.name);
				if (retries < CDROM_NOT_READY_RETRIES)
					msleep(2000);
				retry = true;
			} else {
				if (!cgc->quiet)
					printk(KERN_INFO "%s: CDROM not ready.  Make sure there is a disc in the drive.\n",
					       cd->cdi.name);
				err = -ENOMEDIUM;
			}
			break;
		case ILLEGAL_REQUEST:
			// 20/00 is an invalid operation code. sr_play_trkind and sr_is_xa switch to another
			// command on this -EOPNOTSUPP, so it must stay distinct from -EIO.
			err = sshdr.asc == 0x20 && sshdr.ascq == 0x00 ? -EOPNOTSUPP : -EIO;
			break;
		default:
			printk(KERN_ERR "%s: CDROM (ioctl) error, command: ", cd->cdi.name);
			__scsi_print_command(cgc->cmd);
			scsi_print_sense_hdr("sr", &sshdr);
			err = -EIO;
		}
		if (!retry)
			break;
		// Counts 0 to 9 go round again, so a command is sent at most eleven times, with up to ten
		// pauses of two seconds. The eleventh failure skips the pause and ends in -ENOMEDIUM, for
		// a unit attention too.
		if (retries++ >= CDROM_NOT_READY_RETRIES) {
			err = -ENOMEDIUM;
			break;
		}
	}
	kfree(sense);
	cgc->stat = err;
	return err;
}

int sr_packet(cdrom_device_info *cdi, packet_command *cgc)
{
	scsi_cd *cd = cd_of(cdi);
	if (cd->device->no_read_disc_info && cgc->cmd[0] == GPCMD_READ_DISC_INFO)
		return -EOPNOTSUPP;
	if (cgc->timeout <= 0)
		cgc->timeout = SR_TIMEOUT;
	sr_do_ioctl(cd, cgc);
	return cgc->stat;
}

namespace {

/* A command without data of the drive. */
int sr_simple(cdrom_device_info *cdi, const u8 *cmd, unsigned len, bool quiet)
{
	packet_command cgc;
	memset(&cgc, 0, sizeof(cgc));
	// len must fit cgc.cmd; the bytes after it stay zero from the memset.
	memcpy(cgc.cmd, cmd, len);
	cgc.data_direction = CGC_DATA_NONE;
	cgc.timeout = SR_TIMEOUT;
	cgc.quiet = quiet;
	return sr_do_ioctl(cd_of(cdi), &cgc);
}

/* READ TOC into buf (32 bytes): header, or the entry of track in MSF or LBA. */
int read_toc(cdrom_device_info *cdi, u8 *buf, u8 track, bool msf, bool quiet)
{
	packet_command cgc;
	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = GPCMD_READ_TOC_PMA_ATIP;
	cgc.cmd[1] = msf ? 0x02 : 0;
	cgc.cmd[6] = track;
	// Twelve bytes hold the four-byte TOC header and one eight-byte track descriptor, so a call
	// fetches a single entry.
	cgc.cmd[8] = 12;
	cgc.buffer = buf;
	cgc.buflen = 12;
	cgc.data_direction = CGC_DATA_READ;
	cgc.quiet = quiet;
	cgc.timeout = SR_TIMEOUT;
	return sr_do_ioctl(cd_of(cdi), &cgc);
}

int sr_read_tochdr(cdrom_device_info *cdi, cdrom_tochdr *tochdr)
{
	u8 *buf = static_cast<u8 *>(kmalloc(32, GFP_KERNEL | __GFP_ZERO));
	if (!buf)
		return -ENOMEM;
	int result = read_toc(cdi, buf, 0, false, true);
	// Bytes 2 and 3 are the first and last track. They are stored even after a failed command, so
	// callers check the result before using them.
	tochdr->cdth_trk0 = buf[2];
	tochdr->cdth_trk1 = buf[3];
	kfree(buf);
	return result;
}

int sr_read_tocentry(cdrom_device_info *cdi, cdrom_tocentry *tocentry)
{
	u8 *buf = static_cast<u8 *>(kmalloc(32, GFP_KERNEL | __GFP_ZERO));
	if (!buf)
		return -ENOMEM;
	bool msf = tocentry->cdte_format == CDROM_MSF;
	int result = read_toc(cdi, buf, tocentry->cdte_track, msf, false);
	// Byte 5 packs ADR above the control bits: 0x14 gives adr 1 and ctrl 4, whose bit 0x04 marks a
	// data track.
	tocentry->cdte_ctrl = buf[5] & 0xf;
	tocentry->cdte_adr = buf[5] >> 4;
	tocentry->cdte_datamode = (tocentry->cdte_ctrl & 0x04) ? 1 : 0;
	if (msf)
		tocentry->cdte_addr.msf = {buf[9], buf[10], buf[11]};
	else
		tocentry->cdte_addr.lba = int(scsi_get_be32(buf + 8));
	kfree(buf);
	return result;
}

/* PLAY AUDIO MSF from the start track to after the end track, for drives without track play. */
int sr_fake_playtrkind(cdrom_device_info *cdi, cdrom_ti *ti)
{
	cdrom_tochdr hdr;
	int result = sr_read_tochdr(cdi, &hdr);
	if (result)
		return result;
	u8 end = ti->cdti_trk1;
	// Playing stops where the track after the end track starts. On a disc with tracks 1 to 12, end
	// 5 becomes 6, while end 12 equals 12 - 1 + 1 and becomes the lead-out, as there is no track
	// 13.
	if (end == hdr.cdth_trk1 - hdr.cdth_trk0 + 1)
		end = CDROM_LEADOUT;
	else if (end != CDROM_LEADOUT)
		end++;
	cdrom_tocentry first = {}, last = {};
	first.cdte_track = ti->cdti_trk0;
	first.cdte_format = CDROM_MSF;
	last.cdte_track = end;
	last.cdte_format = CDROM_MSF;
	if ((result = sr_read_tocentry(cdi, &first)) || (result = sr_read_tocentry(cdi, &last)))
		return result;
	const u8 cmd[10] = {GPCMD_PLAY_AUDIO_MSF,        0,
			    0,                           first.cdte_addr.msf.minute,
			    first.cdte_addr.msf.second,  first.cdte_addr.msf.frame,
			    last.cdte_addr.msf.minute,   last.cdte_addr.msf.second,
			    last.cdte_addr.msf.frame,    0};
	return sr_simple(cdi, cmd, sizeof(cmd), false);
}

int sr_play_trkind(cdrom_device_info *cdi, cdrom_ti *ti)
{
	const u8 cmd[10] = {GPCMD_PLAY_AUDIO_TI, 0, 0, 0, ti->cdti_trk0, ti->cdti_ind0, 0, ti->cdti_trk1, ti->cdti_ind1, 0};
	int result = sr_simple(cdi, cmd, sizeof(cmd), false);
	// Other errors are final; the fallback plays whole tracks and ignores the index fields.
	if (result == -EOPNOTSUPP)
		result = sr_fake_playtrkind(cdi, ti);
	return result;
}

} // namespace

int sr_tray_move(cdrom_device_info *cdi, int pos)
{
	// Bit 1 is load/eject and bit 0 is start: 3 loads the disc and closes the tray, 2 ejects it.
	const u8 cmd[6] = {GPCMD_START_STOP_UNIT, 0, 0, 0, u8(pos == 0 ? 3 : 2), 0};
	return sr_simple(cdi, cmd, sizeof(cmd), false);
}

int sr_lock_door(cdrom_device_info *cdi, int lock)
{
	return scsi_set_medium_removal(cd_of(cdi)->device, lock ? SCSI_REMOVAL_PREVENT : SCSI_REMOVAL_ALLOW);
}

int sr_drive_status(cdrom_device_info *cdi, int slot)
{
	if (slot != CDSL_CURRENT)
		return -EINVAL;
	scsi_cd *cd = cd_of(cdi);
	scsi_sense_hdr sshdr;
	// From here on the sense of this failed test is the fallback for whatever the media event
	// cannot tell.
	if (!scsi_test_unit_ready(cd->device, SR_TIMEOUT, SR_MAX_RETRIES, &sshdr))
		return CDS_DISC_OK;
	bool valid = scsi_sense_valid(&sshdr);
	if (valid && sshdr.sense_key == NOT_READY && sshdr.asc == 0x04 && sshdr.ascq == 0x01)
		return CDS_DRIVE_NOT_READY;
	media_event_desc med;
	// A drive that answers the event query tells an open tray from an empty one directly, so its
	// answer goes before the sense codes.
	if (!cdrom_get_media_event(cdi, &med)) {
		if (med.media_present)
			return CDS_DISC_OK;
		return med.door_open ? CDS_TRAY_OPEN : CDS_NO_DISC;
	}
	// 04/02 asks for a start command, which closing the tray sends, hence the open tray. Other 04
	// codes, such as a format in progress, imply a disc.
	if (valid && sshdr.sense_key == NOT_READY && sshdr.asc == 0x04)
		return sshdr.ascq == 0x02 ? CDS_TRAY_OPEN : CDS_DISC_OK;
	if (valid && sshdr.asc == 0x3a)
		return CDS_NO_DISC;
	if (valid)
		return CDS_TRAY_OPEN;
	return sshdr.sense_key == NOT_READY && sshdr.asc == 0x04 ? CDS_DISC_OK : CDS_TRAY_OPEN;
}

int sr_disk_status(cdrom_device_info *cdi)
{
	scsi_cd *cd = cd_of(cdi);
	cdrom_tochdr hdr;
	int err = sr_read_tochdr(cdi, &hdr);
	if (err)
		return err == -ENOMEDIUM ? CDS_NO_DISC : CDS_NO_INFO;
	// The first data track settles the type; a disc without one is audio. An int counter also ends
	// the loop when the last track is 255, where a u8 would wrap.
	for (int i = hdr.cdth_trk0; i <= hdr.cdth_trk1; i++) {
		cdrom_tocentry entry = {};
		entry.cdte_track = u8(i);
		entry.cdte_format = CDROM_LBA;
		if (sr_read_tocentry(cdi, &entry))
			return CDS_NO_INFO;
		if (entry.cdte_ctrl & CDROM_DATA_TRACK)
			return cd->xa_flag ? CDS_XA_2_1 : CDS_DATA_1;
	}
	return CDS_AUDIO;
}

int sr_get_last_session(cdrom_device_info *cdi, cdrom_multisession *ms_info)
{
	scsi_cd *cd = cd_of(cdi);
	// Answered from what sr_cd_check stored, without a drive command. A later session counts as XA
	// even when the probe did not find it.
	ms_info->addr.lba = int(cd->ms_offset);
	ms_info->xa_flag = cd->xa_flag || cd->ms_offset > 0;
	return 0;
}

int sr_get_mcn(cdrom_device_info *cdi, cdrom_mcn *mcn)
{
	u8 *buf = static_cast<u8 *>(kmalloc(32, GFP_KERNEL | __GFP_ZERO));
	if (!buf)
		return -ENOMEM;
	packet_command cgc;
	memset(&cgc, 0, sizeof(cgc));
	cgc.cmd[0] = GPCMD_READ_SUBCHANNEL;
	// Asks for Q subchannel data in format 2, the media catalogue number.
	cgc.cmd[2] = 0x40;
	cgc.cmd[3] = 0x02;
	cgc.cmd[8] = 24;
	cgc.buffer = buf;
	cgc.buflen = 24;
	cgc.data_direction = CGC_DATA_READ;
	cgc.timeout = SR_TIMEOUT;
	int result = sr_do_ioctl(cd_of(cdi), &cgc);
	// The 13 digits fill bytes 9 to 21 of the 24; the terminator goes after them.
	memcpy(mcn->medium_catalog_number, buf + 9, 13);
	mcn->medium_catalog_number[13] = 0;
	kfree(buf);
	return result;
}

int sr_reset(cdrom_device_info *) { return 0; }

int sr_select_speed(cdrom_device_info *cdi, int speed)
{
	// The command takes kilobytes per second in 16 bits: speed 4 gives 708, sent as 0x02 0xc4.
	// Speed 0 asks for the maximum, and 370 (65490) is the largest that fits.
	unsigned rate = speed ? unsigned(speed) * 177 : 0xffff;
	const u8 cmd[12] = {GPCMD_SET_SPEED, 0, u8(rate >> 8), u8(rate)};
	return sr_simple(cdi, cmd, sizeof(cmd), false) ? -EIO : 0;
}

int sr_audio_ioctl(cdrom_device_info *cdi, unsigned cmd, void *arg)
{
	switch (cmd) {
	case CDROMREADTOCHDR:
		return sr_read_tochdr(cdi, static_cast<cdrom_tochdr *>(arg));
	case CDROMREADTOCENTRY:
		return sr_read_tocentry(cdi, static_cast<cdrom_tocentry *>(arg));
	case CDROMPLAYTRKIND:
		return sr_play_trkind(cdi, static_cast<cdrom_ti *>(arg));
	default:
		return -EINVAL;
	}
}

// Returns 1 for a mode 2 sector, 0 for another mode or when probing is off, and a negative value
// when nothing could be read. sr_cd_check must have set ms_offset before.
int sr_is_xa(scsi_cd *cd)
{
	if (!xa_test)
		return 0;
	/* A whole raw sector lands here, not just its user data. */
	u8 *raw_sector = static_cast<u8 *>(kmalloc(CD_RAW_XA_BYTES, GFP_KERNEL));
	if (!raw_sector)
		return -ENOMEM;
	// Sector 16 of a session is where the ISO 9660 volume descriptors start, so a data disc has
	// something readable there.
	unsigned block = unsigned(cd->ms_offset) + 16;
	/* One raw sector at block, by READ CD (byte 9 the fields it returns) or by READ(10). */
	auto read_raw = [&](u8 opcode, u8 byte9) {
		packet_command cgc;
		memset(&cgc, 0, sizeof(cgc));
		cgc.cmd[0] = opcode;
		scsi_put_be32(cgc.cmd + 2, block);
		// Byte 8 is the low byte of the transfer length in both commands, and both take the block
		// address at bytes 2 to 5.
		cgc.cmd[8] = 1;
		cgc.cmd[9] = byte9;
		cgc.buffer = raw_sector;
		cgc.buflen = CD_RAW_XA_BYTES;
		cgc.data_direction = CGC_DATA_READ;
		cgc.timeout = SR_TIMEOUT;
		return sr_do_ioctl(cd, &cgc);
	};
	int rc = -1;
	if (cd->readcd_known) {
		rc = read_raw(GPCMD_READ_CD, 0x78);
		// The flag stays cleared, so later probes go straight to READ(10). This call does so too,
		// because the next test reads the flag again.
		if (rc == -EOPNOTSUPP) {
			cd->readcd_known = 0;
			printk("CDROM does'nt support READ CD (0xbe) command\n");
		}
	}
	if (!cd->readcd_known) {
		// READ(10) returns blocks of the drive's current length, so the drive is switched to raw
		// sectors first. It is left that way; sr_cd_check sets 2048 again.
		if (cd->device->sector_size != CD_RAW_XA_BYTES && sr_set_blocklength(cd, CD_RAW_XA_BYTES)) {
			kfree(raw_sector);
			return -1;
		}
		rc = read_raw(GPCMD_READ_10, 0);
	}
	// Without the sync bytes the sector opens with minute, second, frame and mode, so byte 3 is
	// the mode.
	int is_xa = rc ? -1 : raw_sector[3] == 2;
	kfree(raw_sector);
	return is_xa;
}
