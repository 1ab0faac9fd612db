/*
 * Pure taskfile routines: the Register FIS, read/write taskfiles for a
 * block range (NCQ, LBA48, LBA28 or CHS, the command from one table), the
 * block a taskfile designates, reset signatures, IDENTIFY text and
 * capacity, and the kinds of ATAPI opcodes. No locks, no sleeping.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/libata.h>
#include <qarno/string.h>

/* Indexed by base + FUA * 4 + LBA48 * 2 + WRITE; 0: no such command. */
static constexpr u8 ata_rw_cmds[] = {
	/* PIO multiple */
	ATA_CMD_READ_MULTI, ATA_CMD_WRITE_MULTI, ATA_CMD_READ_MULTI_EXT, ATA_CMD_WRITE_MULTI_EXT,
	0, 0, 0, ATA_CMD_WRITE_MULTI_FUA_EXT,
	/* PIO */
	ATA_CMD_PIO_READ, ATA_CMD_PIO_WRITE, ATA_CMD_PIO_READ_EXT, ATA_CMD_PIO_WRITE_EXT,
	0, 0, 0, 0,
	/* DMA */
	ATA_CMD_READ, ATA_CMD_WRITE, ATA_CMD_READ_EXT, ATA_CMD_WRITE_EXT,
	0, 0, 0, ATA_CMD_WRITE_FUA_EXT,
};
// The highest index is 16 + 4 + 2 + 1 = 23, so three groups of eight keep every lookup inside the
// table.
static_assert(sizeof(ata_rw_cmds) == 24);

// Clears the whole taskfile first, so later code may OR in flags and device bits without picking
// up leftovers. A nonzero devno adds the select bit of the second device.
void ata_tf_init(ata_device *dev, ata_taskfile *tf)
{
	memset(tf, 0, sizeof(*tf));
	tf->ctl = dev->link->ap->ctl;
	tf->device = dev->devno == 0 ? ATA_DEVICE_OBS : ATA_DEVICE_OBS | ATA_DEV1;
}
EXPORT_SYMBOL(ata_tf_init);

// Writes 20 bytes, which the caller must provide. Bit 7 of byte 1 tells a command from a device
// control update: pmp 2 with is_cmd set gives 0x82.
void ata_tf_to_fis(const ata_taskfile *tf, u8 pmp, int is_cmd, u8 *fis)
{
	fis[0] = SATA_FIS_TYPE_REG_H2D;
	fis[1] = pmp & 0xf;
	if (is_cmd)
		fis[1] |= 1 << 7;
	fis[2] = tf->command;
	fis[3] = tf->feature;
	fis[4] = tf->lbal;
	fis[5] = tf->lbam;
	fis[6] = tf->lbah;
	fis[7] = tf->device;
	fis[8] = tf->hob_lbal;
	fis[9] = tf->hob_lbam;
	fis[10] = tf->hob_lbah;
	fis[11] = tf->hob_feature;
	fis[12] = tf->nsect;
	fis[13] = tf->hob_nsect;
	fis[14] = 0;
	fis[15] = tf->ctl;
	fis[16] = fis[17] = fis[18] = fis[19] = 0;
}
EXPORT_SYMBOL(ata_tf_to_fis);

// Leaves flags, protocol, ctl and hob_feature as they were. A FIS carries no flags, so tf must
// already hold those of the command before ata_tf_read_block() can interpret the address.
void ata_tf_from_fis(const u8 *fis, ata_taskfile *tf)
{
	tf->command = fis[2];
	tf->feature = fis[3];
	tf->lbal = fis[4];
	tf->lbam = fis[5];
	tf->lbah = fis[6];
	tf->device = fis[7];
	tf->hob_lbal = fis[8];
	tf->hob_lbam = fis[9];
	tf->hob_lbah = fis[10];
	tf->nsect = fis[12];
	tf->hob_nsect = fis[13];
}
EXPORT_SYMBOL(ata_tf_from_fis);

