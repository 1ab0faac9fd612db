/*
 * The CD-ROM layer's MMC commands: the current profile, whether a write
 * open may proceed (MRW, DVD-RAM, random-writable and magneto-optical
 * media), MRW background formatting, the last written and next writable
 * addresses, single sectors and audio frames, the volume page, the
 * sub-channel, DVD structures, media events and a changer's mechanism.
 * Command and answer fields are big-endian; answers come from the drive
 * and are bounded before use.
 */
#include <qarno/bio.h>
#include <qarno/blkdev.h>
#include <qarno/cdrom.h>
#include <qarno/errno.h>
#include <qarno/genhd.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include "cdrom_internal.h"

namespace {

// Fills every command's timeout in init_cdrom_command, so a caller that wants another limit has to
// set it after that call.
constexpr int CDROM_DEF_TIMEOUT = 7 * HZ;

enum : u8 {
	GPCMD_TEST_UNIT_READY = 0x00, GPCMD_FORMAT_UNIT = 0x04, GPCMD_MODE_SELECT_6 = 0x15,
	GPCMD_START_STOP_UNIT = 0x1b, GPCMD_READ_10 = 0x28, GPCMD_FLUSH_CACHE = 0x35, GPCMD_READ_SUBCHANNEL = 0x42,
	GPCMD_PLAY_AUDIO_10 = 0x45, GPCMD_GET_CONFIGURATION = 0x46, GPCMD_PLAY_AUDIO_MSF = 0x47,
	GPCMD_GET_EVENT_STATUS_NOTIFICATION = 0x4a, GPCMD_PAUSE_RESUME = 0x4b, GPCMD_READ_DISC_INFO = 0x51,
	GPCMD_READ_TRACK_RZONE_INFO = 0x52, GPCMD_MODE_SELECT_10 = 0x55, GPCMD_MODE_SENSE_10 = 0x5a,
	GPCMD_CLOSE_TRACK = 0x5b, GPCMD_LOAD_UNLOAD = 0xa6, GPCMD_READ_DVD_STRUCTURE = 0xad,
	GPCMD_MECHANISM_STATUS = 0xbd, GPCMD_READ_CD = 0xbe,
};

/* Features and pages. */
constexpr unsigned CDF_RWRT = 0x20, CDF_HWDM = 0x24, CDF_MRW = 0x28;
constexpr int GPMODE_AUDIO_CTL_PAGE = 0x0e, GPMODE_ALL_PAGES = 0x3f, MRW_MODE_PC_PRE1 = 0x2c, MRW_MODE_PC = 0x03;
constexpr int MRW_BGFORMAT_INACTIVE = 1, MRW_BGFORMAT_ACTIVE = 2;
constexpr int DISC_INFO_SIZE = 36, TRACK_INFO_SIZE = 32, FRAME_RAW = CD_FRAMESIZE_RAW;

// These readers assemble big-endian fields byte by byte, so they need no alignment and don't
// depend on the CPU's byte order. For example, the bytes 03 00 00 give 196608 through be24.
u16 be16(const u8 *p) { return u16(p[0] << 8 | p[1]); }
u32 be24(const u8 *p) { return u32(p[0]) << 16 | u32(p[1]) << 8 | p[2]; }
u32 be32(const u8 *p) { return u32(p[0]) << 24 | u32(p[1]) << 16 | u32(p[2]) << 8 | p[3]; }
// Stores the low 16 bits of v, high byte first, and drops anything above them. put24 and put32
// build on it, so 0x012345 through put24 becomes 01 23 45.
void put16(u8 *p, unsigned v)
{
	p[0] = u8(v >> 8);
	p[1] = u8(v);
}
void put24(u8 *p, unsigned v)
{
	p[0] = u8(v >> 16);
	put16(p + 1, v);
}
void put32(u8 *p, unsigned v)
{
	put16(p, v >> 16);
	put16(p + 2, v);
}

// Every packet command here except the block requests of read_cdda_bpc goes out through this call.
// Zero means success, and callers treat any other value as the error.
int packet(cdrom_device_info *cdi, packet_command *cgc) { return cdi->ops->generic_packet(cdi, cgc); }

/* A command without data. */
int simple(cdrom_device_info *cdi, u8 op, u8 b1, u8 b2, u8 b4, u8 b8, int timeout, bool quiet)
{
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.cmd[0] = op;
	cgc.cmd[1] = b1;
	cgc.cmd[2] = b2;
	cgc.cmd[4] = b4;
	cgc.cmd[8] = b8;
	// A timeout of 0 keeps the default that init_cdrom_command stored.
	if (timeout)
		cgc.timeout = timeout;
	cgc.quiet = quiet;
	return packet(cdi, &cgc);
}

/* GET CONFIGURATION of one feature into buf (len bytes, quiet). */
int get_feature(cdrom_device_info *cdi, unsigned feature, u8 *buf, int len)
{
	packet_command cgc;
	init_cdrom_command(&cgc, buf, len, CGC_DATA_READ);
	cgc.cmd[0] = GPCMD_GET_CONFIGURATION;
	// Only the low byte of the feature number is sent, which is enough for the features used here
	// (0x20, 0x24 and 0x28). The drive lists features from this number upwards, so the first
	// descriptor, at byte 8, can belong to a later feature; callers compare its code before
	// trusting the rest.
	cgc.cmd[3] = u8(feature);
	cgc.cmd[8] = u8(len);
	cgc.quiet = 1;
	return packet(cdi, &cgc);
}

/* The answer's length first, then the whole answer up to max bytes: the bytes read, or the error. */
int read_whole(cdrom_device_info *cdi, packet_command *cgc, unsigned max)
{
	// The first pass runs with the short buflen the caller set, which must cover at least the two
	// length bytes.
	int ret = packet(cdi, cgc);
	if (ret)
		return ret;
	// The length field doesn't count its own two bytes. A field of 34 therefore means 36 bytes in
	// all, and a drive that claims 100 is cut to max.
	unsigned len = be16(cgc->buffer) + 2u;
	if (len > max)
		len = max;
	cgc->buflen = len;
	// Only the low byte of the allocation length is written, so max has to stay below 256; the
	// callers pass 36 and 32.
	cgc->cmd[8] = u8(len);
	ret = packet(cdi, cgc);
	return ret ? ret : int(len);
}

/* READ DISC INFORMATION into di (DISC_INFO_SIZE bytes): the bytes read, or the error. */
int get_disc_info(cdrom_device_info *cdi, u8 *di)
{
	packet_command cgc;
	init_cdrom_command(&cgc, di, 2, CGC_DATA_READ);
	// The init call above cleared only the two bytes it was told about. Clearing the whole array
	// makes fields beyond a short answer read as zero, which di_last_track relies on for byte 11.
	memset(di, 0, DISC_INFO_SIZE);
	cgc.cmd[0] = GPCMD_READ_DISC_INFO;
	cgc.cmd[8] = 2;
	cgc.quiet = 1;
	return read_whole(cdi, &cgc, DISC_INFO_SIZE);
}

/* READ TRACK INFORMATION of track into ti (TRACK_INFO_SIZE bytes): the bytes read, or the error. */
int get_track_info(cdrom_device_info *cdi, unsigned track, u8 *ti)
{
	packet_command cgc;
	init_cdrom_command(&cgc, ti, 8, CGC_DATA_READ);
	// Clears all of ti, since the init call covers only its first 8 bytes. last_track_info may
	// also pass the same array twice, and nothing of the first track may remain.
	memset(ti, 0, TRACK_INFO_SIZE);
	cgc.cmd[0] = GPCMD_READ_TRACK_RZONE_INFO;
	cgc.cmd[1] = 1;
	// The track number fills bytes 4 and 5, so tracks above 255 can be asked for.
	put16(&cgc.cmd[4], track);
	cgc.cmd[8] = 8;
	cgc.quiet = 1;
	return read_whole(cdi, &cgc, TRACK_INFO_SIZE);
}

bool di_erasable(const u8 *di) { return di[2] & 0x10; }
// The number is split over two bytes that aren't adjacent: di[11] = 1 and di[6] = 4 give track
// 260. A short answer leaves byte 11 zero, and the low byte then stands alone.
unsigned di_last_track(const u8 *di) { return unsigned(di[11]) << 8 | di[6]; }
bool ti_blank(const u8 *ti) { return ti[6] & 0x40; }

/*
 * The last track's information, or the one before when the last is blank;
 * the bytes of it read, or 0 when the disc information, the track's or a
 * blank first track leave nothing to go on.
 */
int last_track_info(cdrom_device_info *cdi, u8 *ti)
{
	u8 di[DISC_INFO_SIZE];
	int ret = get_disc_info(cdi, di);
	// Byte 6, the low half of the last track number, must have arrived. Errors are negative and
	// fail the same test.
	if (ret < 7)
		return 0;
	unsigned last = di_last_track(di);
	ret = get_track_info(cdi, last, ti);
	if (ret < 8)
		return 0;
	if (ti_blank(ti)) {
		// With a single blank track there is no earlier one to look at.
		if (last == 1)
			return 0;
		ret = get_track_info(cdi, last - 1, ti);
		if (ret < 8)
			return 0;
	}
	// The length goes back to the callers because the fields they want lie at different depths;
	// each checks it before reading.
	return ret;
}

/* The lead-out from the driver's table of contents, in LBA. */
int last_written_from_toc(cdrom_device_info *cdi, long *last_written)
{
	if (!cdi->ops->audio_ioctl)
		return -ENOSYS;
	cdrom_tocentry toc;
	memset(&toc, 0, sizeof(toc));
	toc.cdte_track = CDROM_LEADOUT;
	// The entry is requested in MSF and converted in place afterwards, so the caller sees an LBA.
	toc.cdte_format = CDROM_MSF;
	int ret = cdi->ops->audio_ioctl(cdi, CDROMREADTOCENTRY, &toc);
	if (ret)
		return ret;
	sanitize_format(&toc.cdte_addr, &toc.cdte_format, CDROM_LBA);
	*last_written = toc.cdte_addr.lba;
	return 0;
}

// Finds where writing can continue. The drive's own next writable address is used when the track
// information is long enough to hold it and flags it as valid. Otherwise the result is 7 blocks
// past the last written address, so a last address of 1000 gives 1007.
int get_next_writable(cdrom_device_info *cdi, long *next_writable)
{
	if (CDROM_CAN(cdi, CDC_GENERIC_PACKET)) {
		u8 ti[TRACK_INFO_SIZE];
		int len = last_track_info(cdi, ti);
		if (len >= 16 && (ti[7] & 1)) {
			*next_writable = long(be32(&ti[12]));
			return 0;
		}
	}
	long last;
	int ret = cdrom_get_last_written(cdi, &last);
	if (ret)
		return ret;
	*next_writable = last + 7;
	return 0;
}

/* MODE SENSE(10) into a buffer with a timeout. */
int mode_sense_quiet(cdrom_device_info *cdi, u8 *buf, int len, int page, int timeout)
{
	packet_command cgc;
	init_cdrom_command(&cgc, buf, len, CGC_DATA_READ);
	cgc.quiet = 1;
	if (timeout)
		cgc.timeout = timeout;
	return cdrom_mode_sense(cdi, &cgc, page, 0);
}

/* 0 with the page noted when the drive answers for an MRW mode page. */
int mrw_probe_pc(cdrom_device_info *cdi)
{
	u8 buf[16];
	// The current page code is tried before the older one. A mode sense that succeeds is the whole
	// test; the contents of buf aren't looked at. The page noted here is the one mrw_set_lba_space
	// asks for later.
	if (!mode_sense_quiet(cdi, buf, sizeof(buf), MRW_MODE_PC, HZ)) {
		cdi->mrw_mode_page = MRW_MODE_PC;
		return 0;
	}
	if (!mode_sense_quiet(cdi, buf, sizeof(buf), MRW_MODE_PC_PRE1, HZ)) {
		cdi->mrw_mode_page = MRW_MODE_PC_PRE1;
		return 0;
	}
	return 1;
}

/* 0 when the medium is MRW, with whether it can be written. */
int is_mrw(cdrom_device_info *cdi, int *write)
{
	u8 buf[16];
	*write = 0;
	int ret = get_feature(cdi, CDF_MRW, buf, sizeof(buf));
	if (ret)
		return ret;
	// An answer that starts with a different feature means this one isn't offered, so the positive
	// 1 is returned rather than an error code.
	if (be16(&buf[8]) != CDF_MRW)
		return 1;
	*write = buf[12] & 1;
	// Without a known mode page the address space can't be selected, so the write flag is
	// withdrawn again.
	if ((ret = mrw_probe_pc(cdi))) {
		*write = 0;
		return ret;
	}
	return 0;
}

// Returns 0 whenever the drive answers, even if the feature is absent; the finding itself is in
// *write. On an error *write isn't touched, so the caller has to initialise it, as
// cdrom_open_write does.
int is_random_writable(cdrom_device_info *cdi, int *write)
{
	u8 buf[24];
	int ret = get_feature(cdi, CDF_RWRT, buf, sizeof(buf));
	if (ret)
		return ret;
	*write = be16(&buf[8]) == CDF_RWRT;
	return 0;
}

// Starts a background format, or resumes one when cont is nonzero. The parameter list is a 4-byte
// header followed by one 8-byte descriptor, which makes the 12 bytes of buf. Returns 0 or the
// command's error.
int mrw_bgformat(cdrom_device_info *cdi, int cont)
{
	u8 buf[12];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, sizeof(buf), CGC_DATA_WRITE);
	cgc.cmd[0] = GPCMD_FORMAT_UNIT;
	cgc.cmd[1] = (1 << 4) | 1;
	cgc.timeout = 5 * 60 * HZ;
	// The list is filled only now because init_cdrom_command zeroes the buffer. The bytes not set
	// here rely on that.
	buf[1] = 1 << 1;
	buf[3] = 8;
	buf[4] = buf[5] = buf[6] = buf[7] = 0xff;
	buf[8] = 0x24 << 2;
	buf[11] = u8(cont);
	printk(KERN_INFO "cdrom: %sstarting format\n", cont ? "Re" : "");
	int ret = packet(cdi, &cgc);
	if (ret)
		printk(KERN_INFO "cdrom: bgformat failed\n");
	return ret;
}

/* Puts the drive in the DMA address space of the MRW page. */
int mrw_set_lba_space(cdrom_device_info *cdi)
{
	u8 buf[16];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, sizeof(buf), CGC_DATA_READ);
	int ret = cdrom_mode_sense(cdi, &cgc, cdi->mrw_mode_page, 0);
	if (ret)
		return ret;
	/* The space is byte 3 of the page, after the header and the drive's block descriptors; the lengths are the drive's, bounded. */
	unsigned at = 8u + be16(&buf[6]) + 3, size = be16(&buf[0]) + 2u;
	// Without block descriptors the byte is at 8 + 0 + 3 = 11, which fits in the 16 bytes read. An
	// 8-byte descriptor would move it to 19, beyond the buffer, and the write below must not
	// happen then.
	if (at >= sizeof(buf) || size > sizeof(buf))
		return -EIO;
	buf[at] = 0;
	// The select sends back exactly as much as the drive reported. The size had to be taken
	// earlier because cdrom_mode_select clears the first two bytes, where the length is.
	cgc.buflen = size;
	ret = cdrom_mode_select(cdi, &cgc);
	if (ret)
		return ret;
	printk(KERN_INFO "cdrom: %s: mrw address space %s selected\n", cdi->name, "DMA");
	return 0;
}