// 256 blocks still fit the 8-bit count register, where they are written as 0.
static bool lba_28_ok(u64 block, u32 n_block) { return block + n_block < ATA_MAX_SECTORS_LBA28 && n_block <= 256; }
// The 16-bit count works the same way: 65536 blocks are written as 0.
static bool lba_48_ok(u64 block, u32 n_block) { return block + n_block - 1 < ATA_MAX_SECTORS_LBA48 && n_block <= 65536; }

/* Protocol and command of a PIO or DMA read/write; -EINVAL when the table has none. */
static int ata_rwcmd_protocol(ata_taskfile *tf, ata_device *dev)
{
	int index, fua, lba48, write;
	u8 cmd;

	fua = (tf->flags & ATA_TFLAG_FUA) ? 4 : 0;
	lba48 = (tf->flags & ATA_TFLAG_LBA48) ? 2 : 0;
	write = (tf->flags & ATA_TFLAG_WRITE) ? 1 : 0;

	if (dev->flags & ATA_DFLAG_PIO) {
		tf->protocol = ATA_PROT_PIO;
		index = dev->multi_count ? 0 : 8;
	} else if (lba48 && (dev->link->ap->flags & ATA_FLAG_PIO_LBA48)) {
		// On such a port 48-bit commands go by PIO even when the device itself is in a DMA mode.
		tf->protocol = ATA_PROT_PIO;
		index = dev->multi_count ? 0 : 8;
	} else {
		tf->protocol = ATA_PROT_DMA;
		index = 16;
	}
	// A DMA write with LBA48 and FUA gives 16 + 4 + 2 + 1 = 23, ATA_CMD_WRITE_FUA_EXT. The command
	// field is left alone when the entry is 0.
	cmd = ata_rw_cmds[index + fua + lba48 + write];
	if (cmd) {
		tf->command = cmd;
		return 0;
	}
	return -EINVAL;
}

// NCQ must be set while both PIO and NCQ_OFF are clear; one comparison over the three bits checks
// it all.
static bool ata_ncq_enabled(const ata_device *dev)
{
	return (dev->flags & (ATA_DFLAG_PIO | ATA_DFLAG_NCQ_OFF | ATA_DFLAG_NCQ)) == ATA_DFLAG_NCQ;
}