// Decides whether an MRW medium can be opened for writing: 0 for yes, 1 for no. It selects the
// address space, requires an erasable disc, and resumes an inactive background format if
// cdrom_mrw_format_restart allows it. A failed resume refuses the open.
int mrw_open_write(cdrom_device_info *cdi)
{
	static const char *const status[] = {"not mrw", "bgformat inactive", "bgformat active", "mrw complete"};
	if (mrw_set_lba_space(cdi)) {
		printk(KERN_ERR "cdrom: failed setting lba address space\n");
		return 1;
	}
	u8 di[DISC_INFO_SIZE];
	int ret = get_disc_info(cdi, di);
	// The status is in byte 7, so at least 8 bytes are needed.
	if (ret < 8 || !di_erasable(di))
		return 1;
	// Two bits give 0 to 3, so the index always falls within the four names of status.
	int mrw = di[7] & 3;
	printk(KERN_INFO "cdrom: open: mrw_status '%s'\n", status[mrw]);
	if (!mrw)
		return 1;
	if (mrw == MRW_BGFORMAT_INACTIVE && cdrom_mrw_format_restart)
		return mrw_bgformat(cdi, 1) ? 1 : 0;
	return 0;
}

// Returns 0 when the disc information calls the medium erasable, and 1 when it doesn't or when the
// answer ends before byte 2.
int dvdram_open_write(cdrom_device_info *cdi)
{
	u8 di[DISC_INFO_SIZE];
	int ret = get_disc_info(cdi, di);
	if (ret < 3)
		return 1;
	return !di_erasable(di);
}

// Requires two features in turn, defect management and random writing, and for the second also the
// bit that marks it as current. Returns 0 to allow writing, otherwise 1 or the command's error.
int ram_open_write(cdrom_device_info *cdi)
{
	u8 buf[24];
	int ret = get_feature(cdi, CDF_HWDM, buf, 16);
	if (ret)
		return ret;
	if (be16(&buf[8]) != CDF_HWDM)
		return 1;
	// The buffer can be used again because get_feature clears it before the command; a short
	// second answer can't show bytes of the first.
	ret = get_feature(cdi, CDF_RWRT, buf, 24);
	if (ret)
		return ret;
	/* A feature the drive no longer names is no current one. */
	return be16(&buf[8]) != CDF_RWRT || !(buf[10] & 1);
}

// Reads the write-protect bit from the mode header: 1 when the medium is protected, 0 when it may
// be written.
int mo_open_write(cdrom_device_info *cdi)
{
	u8 buf[255];
	// Four bytes are enough to reach byte 3, which holds the bit. Drives differ in what they
	// accept, so a refusal leads to page 0 and then to all pages with a 255-byte buffer.
	int ret = mode_sense_quiet(cdi, buf, 4, GPMODE_ALL_PAGES, 0);
	if (ret)
		ret = mode_sense_quiet(cdi, buf, 4, 0, 0);
	if (ret)
		ret = mode_sense_quiet(cdi, buf, sizeof(buf), GPMODE_ALL_PAGES, 0);
	// If no form of the request works the medium counts as writable, so the open isn't refused for
	// lack of an answer.
	if (ret)
		return 0;
	return (buf[3] & 0x80) != 0;
}

// A set bit in mask hides a capability, hence the inversion: on clears the bit. CDROM_CAN still
// requires the capability in the ops' word, so this can't grant what the driver doesn't claim.
void set_mask(cdrom_device_info *cdi, int cap, bool on)
{
	if (on)
		cdi->mask &= ~cap;
	else
		cdi->mask |= cap;
}

/* READ CD of nblocks of sector type and size into the command's buffer. */
int read_cd(cdrom_device_info *cdi, packet_command *cgc, int lba, int blksize, int nblocks, int type)
{
	// The command block is rebuilt on each call, so one packet_command can serve several reads;
	// its buffer, sense pointer and timeout stay as they were.
	memset(cgc->cmd, 0, sizeof(cgc->cmd));
	cgc->cmd[0] = GPCMD_READ_CD;
	cgc->cmd[1] = u8(type << 2);
	put32(&cgc->cmd[2], unsigned(lba));
	put24(&cgc->cmd[6], unsigned(nblocks));
	cgc->buflen = unsigned(blksize * nblocks);
	// Byte 9 selects which parts of each sector are returned. It must agree with blksize, from
	// which buflen was computed.
	switch (blksize) {
	case CD_FRAMESIZE_RAW0:
		cgc->cmd[9] = 0x58;
		break;
	case 2340:
		cgc->cmd[9] = 0x78;
		break;
	case CD_FRAMESIZE_RAW:
		cgc->cmd[9] = 0xf8;
		break;
	default:
		cgc->cmd[9] = 0x10;
	}
	return packet(cdi, cgc);
}

/* The drive's block size through MODE SELECT(6). */
int switch_blocksize(cdrom_device_info *cdi, int size)
{
	u8 buf[12];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, sizeof(buf), CGC_DATA_WRITE);
	cgc.cmd[0] = GPCMD_MODE_SELECT_6;
	cgc.cmd[1] = 1 << 4;
	cgc.cmd[4] = 12;
	// The list is a 4-byte header, whose last byte gives the length of the block descriptor, and
	// that 8-byte descriptor. The block size goes into its last two bytes.
	buf[3] = 8;
	put16(&buf[10], unsigned(size));
	return packet(cdi, &cgc);
}

// Reads one block with READ(10), the fallback in read_data for drives without READ CD. The command
// carries no block size, so switch_blocksize has to come first.
int read_block_10(cdrom_device_info *cdi, packet_command *cgc, int lba, int blksize)
{
	memset(cgc->cmd, 0, sizeof(cgc->cmd));
	cgc->cmd[0] = GPCMD_READ_10;
	put32(&cgc->cmd[2], unsigned(lba));
	put16(&cgc->cmd[7], 1);
	cgc->buflen = unsigned(blksize);
	return packet(cdi, cgc);
}

// Reads one sector for the raw, mode 1 and mode 2 requests. The user's buffer serves both ways: it
// holds the MSF address on entry and is overwritten with the sector on success, so it must have
// room for the whole block size and not just the address.
int read_data(cdrom_device_info *cdi, unsigned cmd, void *argp)
{
	cdrom_msf msf;
	if (user_read_block(&msf, argp, sizeof(msf)))
		return -EFAULT;
	int lba = msf_to_lba(msf.cdmsf_min0, msf.cdmsf_sec0, msf.cdmsf_frame0);
	// An MSF address inside the first two seconds converts to a negative LBA: 00:01:00 is 75 - 150
	// = -75.
	if (lba < 0)
		return -EINVAL;
	int blocksize = CD_FRAMESIZE_RAW, format = 0;
	if (cmd == CDROMREADMODE1) {
		blocksize = CD_FRAMESIZE;
		format = 2;
	} else if (cmd == CDROMREADMODE2) {
		blocksize = CD_FRAMESIZE_RAW0;
	}
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(blocksize), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	request_sense sense;
	packet_command cgc;
	init_cdrom_command(&cgc, buf, blocksize, CGC_DATA_READ);
	memset(&sense, 0, sizeof(sense));
	cgc.sense = &sense;
	int ret = read_cd(cdi, &cgc, lba, blocksize, 1, format);
	// This sense triple is an illegal request with an unknown operation code, so only a drive that
	// lacks the command gets the second attempt. Other failures, such as a bad sector, are
	// returned as they are.
	if (ret && sense.sense_key == 5 && sense.asc == 0x20 && sense.ascq == 0) {
		/* No READ CD: plain reads after setting the block size. */
		ret = switch_blocksize(cdi, blocksize);
		if (!ret) {
			cgc.sense = nullptr;
			ret = read_block_10(cdi, &cgc, lba, blocksize);
			int again = switch_blocksize(cdi, blocksize);
			if (!ret)
				ret = again;
		}
	}
	if (!ret && user_write_block(argp, buf, size_t(blocksize)))
		ret = -EFAULT;
	kfree(buf);
	return ret;
}

// Reads audio through a kernel buffer, as many frames at a time as memory allows, and copies each
// chunk to the user. If a later chunk fails, the earlier ones have already been copied.
int read_cdda_old(cdrom_device_info *cdi, u8 *ubuf, int lba, int nframes)
{
	int nr = nframes;
	u8 *buf = nullptr;
	// Halves the request until an allocation succeeds: 75 frames, then 37, 18, 9, 4, 2 and 1.
	// Reaching 0 means not even one frame's buffer could be had.
	for (; nr; nr >>= 1)
		if ((buf = static_cast<u8 *>(kmalloc(size_t(FRAME_RAW) * size_t(nr), GFP_KERNEL))))
			break;
	if (!nr)
		return -ENOMEM;
	packet_command cgc;
	// The length is 0 here because read_cd sets buflen for each chunk.
	init_cdrom_command(&cgc, buf, 0, CGC_DATA_READ);
	int ret = 0;
	while (nframes > 0) {
		// The last chunk may be smaller: with 37-frame chunks, 75 frames are read as 37, 37 and 1.
		if (nr > nframes)
			nr = nframes;
		ret = read_cd(cdi, &cgc, lba, FRAME_RAW, nr, 1);
		if (ret)
			break;
		if (user_write_block(ubuf, buf, size_t(FRAME_RAW) * size_t(nr))) {
			ret = -EFAULT;
			break;
		}
		ubuf += FRAME_RAW * nr;
		nframes -= nr;
		lba += nr;
	}
	kfree(buf);
	return ret;
}

/* Audio frames as block requests on the disk's queue, mapped straight into the user's buffer. */
int read_cdda_bpc(cdrom_device_info *cdi, u8 *ubuf, int lba, int nframes)
{
	blk_queue *q = cdi->disk ? cdi->disk->queue : nullptr;
	if (!q)
		return -ENXIO;
	// Whole frames of 2352 bytes that fit in the queue's limit: 240 sectors are 122880 bytes and
	// give 52 frames. A limit smaller than one frame gives 0, which is raised to 1 so that the
	// loop advances.
	int max_frames = cdi->cdda_method == CDDA_BPC_SINGLE ? 1 : int(q->limits.max_sectors * 512 / FRAME_RAW);
	if (max_frames < 1)
		max_frames = 1;
	// read_cdda examines this after an -EIO, so a value from an earlier read must not survive.
	cdi->last_sense = 0;
	int ret = 0;
	while (nframes) {
		int nr = nframes < max_frames ? nframes : max_frames;
		unsigned len = unsigned(nr * FRAME_RAW);
		request *rq = blk_get_request(q, READ, GFP_KERNEL);
		if (!rq)
			return -ENOMEM;
		ret = blk_rq_map_user(q, rq, nullptr, ubuf, len, GFP_KERNEL);
		if (ret) {
			blk_put_request(rq);
			break;
		}
		request_sense sense;
		memset(&sense, 0, sizeof(sense));
		rq->cmd_type = RQ_TYPE_PACKET;
		rq->cmd[0] = GPCMD_READ_CD;
		rq->cmd[1] = 1 << 2;
		put32(&rq->cmd[2], unsigned(lba));
		put24(&rq->cmd[6], unsigned(nr));
		rq->cmd[9] = 0xf8;
		rq->cmd_len = 12;
		rq->timeout = 60 * HZ;
		rq->sense = &sense;
		rq->sense_len = 0;
		// Kept aside because completing the request can change rq->bio, and the unmap needs the
		// bio that was mapped.
		bio *b = rq->bio;
		if (blk_execute_rq(q, cdi->disk, rq, 0)) {
			cdi->last_sense = sense.sense_key;
			ret = -EIO;
		}
		// The mapping is released after a failed command too. A failure here replaces -EIO with
		// -EFAULT, which keeps read_cdda from trying another method.
		if (blk_rq_unmap_user(b))
			ret = -EFAULT;
		blk_put_request(rq);
		if (ret)
			break;
		nframes -= nr;
		lba += nr;
		ubuf += len;
	}
	return ret;
}

// Picks the transfer method and steps down when the drive fails: full requests, then single
// frames, then read_cdda_old. The method is stored in cdi, so later reads start from the lowered
// one. Only -EIO leads to another attempt; memory and copy errors return at once.
int read_cdda(cdrom_device_info *cdi, u8 *ubuf, int lba, int nframes)
{
	if (cdi->cdda_method == CDDA_OLD)
		return read_cdda_old(cdi, ubuf, lba, nframes);
	for (;;) {
		int ret = read_cdda_bpc(cdi, ubuf, lba, nframes);
		if (ret != -EIO)
			return ret;
		if (cdi->cdda_method == CDDA_BPC_FULL && nframes > 1) {
			printk(KERN_INFO "cdrom: dropping to single frame dma\n");
			cdi->cdda_method = CDDA_BPC_SINGLE;
			// The next pass begins again at the first frame, because read_cdda_bpc advances only
			// its own copies of the position.
			continue;
		}
		/* Only single frames that fail in the drive fall back to the old way. */
		if (cdi->cdda_method != CDDA_BPC_SINGLE || (cdi->last_sense != 0x04 && cdi->last_sense != 0x0b))
			return ret;
		printk(KERN_INFO "cdrom: dropping to old style cdda (sense=%x)\n", cdi->last_sense);
		cdi->cdda_method = CDDA_OLD;
		return read_cdda_old(cdi, ubuf, lba, nframes);
	}
}