// Expects a taskfile from ata_tf_init(), because flags and device are ORed into. Returns -ERANGE
// for a range the addressing form cannot express and -EINVAL when no command fits; the taskfile
// may be half filled by then.
int ata_build_rw_tf(ata_taskfile *tf, ata_device *dev, u64 block, u32 n_block, unsigned tf_flags, unsigned tag)
{
	tf->flags |= ATA_TFLAG_ISADDR | ATA_TFLAG_DEVICE;
	tf->flags |= tf_flags;

	if (ata_ncq_enabled(dev) && !ata_tag_internal(tag)) {
		if (!lba_48_ok(block, n_block))
			return -ERANGE;
		tf->protocol = ATA_PROT_NCQ;
		tf->flags |= ATA_TFLAG_LBA | ATA_TFLAG_LBA48;
		tf->command = (tf->flags & ATA_TFLAG_WRITE) ? ATA_CMD_FPDMA_WRITE : ATA_CMD_FPDMA_READ;
		// The count register carries the tag from bit 3 up (tag 5 becomes 0x28), so the block
		// count moves to the feature pair.
		tf->nsect = tag << 3;
		tf->hob_feature = (n_block >> 8) & 0xff;
		tf->feature = n_block & 0xff;
		tf->hob_lbah = (block >> 40) & 0xff;
		tf->hob_lbam = (block >> 32) & 0xff;
		tf->hob_lbal = (block >> 24) & 0xff;
		tf->lbah = (block >> 16) & 0xff;
		tf->lbam = (block >> 8) & 0xff;
		tf->lbal = block & 0xff;
		// A plain assignment: it drops the device bits that ata_tf_init() set. FUA is bit 7 here,
		// not a separate command.
		tf->device = ATA_LBA;
		if (tf->flags & ATA_TFLAG_FUA)
			tf->device |= 1 << 7;
	} else if (dev->flags & ATA_DFLAG_LBA) {
		tf->flags |= ATA_TFLAG_LBA;
		if (lba_28_ok(block, n_block)) {
			// Block 0x1234567 puts 1 in the low device bits, then 0x23, 0x45 and 0x67 in lbah,
			// lbam and lbal.
			tf->device |= (block >> 24) & 0xf;
		} else if (lba_48_ok(block, n_block)) {
			if (!(dev->flags & ATA_DFLAG_LBA48))
				return -ERANGE;
			// Has to be set before ata_rwcmd_protocol(), which reads the flag to pick an EXT
			// command.
			tf->flags |= ATA_TFLAG_LBA48;
			tf->hob_nsect = (n_block >> 8) & 0xff;
			tf->hob_lbah = (block >> 40) & 0xff;
			tf->hob_lbam = (block >> 32) & 0xff;
			tf->hob_lbal = (block >> 24) & 0xff;
		} else {
			return -ERANGE;
		}
		if (ata_rwcmd_protocol(tf, dev) < 0)
			return -EINVAL;
		tf->nsect = n_block & 0xff;
		tf->lbah = (block >> 16) & 0xff;
		tf->lbam = (block >> 8) & 0xff;
		tf->lbal = block & 0xff;
		tf->device |= ATA_LBA;
	} else {
		/* The geometry is the device's own word: no heads or no sectors addresses nothing. */
		if (!lba_28_ok(block, n_block) || !dev->sectors || !dev->heads)
			return -ERANGE;
		if (ata_rwcmd_protocol(tf, dev) < 0)
			return -EINVAL;
		u32 sect, head, cyl, track;
		// With 63 sectors and 16 heads, block 10000 lies on track 158: cylinder 9, head 14, sector
		// 47. The cast loses nothing, as lba_28_ok() has bounded the block.
		track = (u32)block / dev->sectors;
		cyl = track / dev->heads;
		head = track % dev->heads;
		sect = (u32)block % dev->sectors + 1;
		// The registers hold 16 bits of cylinder, 4 of head and 8 of sector; a larger value would
		// be cut and address another block.
		if (cyl >> 16 || head >> 4 || sect >> 8 || !sect)
			return -ERANGE;
		tf->nsect = n_block & 0xff; /* 0 means 256 */
		tf->lbal = sect;
		tf->lbam = cyl;
		tf->lbah = cyl >> 8;
		tf->device |= head;
	}
	return 0;
}
EXPORT_SYMBOL(ata_build_rw_tf);

u64 ata_tf_to_lba48(const ata_taskfile *tf)
{
	return ((u64)tf->hob_lbah << 40) | ((u64)tf->hob_lbam << 32) | ((u64)tf->hob_lbal << 24) |
	       ((u64)tf->lbah << 16) | ((u64)tf->lbam << 8) | tf->lbal;
}
EXPORT_SYMBOL(ata_tf_to_lba48);

u64 ata_tf_to_lba(const ata_taskfile *tf)
{
	return ((u64)(tf->device & 0xf) << 24) | ((u64)tf->lbah << 16) | ((u64)tf->lbam << 8) | tf->lbal;
}
EXPORT_SYMBOL(ata_tf_to_lba);

// Inverse of the addressing in ata_build_rw_tf(): cylinder 9, head 14, sector 47 on the same
// geometry gives (9 * 16 + 14) * 63 + 46 = 10000.
u64 ata_tf_read_block(const ata_taskfile *tf, ata_device *dev)
{
	if (tf->flags & ATA_TFLAG_LBA)
		return (tf->flags & ATA_TFLAG_LBA48) ? ata_tf_to_lba48(tf) : ata_tf_to_lba(tf);

	u32 cyl = tf->lbam | tf->lbah << 8;
	u32 head = tf->device & 0xf;
	u32 sect = tf->lbal;
	// Sectors count from 1, so a 0 would make the result one block too low, or wrap below block 0.
	if (!sect) {
		ata_dev_warn(dev, "device reported invalid CHS sector 0\n");
		sect = 1;
	}
	return ((u64)cyl * dev->heads + head) * dev->sectors + sect - 1;
}
EXPORT_SYMBOL(ata_tf_read_block);