// Takes the start as MSF or LBA and checks it before any transfer. The count must be 1 to
// CD_FRAMES, 75 frames or one second of audio, which also bounds the first allocation tried in
// read_cdda_old.
int read_audio(cdrom_device_info *cdi, void *argp)
{
	cdrom_read_audio ra;
	if (user_read_block(&ra, argp, sizeof(ra)))
		return -EFAULT;
	int lba;
	if (ra.addr_format == CDROM_MSF)
		lba = msf_to_lba(ra.addr.msf.minute, ra.addr.msf.second, ra.addr.msf.frame);
	else if (ra.addr_format == CDROM_LBA)
		lba = ra.addr.lba;
	else
		return -EINVAL;
	if (lba < 0 || ra.nframes <= 0 || ra.nframes > CD_FRAMES)
		return -EINVAL;
	return read_cdda(cdi, ra.buf, lba, ra.nframes);
}

// Asks for the current playing position and returns it in the address format the user chose. The
// drive is always asked for MSF, and write_subchannel does the conversion.
int read_subchannel(cdrom_device_info *cdi, void *argp)
{
	cdrom_subchnl q = {};
	u8 requested;
	int ret = read_addressed(&q, argp, sizeof(q), &q.cdsc_format, &requested);
	if (ret)
		return ret;
	u8 buf[16];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, sizeof(buf), CGC_DATA_READ);
	cgc.cmd[0] = GPCMD_READ_SUBCHANNEL;
	cgc.cmd[1] = 2;
	cgc.cmd[2] = 0x40;
	cgc.cmd[3] = 1;
	cgc.cmd[8] = 16;
	if ((ret = packet(cdi, &cgc)))
		return ret;
	q.cdsc_audiostatus = buf[1];
	// One byte carries two fields: 0x14 splits into adr 1 and ctrl 4.
	q.cdsc_adr = buf[5] >> 4;
	q.cdsc_ctrl = buf[5] & 0xf;
	q.cdsc_trk = buf[6];
	q.cdsc_ind = buf[7];
	q.cdsc_absaddr.msf = {buf[9], buf[10], buf[11]};
	q.cdsc_reladdr.msf = {buf[13], buf[14], buf[15]};
	// Must describe the addresses just stored, not the user's choice, because write_subchannel
	// converts from MSF; the choice travels separately in requested.
	q.cdsc_format = CDROM_MSF;
	return write_subchannel(argp, &q, requested);
}

int play_msf(cdrom_device_info *cdi, void *argp)
{
	cdrom_msf msf;
	if (user_read_block(&msf, argp, sizeof(msf)))
		return -EFAULT;
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.cmd[0] = GPCMD_PLAY_AUDIO_MSF;
	// The structure already has the order the command wants, start then end as minute, second and
	// frame, so it is copied in from byte 3.
	memcpy(&cgc.cmd[3], &msf, sizeof(msf));
	return packet(cdi, &cgc);
}

// Plays from a logical block: the start goes into bytes 2 to 5 and the length into bytes 7 and 8,
// both big-endian.
int play_blk(cdrom_device_info *cdi, void *argp)
{
	cdrom_blk blk;
	if (user_read_block(&blk, argp, sizeof(blk)))
		return -EFAULT;
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	cgc.cmd[0] = GPCMD_PLAY_AUDIO_10;
	put32(&cgc.cmd[2], blk.from);
	put16(&cgc.cmd[7], blk.len);
	return packet(cdi, &cgc);
}

// Reads or sets the four channel volumes through the audio control page. Both requests first read
// the current page; setting replaces only the volume bytes and sends the other bytes of the page
// back as the drive gave them.
int volume(cdrom_device_info *cdi, unsigned cmd, void *argp)
{
	cdrom_volctrl vol;
	if (user_read_block(&vol, argp, sizeof(vol)))
		return -EFAULT;
	/* Zeroed whole: a drive answering the longer sense short must not hand stack bytes to the user. */
	u8 buf[32] = {}, mask[32];
	packet_command cgc;
	// 24 bytes cover the 8-byte header and the 16-byte page when there are no block descriptors.
	init_cdrom_command(&cgc, buf, 24, CGC_DATA_READ);
	int ret = cdrom_mode_sense(cdi, &cgc, GPMODE_AUDIO_CTL_PAGE, 0);
	if (ret)
		return ret;
	unsigned offset = 8u + be16(&buf[6]);
	// With one 8-byte descriptor the page starts at 16 and ends exactly at 32, the size of buf.
	// Anything longer is refused here, before any index derived from offset is used.
	if (offset + 16 > sizeof(buf))
		return -E2BIG;
	// The first read stopped at 24 bytes, so a page that starts at 16 was cut off and is read
	// again with buflen 32.
	if (offset + 16 > cgc.buflen) {
		cgc.buflen = offset + 16;
		if ((ret = cdrom_mode_sense(cdi, &cgc, GPMODE_AUDIO_CTL_PAGE, 0)))
			return ret;
	}
	// The page length leaves out its first two bytes, so 14 guarantees that the highest index
	// used, offset + 15, belongs to the page.
	if ((buf[offset] & 0x3f) != GPMODE_AUDIO_CTL_PAGE || buf[offset + 1] < 14)
		return -EINVAL;
	if (cmd == CDROMVOLREAD) {
		vol = {buf[offset + 9], buf[offset + 11], buf[offset + 13], buf[offset + 15]};
		return user_write_block(argp, &vol, sizeof(vol)) ? -EFAULT : 0;
	}
	cgc.buffer = mask;
	memset(mask, 0, sizeof(mask));
	// Page control 1 asks for the changeable bits instead of the current values. The answer has
	// the same layout, so the same offsets apply; a volume bit the drive can't change is sent as
	// 0.
	if ((ret = cdrom_mode_sense(cdi, &cgc, GPMODE_AUDIO_CTL_PAGE, 1)))
		return ret;
	buf[offset + 9] = vol.channel0 & mask[offset + 9];
	buf[offset + 11] = vol.channel1 & mask[offset + 11];
	buf[offset + 13] = vol.channel2 & mask[offset + 13];
	buf[offset + 15] = vol.channel3 & mask[offset + 15];
	/* A header of its own before the page, and the page: no block descriptors go back. */
	cgc.buffer = buf + offset - 8;
	memset(cgc.buffer, 0, 8);
	// 8 bytes of header and 16 of page. Since offset is at least 8, the new header never starts
	// before buf; with a descriptor present it overwrites those bytes.
	cgc.buflen = 24;
	return cdrom_mode_select(cdi, &cgc);
}

/* READ DVD STRUCTURE of a format into buf. */
int dvd_structure(cdrom_device_info *cdi, u8 *buf, int len, u8 format, u8 layer, u8 agid, bool quiet)
{
	packet_command cgc;
	init_cdrom_command(&cgc, buf, len, CGC_DATA_READ);
	cgc.cmd[0] = GPCMD_READ_DVD_STRUCTURE;
	cgc.cmd[6] = layer;
	cgc.cmd[7] = format;
	put16(&cgc.cmd[8], unsigned(len));
	// The grant ID occupies the top two bits, so an agid of 3 becomes 0xc0.
	cgc.cmd[10] = u8(agid << 6);
	cgc.quiet = quiet;
	return packet(cdi, &cgc);
}

// Unpacks the physical format of one layer into the matching element of the layer array. The user
// supplies layer_num, which is checked first because it indexes that array.
int dvd_read_physical(cdrom_device_info *cdi, dvd_struct *s)
{
	u8 layer_num = s->physical.layer_num;
	if (layer_num >= DVD_LAYERS)
		return -EINVAL;
	// A 4-byte header and 17 bytes of data, so base[16] below is the last byte.
	u8 buf[21];
	int ret = dvd_structure(cdi, buf, sizeof(buf), DVD_STRUCT_PHYSICAL, layer_num, 0, true);
	if (ret)
		return ret;
	const u8 *base = &buf[4];
	dvd_layer *layer = &s->physical.layer[layer_num];
	layer->book_version = base[0] & 0xf;
	layer->book_type = base[0] >> 4;
	layer->min_rate = base[1] & 0xf;
	layer->disc_size = base[1] >> 4;
	layer->layer_type = base[2] & 0xf;
	layer->track_path = (base[2] >> 4) & 1;
	layer->nlayers = (base[2] >> 5) & 3;
	layer->track_density = base[3] & 0xf;
	layer->linear_density = base[3] >> 4;
	// Each sector field takes four bytes with the first one unused, hence the 24-bit reads at 5, 9
	// and 13, four bytes apart.
	layer->start_sector = be24(&base[5]);
	layer->end_sector = be24(&base[9]);
	layer->end_sector_l0 = be24(&base[13]);
	layer->bca = base[16] >> 7;
	return 0;
}

int dvd_read_copyright(cdrom_device_info *cdi, dvd_struct *s)
{
	u8 buf[8];
	int ret = dvd_structure(cdi, buf, sizeof(buf), DVD_STRUCT_COPYRIGHT, s->copyright.layer_num, 0, false);
	if (ret)
		return ret;
	s->copyright.cpst = buf[4];
	s->copyright.rmi = buf[5];
	return 0;
}

// Reads the disc key block using the grant ID from the user's request. The answer goes to a
// temporary buffer because its 4-byte header must not end up in the value.
int dvd_read_disckey(cdrom_device_info *cdi, dvd_struct *s)
{
	int size = 4 + int(sizeof(s->disckey.value));
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(size), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret = dvd_structure(cdi, buf, size, DVD_STRUCT_DISCKEY, 0, u8(s->disckey.agid), false);
	if (!ret)
		memcpy(s->disckey.value, &buf[4], sizeof(s->disckey.value));
	kfree(buf);
	return ret;
}

// Reads the burst cutting area, whose length varies from disc to disc.
int dvd_read_bca(cdrom_device_info *cdi, dvd_struct *s)
{
	u8 buf[4 + 188];
	int ret = dvd_structure(cdi, buf, sizeof(buf), DVD_STRUCT_BCA, 0, 0, false);
	if (ret)
		return ret;
	int len = be16(buf);
	// The length comes from the drive. The upper bound of 188 is the room in buf after the header,
	// so the copy below can't read past it.
	if (len < 12 || len > 188) {
		printk(KERN_INFO "cdrom: Received invalid BCA length (%d)\n", len);
		return -EIO;
	}
	s->bca.len = len;
	memcpy(s->bca.value, &buf[4], size_t(len));
	return 0;
}

// Reads the manufacturing information. Unlike the BCA length, an excessive length here is cut to
// the size of the value and the request still succeeds.
int dvd_read_manufact(cdrom_device_info *cdi, dvd_struct *s)
{
	int size = 4 + int(sizeof(s->manufact.value));
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(size), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret = dvd_structure(cdi, buf, size, DVD_STRUCT_MANUFACT, s->manufact.layer_num, 0, false);
	if (!ret) {
		int len = be16(buf);
		if (len > int(sizeof(s->manufact.value))) {
			printk(KERN_INFO "cdrom: Received invalid manufacture info length (%d): truncating to 2048\n",
			       len);
			len = sizeof(s->manufact.value);
		}
		s->manufact.len = len;
		memcpy(s->manufact.value, &buf[4], size_t(len));
	}
	kfree(buf);
	return ret;
}

// Handles DVD_READ_STRUCT: copies the request in, lets the reader for its type fill the same
// structure, and copies it back. The type decides which member of the structure is used. Nothing
// is written to the user unless the reader succeeded.
int dvd_read_struct(cdrom_device_info *cdi, void *argp)
{
	if (!CDROM_CAN(cdi, CDC_DVD))
		return -ENOSYS;
	// Allocated rather than placed on the stack, as it has room for the 2048-byte values.
	dvd_struct *s = static_cast<dvd_struct *>(kmalloc(sizeof(dvd_struct), GFP_KERNEL));
	if (!s)
		return -ENOMEM;
	int ret;
	// The copy fills the whole structure, so the fields a reader leaves alone go back with the
	// user's own contents.
	if (user_read_block(s, argp, sizeof(*s))) {
		ret = -EFAULT;
		goto out;
	}
	switch (s->type) {
	case DVD_STRUCT_PHYSICAL:
		ret = dvd_read_physical(cdi, s);
		break;
	case DVD_STRUCT_COPYRIGHT:
		ret = dvd_read_copyright(cdi, s);
		break;
	case DVD_STRUCT_DISCKEY:
		ret = dvd_read_disckey(cdi, s);
		break;
	case DVD_STRUCT_BCA:
		ret = dvd_read_bca(cdi, s);
		break;
	case DVD_STRUCT_MANUFACT:
		ret = dvd_read_manufact(cdi, s);
		break;
	default:
		printk(KERN_INFO "cdrom: : Invalid DVD structure read requested (%d)\n", s->type);
		ret = -EINVAL;
	}
	if (!ret && user_write_block(argp, s, sizeof(*s)))
		ret = -EFAULT;
out:
	kfree(s);
	return ret;
}

/* The mechanism status of a changer into buf (8 + 4 per slot bytes). */
int read_mech_status(cdrom_device_info *cdi, u8 *buf, int len)
{
	if (cdi->tur_slot) {
		/* These changers say nothing of themselves: three slots, each holding an unchanged disc. */
		memset(buf, 0, size_t(len));
		// A nonzero tur_slot also marks this kind of changer, so slot 0 is stored as 3 and
		// translated back here. load_unload does the opposite translation.
		buf[0] = u8((cdi->tur_slot == 3 ? 0 : cdi->tur_slot) & 0x1f);
		buf[5] = 3;
		// The length of the slot table: three entries of 4 bytes.
		put16(&buf[6], 12);
		// The check against len matters because slot_entry and cdrom_select_disc size the buffer
		// from the capacity, which may be less than three slots.
		for (int i = 0; i < 3 && 8 + 4 * i < len; i++)
			buf[8 + 4 * i] = 0x80;
		return 0;
	}
	packet_command cgc;
	init_cdrom_command(&cgc, buf, len, CGC_DATA_READ);
	cgc.cmd[0] = GPCMD_MECHANISM_STATUS;
	put16(&cgc.cmd[8], unsigned(len));
	return packet(cdi, &cgc);
}

// The size of a full answer: an 8-byte header and 4 bytes per slot, so 32 bytes for 6 slots. While
// capacity is 0 it covers the header alone.
int mech_len(cdrom_device_info *cdi) { return 8 + 4 * cdi->capacity; }

/* Byte 0 of a slot's entry in the mechanism status, or an error. */
int slot_entry(cdrom_device_info *cdi, int slot)
{
	int len = mech_len(cdi);
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(len), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret = read_mech_status(cdi, buf, len);
	// The byte is 0 to 255 and can't be confused with a negative error.
	if (!ret)
		ret = buf[8 + 4 * slot];
	kfree(buf);
	return ret;
}