// Looks at lbam and lbah alone. Two zeros mean an ATA disk, so a taskfile that was merely cleared
// also classifies as one.
unsigned ata_dev_classify(const ata_taskfile *tf)
{
	if (tf->lbam == 0 && tf->lbah == 0)
		return ATA_DEV_ATA;
	if (tf->lbam == ATA_SIG_ATAPI_MID && tf->lbah == ATA_SIG_ATAPI_HIGH)
		return ATA_DEV_ATAPI;
	if (tf->lbam == ATA_SIG_PMP_MID && tf->lbah == ATA_SIG_PMP_HIGH)
		return ATA_DEV_PMP;
	if (tf->lbam == ATA_SIG_SEMB_MID && tf->lbah == ATA_SIG_SEMB_HIGH)
		return ATA_DEV_SEMB;
	return ATA_DEV_UNKNOWN;
}
EXPORT_SYMBOL(ata_dev_classify);

// ofs counts 16-bit words, len counts bytes. The high byte comes first: word 0x5354 yields "ST".
// No terminator is added.
void ata_id_string(const u16 *id, unsigned char *s, unsigned ofs, unsigned len)
{
	// An odd length would step from 1 past zero and wrap, and the loop would run on.
	BUG_ON(len & 1);
	while (len > 0) {
		unsigned c = id[ofs] >> 8;
		*s++ = c;
		c = id[ofs] & 0xff;
		*s++ = c;
		ofs++;
		len -= 2;
	}
}
EXPORT_SYMBOL(ata_id_string);

void ata_id_c_string(const u16 *id, unsigned char *s, unsigned ofs, unsigned len)
{
	// The odd length includes the terminator: 41 means 20 words of text plus the NUL.
	BUG_ON(!(len & 1));
	ata_id_string(id, s, ofs, len - 1);
	// The text is not terminated yet, hence the bounded search. Trailing spaces are cut and
	// leading ones stay.
	unsigned char *p = s + strnlen((const char *)s, len - 1);
	while (p > s && p[-1] == ' ')
		p--;
	*p = '\0';
}
EXPORT_SYMBOL(ata_id_c_string);

// Takes the widest capacity the device reports: four words for LBA48, two for LBA28, then the
// current geometry, and the default geometry last. The u32 casts keep shifts and products out of
// signed int.
u64 ata_id_n_sectors(const u16 *id)
{
	if (ata_id_has_lba(id)) {
		if (ata_id_has_lba48(id))
			return (u64)id[103] << 48 | (u64)id[102] << 32 | (u64)id[101] << 16 | id[100];
		return (u32)id[61] << 16 | id[60];
	}
	if (ata_id_current_chs_valid(id))
		return (u32)id[ATA_ID_CUR_CYLS] * id[ATA_ID_CUR_HEADS] * id[ATA_ID_CUR_SECTORS];
	return (u32)id[ATA_ID_CYLS] * id[ATA_ID_HEADS] * id[ATA_ID_SECTORS];
}
EXPORT_SYMBOL(ata_id_n_sectors);

int atapi_cmd_type(u8 opcode)
{
	switch (opcode) {
	case 0x28: /* READ(10) */
	case 0xa8: /* READ(12) */
		return ATAPI_READ;
	case 0x2a: /* WRITE(10) */
	case 0xaa: /* WRITE(12) */
	case 0x2e: /* WRITE AND VERIFY(10) */
		return ATAPI_WRITE;
	case 0xb9: /* READ CD MSF */
	case 0xbe: /* READ CD */
		return ATAPI_READ_CD;
	case 0x85: /* ATA PASS-THROUGH(16) */
	case 0xa1: /* ATA PASS-THROUGH(12) */
		// With atapi_passthru16 off, both opcodes count as ATAPI_MISC.
		if (atapi_passthru16)
			return ATAPI_PASS_THRU;
		[[fallthrough]];
	default:
		return ATAPI_MISC;
	}
}
EXPORT_SYMBOL(atapi_cmd_type);