// Loads the disc in a slot, or unloads when slot is negative. Changers with tur_slot set have no
// unload here, so that request succeeds without a command; they switch discs through a TEST UNIT
// READY that carries the slot number.
int load_unload(cdrom_device_info *cdi, int slot)
{
	if (cdi->tur_slot && slot < 0)
		return 0;
	packet_command cgc;
	init_cdrom_command(&cgc, nullptr, 0, CGC_DATA_NONE);
	if (cdi->tur_slot) {
		cgc.cmd[0] = GPCMD_TEST_UNIT_READY;
		cgc.cmd[7] = u8(slot);
		// Slot 0 is kept as 3, because a 0 would make the changer look like an ordinary one from
		// then on.
		cdi->tur_slot = slot ? slot & 3 : 3;
		return packet(cdi, &cgc);
	}
	cgc.cmd[0] = GPCMD_LOAD_UNLOAD;
	// The operation is 3 to load and 2 to unload.
	cgc.cmd[4] = u8(2 + (slot >= 0));
	cgc.cmd[8] = u8(slot);
	cgc.timeout = 60 * HZ;
	return packet(cdi, &cgc);
}

} // namespace

// Prepares a command: everything is zeroed, the caller's buffer included, and then the data fields
// and default timeout are set. It has to run before any command byte, option or outgoing data is
// filled in, or those would be lost. A null buf is accepted for commands without data.
void init_cdrom_command(packet_command *cgc, void *buf, int len, int type)
{
	memset(cgc, 0, sizeof(*cgc));
	if (buf)
		memset(buf, 0, size_t(len));
	cgc->buffer = static_cast<u8 *>(buf);
	cgc->buflen = unsigned(len);
	cgc->data_direction = u8(type);
	cgc->timeout = CDROM_DEF_TIMEOUT;
}

// Stands in as a generic_packet operation and fails every command with -EIO. The sense it reports,
// when the caller supplied a place for it, is the same unknown-command triple that read_data tests
// for.
int cdrom_dummy_generic_packet(cdrom_device_info *, packet_command *cgc)
{
	if (cgc->sense) {
		cgc->sense->sense_key = 0x05;
		cgc->sense->asc = 0x20;
		cgc->sense->ascq = 0x00;
	}
	cgc->stat = -EIO;
	return -EIO;
}

// Reads a mode page into the buffer already attached to cgc, with buflen as the allocation length.
// Only the command bytes and the direction are reset, so the quiet flag, sense and timeout
// persist. page_control goes into the top two bits of byte 2: 1 with page 0x0e gives 0x4e.
int cdrom_mode_sense(cdrom_device_info *cdi, packet_command *cgc, int page_code, int page_control)
{
	memset(cgc->cmd, 0, sizeof(cgc->cmd));
	cgc->cmd[0] = GPCMD_MODE_SENSE_10;
	cgc->cmd[2] = u8(page_code | (page_control << 6));
	put16(&cgc->cmd[7], cgc->buflen);
	cgc->data_direction = CGC_DATA_READ;
	return packet(cdi, cgc);
}

// Sends buflen bytes of mode data, header first. The buffer must hold at least two bytes, since
// the length field that a preceding sense left there is cleared: it has no meaning in a select.
int cdrom_mode_select(cdrom_device_info *cdi, packet_command *cgc)
{
	memset(cgc->cmd, 0, sizeof(cgc->cmd));
	memset(cgc->buffer, 0, 2);
	cgc->cmd[0] = GPCMD_MODE_SELECT_10;
	cgc->cmd[1] = 0x10;
	put16(&cgc->cmd[7], cgc->buflen);
	cgc->data_direction = CGC_DATA_WRITE;
	return packet(cdi, cgc);
}

// Polls the drive once for a media event. Returns 0 with the event copied into med, or 1 when the
// command fails or the answer holds no media event.
int cdrom_get_media_event(cdrom_device_info *cdi, media_event_desc *med)
{
	u8 buf[8];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, sizeof(buf), CGC_DATA_READ);
	cgc.cmd[0] = GPCMD_GET_EVENT_STATUS_NOTIFICATION;
	cgc.cmd[1] = 1;
	// The request is a bit mask of classes and the answer a class number: bit 4 here corresponds
	// to the 4 expected in buf[2] below. The 0x80 bit there means no event is available.
	cgc.cmd[4] = 1 << 4;
	cgc.cmd[8] = sizeof(buf);
	cgc.quiet = 1;
	if (packet(cdi, &cgc))
		return 1;
	if (be16(buf) < 4 || (buf[2] & 0x80) || (buf[2] & 7) != 4)
		return 1;
	memcpy(med, &buf[4], sizeof(*med));
	return 0;
}

// Finds the last written address from the track information where the drive can provide it, and
// otherwise from the lead-out in the table of contents. Both ways yield an LBA.
int cdrom_get_last_written(cdrom_device_info *cdi, long *last_written)
{
	if (CDROM_CAN(cdi, CDC_GENERIC_PACKET)) {
		u8 ti[TRACK_INFO_SIZE];
		int len = last_track_info(cdi, ti);
		// The size field ends at byte 27, so 28 bytes are the least that allow the calculation.
		// The drive's own address in bytes 28 to 31 is used only if it arrived in full and is
		// flagged valid.
		if (len >= 28) {
			if ((ti[7] & 2) && len >= 32) {
				*last_written = long(be32(&ti[28]));
			} else {
				// Track start plus track size. If the packet size is nonzero, it and 7 more blocks
				// are taken off: start 0, size 1000 and packet size 32 give 1000 - 39 = 961.
				long v = long(be32(&ti[8])) + long(be32(&ti[24]));
				if (be32(&ti[16]))
					v -= long(be32(&ti[16])) + 7;
				*last_written = v;
			}
			return 0;
		}
	}
	return last_written_from_toc(cdi, last_written);
}

// Returns the number of slots, or 1 if the drive won't answer. The count isn't stored: capacity is
// left at 0 for the caller to set, and the other slot functions size their buffers from it.
int cdrom_number_of_slots(cdrom_device_info *cdi)
{
	cdi->capacity = 0;
	int len = 8 + 4 * 256;
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(len), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int nslots = 1;
	// The count is in byte 5 of the header, so 8 bytes are enough for a drive that answers for
	// itself.
	if (!read_mech_status(cdi, buf, cdi->tur_slot ? len : 8))
		nslots = buf[5];
	kfree(buf);
	return nslots;
}

int cdrom_slot_changed(cdrom_device_info *cdi, int slot)
{
	int entry = slot_entry(cdi, slot);
	return entry < 0 ? entry : entry & 1;
}

int cdrom_slot_status(cdrom_device_info *cdi, int slot)
{
	// The entries made up for these changers always claim a disc, so they can't be used as an
	// answer.
	if (cdi->tur_slot)
		return CDS_NO_INFO;
	int entry = slot_entry(cdi, slot);
	if (entry < 0)
		return entry;
	return entry & 0x80 ? CDS_DISC_OK : CDS_NO_DISC;
}

// Selects a slot and returns its number, or a negative error. CDSL_NONE unloads, and CDSL_CURRENT
// stands for the slot the mechanism reports.
int cdrom_select_disc(cdrom_device_info *cdi, int slot)
{
	const cdrom_device_ops *cdo = cdi->ops;
	// The driver is asked about changes for this slot before the disc moves; check_events is
	// preferred where both operations exist. The result isn't used here.
	if (cdo->check_events)
		cdo->check_events(cdi, 0, slot);
	else if (cdo->media_changed)
		cdo->media_changed(cdi, slot);
	if (slot == CDSL_NONE) {
		cdi->mc_flags = 3;
		return load_unload(cdi, -1);
	}
	int len = mech_len(cdi);
	u8 *buf = static_cast<u8 *>(kmalloc(size_t(len), GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	int ret = read_mech_status(cdi, buf, len);
	// Read before the buffer is freed, but used only after ret has been checked.
	int curslot = buf[0] & 0x1f;
	kfree(buf);
	if (ret)
		return ret;
	// With other users or a locked door the disc must stay where it is. Asking for the current
	// slot still works, because nothing is loaded.
	if (cdi->use_count > 1 || cdi->keeplocked)
		return slot == CDSL_CURRENT ? curslot : -EBUSY;
	if (slot == CDSL_CURRENT)
		slot = curslot;
	cdi->mc_flags = 3;
	ret = load_unload(cdi, slot);
	return ret ? ret : slot;
}

void cdrom_mmc3_profile(cdrom_device_info *cdi)
{
	u8 buf[32];
	packet_command cgc;
	init_cdrom_command(&cgc, buf, sizeof(buf), CGC_DATA_READ);
	cgc.cmd[0] = GPCMD_GET_CONFIGURATION;
	cgc.cmd[8] = sizeof(buf);
	cgc.quiet = 1;
	// The current profile is in bytes 6 and 7 of the header. 0xffff marks a failed query, so that
	// none of the profile comparisons match.
	cdi->mmc3_profile = packet(cdi, &cgc) ? 0xffff : be16(&buf[6]);
}

// Identifies the medium, updates the capability mask to suit it, and passes the decision to the
// check for that kind. The order matters: MRW comes first, then DVD-RAM, plain random-writable and
// magneto-optical. What remains is judged by the stored profile, so cdrom_mmc3_profile has to run
// before this.
int cdrom_open_write(cdrom_device_info *cdi)
{
	int mrw_write = 0, ram_write = 0;
	bool mrw = !is_mrw(cdi, &mrw_write);
	if (CDROM_CAN(cdi, CDC_MO_DRIVE))
		ram_write = 1;
	else
		is_random_writable(cdi, &ram_write);
	// The mask is updated before the tests below because they read it through CDROM_CAN; otherwise
	// they would judge the previous disc.
	set_mask(cdi, CDC_MRW, mrw);
	set_mask(cdi, CDC_MRW_W, mrw_write);
	set_mask(cdi, CDC_RAM, ram_write);
	if (CDROM_CAN(cdi, CDC_MRW_W))
		return mrw_open_write(cdi);
	if (CDROM_CAN(cdi, CDC_DVD_RAM))
		return dvdram_open_write(cdi);
	if (CDROM_CAN(cdi, CDC_RAM) &&
	    !CDROM_CAN(cdi, CDC_CD_R | CDC_CD_RW | CDC_DVD | CDC_DVD_R | CDC_MRW | CDC_MO_DRIVE))
		return ram_open_write(cdi);
	if (CDROM_CAN(cdi, CDC_MO_DRIVE))
		return mo_open_write(cdi);
	return cdi->mmc3_profile == 0x12 || cdi->mmc3_profile == 0x1a ? 0 : 1;
}

// Finishes a DVD+RW disc that has been written to, and does nothing for other profiles or an
// unwritten disc. The cache is flushed before the two close commands so that pending data reaches
// the disc first. Their results are ignored, and the written mark is cleared either way.
void cdrom_dvd_rw_close_write(cdrom_device_info *cdi)
{
	if (cdi->mmc3_profile != 0x1a || !cdi->media_written)
		return;
	printk(KERN_INFO "cdrom: %s: dirty DVD+RW media, \"finalizing\"\n", cdi->name);
	simple(cdi, GPCMD_FLUSH_CACHE, 0, 0, 0, 0, 30 * HZ, false);
	// The limit is 3000 seconds, or 50 minutes, as closing can take very long.
	simple(cdi, GPCMD_CLOSE_TRACK, 0, 0, 0, 0, 3000 * HZ, true);
	simple(cdi, GPCMD_CLOSE_TRACK, 0, 2, 0, 0, 3000 * HZ, true);
	cdi->media_written = 0;
}

// Leaves an MRW disc ready for removal: an active background format is suspended, then the cache
// is flushed if anything was written. A failed suspend skips the flush and is returned. Returns 1
// if the disc status can't be read.
int cdrom_mrw_exit(cdrom_device_info *cdi)
{
	u8 di[DISC_INFO_SIZE];
	int ret = get_disc_info(cdi, di);
	if (ret < 8)
		return 1;
	ret = 0;
	if ((di[7] & 3) == MRW_BGFORMAT_ACTIVE) {
		printk(KERN_INFO "cdrom: issuing MRW background format suspend\n");
		ret = simple(cdi, GPCMD_CLOSE_TRACK, 0, 2, 0, 0, 5 * 60 * HZ, false);
	}
	if (!ret && cdi->media_written)
		ret = simple(cdi, GPCMD_FLUSH_CACHE, 0, 0, 0, 0, 5 * 60 * HZ, false);
	return ret;
}

// Sends each request to its handler. Most handlers return their result directly; the two address
// requests leave the switch with addr set and share the copy to the user at the end.
int mmc_ioctl(cdrom_device_info *cdi, unsigned cmd, unsigned long arg)
{
	void *argp = reinterpret_cast<void *>(arg);
	long addr;
	int ret;
	switch (cmd) {
	case CDROMREADRAW:
	case CDROMREADMODE1:
	case CDROMREADMODE2:
		return read_data(cdi, cmd, argp);
	case CDROMREADAUDIO:
		return read_audio(cdi, argp);
	case CDROMSUBCHNL:
		return read_subchannel(cdi, argp);
	case CDROMPLAYMSF:
		return play_msf(cdi, argp);
	case CDROMPLAYBLK:
		return play_blk(cdi, argp);
	case CDROMVOLCTRL:
	case CDROMVOLREAD:
		return volume(cdi, cmd, argp);
	case CDROMSTART:
	case CDROMSTOP:
		// Byte 4 holds the start bit, so the comparison gives 1 for CDROMSTART and 0 for
		// CDROMSTOP.
		return simple(cdi, GPCMD_START_STOP_UNIT, 1, 0, cmd == CDROMSTART, 0, 0, false);
	case CDROMPAUSE:
	case CDROMRESUME:
		// Byte 8 is 1 to resume and 0 to pause.
		return simple(cdi, GPCMD_PAUSE_RESUME, 0, 0, 0, cmd == CDROMRESUME, 0, false);
	case DVD_READ_STRUCT:
		return dvd_read_struct(cdi, argp);
	case CDROM_LAST_WRITTEN:
		ret = cdrom_get_last_written(cdi, &addr);
		break;
	case CDROM_NEXT_WRITABLE:
		ret = get_next_writable(cdi, &addr);
		break;
	default:
		return -ENOTTY;
	}
	// addr has a value only when the lookup succeeded, so errors must return before the copy.
	if (ret)
		return ret;
	return user_write_value(addr, reinterpret_cast<long *>(argp)) ? -EFAULT : 0;
}
