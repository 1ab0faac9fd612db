/*
 * SCSI commands an ATA disk has no counterpart for, answered from its
 * IDENTIFY data: INQUIRY with its vital product data pages, READ CAPACITY,
 * MODE SENSE, REPORT LUNS, REQUEST SENSE and a few no-ops. An answer is
 * built in one shared buffer with interrupts masked, which serialises its
 * users, then copied into the command's data; a shorter buffer takes what
 * fits.
 */
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/libata.h>
#include <qarno/export.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include "libata-scsi.h"

u8 ata_scsi_rbuf[ATA_SCSI_RBUF_SIZE];

namespace {

struct ata_scsi_args {
	ata_device *dev;
	const u16 *id;
	scsi_cmnd *cmd;
};

/* Builds an answer into the zeroed buffer; 0: send it, 1: sense already set. */
using actor_t = unsigned (*)(const ata_scsi_args *args, u8 *rbuf);

bool ata_id_removable(const u16 *id) { return id[ATA_ID_CONFIG] & (1u << 7); }
bool ata_id_has_trim(const u16 *id) { return ata_id_major_version(id) >= 7 && (id[169] & 1); }
bool ata_id_has_zero_after_trim(const u16 *id)
{
	return ata_id_has_trim(id) && (id[69] & (1u << 14)) && (id[69] & (1u << 5));
}
unsigned ata_id_log2_per_physical_sector(const u16 *id)
{
	// The top three bits must read 011 before the low four count. 0x6003 gives 3, or 8 logical
	// blocks per physical sector, while 0x0000 and 0xffff both give 0, one block per sector.
	return (id[106] & 0xe000) == 0x6000 ? id[106] & 0xf : 0;
}
u16 ata_id_logical_sector_offset(const u16 *id, unsigned log2_per_phys)
{
	// With 8 blocks per physical sector and word 209 at 0x4001, block 0 sits one block into a
	// physical sector, so the first aligned block is 8 - 1 = 7. A result of 0 also covers drives
	// that report nothing.
	unsigned first = id[209] & 0x3fff;
	if (log2_per_phys > 1 && (id[209] & 0xc000) == 0x4000 && first)
		return u16((1u << log2_per_phys) - first);
	return 0;
}
// The word is valid when its top two bits are 01, a test that all-zeros and all-ones both fail.
// Read-ahead, write cache and WWN are believed only after it.
bool ata_id_csf_valid(const u16 *id) { return (id[ATA_ID_CSF_DEFAULT] & 0xc000) == 0x4000; }
bool ata_id_rahead_enabled(const u16 *id) { return ata_id_csf_valid(id) && (id[ATA_ID_CFS_ENABLE_1] & (1u << 6)); }
bool ata_id_has_fua(const u16 *id) { return (id[ATA_ID_CFSSE] & 0xc000) == 0x4000 && (id[ATA_ID_CFSSE] & (1u << 6)); }
bool ata_id_has_wwn(const u16 *id) { return ata_id_csf_valid(id) && (id[ATA_ID_CSF_DEFAULT] & (1u << 8)); }

void put_be64(u8 *p, u64 v)
{
	scsi_put_be32(p, u32(v >> 32));
	scsi_put_be32(p + 4, u32(v));
}

void ata_scsi_rbuf_fill(const ata_scsi_args *args, actor_t actor)
{
	scsi_cmnd *cmd = args->cmd;
	{
		guard<irqsave> g;
		// Clearing first lets the actors write just their non-zero bytes. It also keeps an earlier
		// answer from reaching this caller, since the copy below offers the whole buffer and not
		// the length an actor used.
		memset(ata_scsi_rbuf, 0, sizeof(ata_scsi_rbuf));
		if (!actor(args, ata_scsi_rbuf)) {
			sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), ata_scsi_rbuf, sizeof(ata_scsi_rbuf));
			cmd->result = SAM_STAT_GOOD;
		}
	}
	// Both outcomes complete here, once. An actor that returned 1 has set result and sense itself,
	// so neither may be touched in that case. The callback runs after the guard's scope, when the
	// shared buffer is no longer needed.
	cmd->scsi_done(cmd);
}

unsigned ata_scsiop_inq_std(const ata_scsi_args *args, u8 *rbuf)
{
	static const u8 versions[] = {0x00, 0x60, 0x03, 0x20, 0x02, 0x60};
	const u16 *id = args->id;

	rbuf[0] = TYPE_DISK;
	if (ata_id_removable(id))
		rbuf[1] = 0x80;
	rbuf[2] = 0x05;
	rbuf[3] = 0x02;
	rbuf[4] = 95 - 4;
	memcpy(&rbuf[8], "ATA     ", 8);
	ata_id_string(id, &rbuf[16], ATA_ID_PROD, 16);
	ata_id_string(id, &rbuf[32], ATA_ID_FW_REV, 4);
	if (rbuf[32] == 0 || rbuf[32] == ' ')
		memcpy(&rbuf[32], "n/a ", 4);
	memcpy(&rbuf[58], versions, sizeof(versions));
	return 0;
}

unsigned ata_scsiop_inq_00(const ata_scsi_args *, u8 *rbuf)
{
	static const u8 pages[] = {0x00, 0x80, 0x83, 0x89, 0xb0, 0xb1, 0xb2};
	// This list and the vpd table in ata_scsi_simulate() name the same pages, and a page added to
	// one has to be added to the other.
	rbuf[3] = sizeof(pages);
	memcpy(rbuf + 4, pages, sizeof(pages));
	return 0;
}

unsigned ata_scsiop_inq_80(const ata_scsi_args *args, u8 *rbuf)
{
	rbuf[1] = 0x80;
	rbuf[3] = ATA_ID_SERNO_LEN;
	ata_id_string(args->id, rbuf + 4, ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	return 0;
}

unsigned ata_scsiop_inq_83(const ata_scsi_args *args, u8 *rbuf)
{
	const u16 *id = args->id;
	unsigned num = 4;

	rbuf[1] = 0x83;
	/* Serial number, vendor specific. */
	rbuf[num + 0] = 2;
	rbuf[num + 3] = ATA_ID_SERNO_LEN;
	num += 4;
	ata_id_string(id, rbuf + num, ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	num += ATA_ID_SERNO_LEN;

	/* T10 vendor identification: vendor, model, serial number. */
	rbuf[num + 0] = 2;
	rbuf[num + 1] = 1;
	rbuf[num + 3] = 8 + ATA_ID_PROD_LEN + ATA_ID_SERNO_LEN;
	num += 4;
	memcpy(rbuf + num, "ATA     ", 8);
	num += 8;
	ata_id_string(id, rbuf + num, ATA_ID_PROD, ATA_ID_PROD_LEN);
	num += ATA_ID_PROD_LEN;
	ata_id_string(id, rbuf + num, ATA_ID_SERNO, ATA_ID_SERNO_LEN);
	num += ATA_ID_SERNO_LEN;

	if (ata_id_has_wwn(id)) {
		rbuf[num + 0] = 1;
		rbuf[num + 1] = 3;
		rbuf[num + 3] = 8;
		num += 4;
		ata_id_string(id, rbuf + num, 108, 8);
		num += 8;
	}
	// The page length leaves out the 4-byte header. Descriptors of 24 and 72 bytes take num to
	// 100, giving 96; the 12-byte WWN descriptor raises that to 108.
	rbuf[3] = u8(num - 4);
	return 0;
}

unsigned ata_scsiop_inq_89(const ata_scsi_args *args, u8 *rbuf)
{
	rbuf[1] = 0x89;
	// Bytes 2 and 3 form 0x238, or 568: the page is 572 bytes, ending with the 512 IDENTIFY bytes
	// at offset 60, less the 4-byte header.
	rbuf[2] = 0x02;
	rbuf[3] = 0x38;
	memcpy(&rbuf[8], "qarno   ", 8);
	memcpy(&rbuf[16], "libata          ", 16);
	ata_id_string(args->id, &rbuf[32], ATA_ID_FW_REV, 4);

	/* The signature a device sends after reset, as a device-to-host FIS. */
	ata_taskfile tf;
	memset(&tf, 0, sizeof(tf));
	tf.command = ATA_DRDY;
	tf.lbal = 0x1;
	tf.nsect = 0x1;
	ata_tf_to_fis(&tf, 0, 1, &rbuf[36]);
	rbuf[36] = 0x34;

	rbuf[56] = ATA_CMD_ID_ATA;
	memcpy(&rbuf[60], args->id, ATA_SECT_SIZE);
	return 0;
}

unsigned ata_scsiop_inq_b0(const ata_scsi_args *args, u8 *rbuf)
{
	const u16 *id = args->id;
	rbuf[1] = 0xb0;
	rbuf[3] = 0x3c;
	scsi_put_be16(&rbuf[6], u16(1u << ata_id_log2_per_physical_sector(id)));
	// The limit comes to 4194240 blocks, the value of TRIM_MAX_BLOCKS, above which
	// ata_scsi_write_same_xlat() refuses a request. The two have to change together.
	if (ata_id_has_trim(id)) {
		/* 64 range entries of 0xffff blocks: what one TRIM command carries. */
		put_be64(&rbuf[36], 65535 * 512 / 8);
		scsi_put_be32(&rbuf[28], 1);
	}
	return 0;
}

unsigned ata_scsiop_inq_b1(const ata_scsi_args *args, u8 *rbuf)
{
	const u16 *id = args->id;
	bool new_enough = ata_id_major_version(id) >= 7;
	unsigned rate = id[217], form = id[168];

	rbuf[1] = 0xb1;
	rbuf[3] = 0x3c;
	// 0, 0xffff and 2 to 1024 are not usable rates and leave the field at zero, meaning not
	// reported. 1 passes, which marks a non-rotating medium, and so does 7200.
	if (new_enough && rate != 0 && rate != 0xffff && !(rate >= 2 && rate <= 1024))
		scsi_put_be16(&rbuf[4], u16(rate));
	if (new_enough && form != 0 && form != 0xffff && (form & 0xf) <= 5)
		rbuf[7] = u8(form & 0xf);
	return 0;
}

unsigned ata_scsiop_inq_b2(const ata_scsi_args *, u8 *rbuf)
{
	rbuf[1] = 0xb2;
	rbuf[3] = 0x4;
	rbuf[5] = 1 << 6;
	return 0;
}

unsigned ata_scsiop_read_cap(const ata_scsi_args *args, u8 *rbuf)
{
	const u16 *id = args->id;
	u64 last_lba = args->dev->n_sectors - 1;
	u32 sector_size = ata_id_logical_sector_size(id);
	unsigned log2_per_phys = ata_id_log2_per_physical_sector(id);
	u16 lowest_aligned = ata_id_logical_sector_offset(id, log2_per_phys);

	// One actor serves both forms, told apart by the opcode. The 10-byte form has 32 bits for the
	// last block, so a larger disk answers 0xffffffff, which sends the caller to the 16-byte form.
	if (args->cmd->cmnd[0] == READ_CAPACITY) {
		scsi_put_be32(&rbuf[0], last_lba >= 0xffffffffull ? 0xffffffffu : u32(last_lba));
		scsi_put_be32(&rbuf[4], sector_size);
		return 0;
	}
	put_be64(&rbuf[0], last_lba);
	scsi_put_be32(&rbuf[8], sector_size);
	rbuf[13] = u8(log2_per_phys);
	// The aligned block number takes 14 bits, six here and eight in byte 15. The top two bits stay
	// clear for the TRIM flags ORed in below, so this assignment has to come before them.
	rbuf[14] = (lowest_aligned >> 8) & 0x3f;
	rbuf[15] = u8(lowest_aligned);
	if (ata_id_has_trim(id)) {
		rbuf[14] |= 0x80;
		if (ata_id_has_zero_after_trim(id))
			rbuf[14] |= 0x40;
	}
	return 0;
}

unsigned ata_scsiop_report_luns(const ata_scsi_args *, u8 *rbuf)
{
	rbuf[3] = 8;
	return 0;
}

unsigned ata_scsiop_noop(const ata_scsi_args *, u8 *) { return 0; }

const u8 def_rw_recovery_mpage[12] = {0x01, 12 - 2, 1 << 7};
const u8 def_control_mpage[12] = {0x0a, 12 - 2, 2, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 30};

unsigned ata_msense_rw_recovery(u8 *buf, bool changeable)
{
	memcpy(buf, def_rw_recovery_mpage, sizeof(def_rw_recovery_mpage));
	// For changeable values the page keeps its code and length and is zero after them: MODE SELECT
	// can change no bit of it.
	if (changeable)
		memset(buf + 2, 0, sizeof(def_rw_recovery_mpage) - 2);
	return sizeof(def_rw_recovery_mpage);
}

unsigned ata_msense_control(u8 *buf, bool changeable)
{
	memcpy(buf, def_control_mpage, sizeof(def_control_mpage));
	if (changeable)
		memset(buf + 2, 0, sizeof(def_control_mpage) - 2);
	return sizeof(def_control_mpage);
}

/* Drives that claim FUA and mishandle it. */
bool ata_dev_supports_fua(const u16 *id)
{
	if (!libata_fua || !ata_id_has_fua(id))
		return false;
	unsigned char model[ATA_ID_PROD_LEN + 1], fw[ATA_ID_FW_REV_LEN + 1];
	ata_id_c_string(id, model, ATA_ID_PROD, sizeof(model));
	ata_id_c_string(id, fw, ATA_ID_FW_REV, sizeof(fw));
	if (strcmp((const char *)model, "Maxtor"))
		return true;
	return strcmp((const char *)fw, "BANC1G10") != 0;
}

unsigned ata_scsiop_mode_sense(const ata_scsi_args *args, u8 *rbuf)
{
	ata_device *dev = args->dev;
	const u8 *scsicmd = args->cmd->cmnd;
	static const u8 sat_blk_desc[8] = {0, 0, 0, 0, 0, 0, 0x2, 0x0};

	bool six_byte = scsicmd[0] == MODE_SENSE;
	bool ebd = !(scsicmd[1] & 0x8);
	u8 pg, spg;
	unsigned pc = scsicmd[2] >> 6;
	u8 asc = 0x24;

	// Page control 3 asks for saved values, which are not kept, and has its own sense code. The
	// other refusals here report 0x24.
	if (pc == 3) {
		asc = 0x39;
		goto invalid;
	}
	spg = scsicmd[3];
	if (spg && spg != 0xff)
		goto invalid;

	{
		bool changeable = pc == 1;
		unsigned hdr = six_byte ? 4 : 8;
		u8 *p = rbuf + hdr;
		if (ebd) {
			memcpy(p, sat_blk_desc, sizeof(sat_blk_desc));
			p += sizeof(sat_blk_desc);
		}
		pg = scsicmd[2] & 0x3f;
		switch (pg) {
		case 0x01:
			p += ata_msense_rw_recovery(p, changeable);
			break;
		case 0x08:
			p += ata_msense_caching(args->id, p, changeable);
			break;
		case 0x0a:
			p += ata_msense_control(p, changeable);
			break;
		case 0x3f:
			p += ata_msense_rw_recovery(p, changeable);
			p += ata_msense_caching(args->id, p, changeable);
			p += ata_msense_control(p, changeable);
			break;
		default:
			goto invalid;
		}

		u8 dpofua = 0;
		if (ata_dev_supports_fua(args->id) && (dev->flags & ATA_DFLAG_LBA48) &&
		    (!(dev->flags & ATA_DFLAG_PIO) || dev->multi_count))
			dpofua = 1 << 4;

		// A 6-byte command with a block descriptor and all pages gives 4 + 8 + 12 + 20 + 12 = 56,
		// and byte 0 holds 55 because the length does not count itself. The 10-byte form leaves
		// out its two length bytes: 60 gives 58.
		unsigned len = unsigned(p - rbuf);
		if (six_byte) {
			rbuf[0] = u8(len - 1);
			rbuf[2] |= dpofua;
			if (ebd)
				rbuf[3] = sizeof(sat_blk_desc);
		} else {
			scsi_put_be16(&rbuf[0], u16(len - 2));
			rbuf[3] |= dpofua;
			if (ebd)
				rbuf[7] = sizeof(sat_blk_desc);
		}
	}
	return 0;

invalid:
	ata_scsi_set_invalid(args->cmd, asc);
	return 1;
}

} // namespace

// Sets result and sense but does not complete the command. Translators and actors return 1
// afterwards, and whoever called them then calls scsi_done.
void ata_scsi_set_invalid(scsi_cmnd *cmd, u8 asc)
{
	scsi_build_sense_buffer(0, cmd->sense_buffer, ILLEGAL_REQUEST, asc, 0);
	cmd->result = DRIVER_SENSE << 24 | SAM_STAT_CHECK_CONDITION;
}

unsigned ata_id_logical_sector_size(const u16 *id)
{
	// Bit 13 is masked out because it concerns physical sectors. Words 117 and 118 give the size
	// in 16-bit words, low half first, so 2048 means 4096 bytes.
	if ((id[106] & 0xd000) == 0x5000)
		return ((u32(id[118]) << 16) | id[117]) * 2;
	return ATA_SECT_SIZE;
}

bool ata_id_wcache_enabled(const u16 *id) { return ata_id_csf_valid(id) && (id[ATA_ID_CFS_ENABLE_1] & (1u << 5)); }

bool ata_id_has_flush(const u16 *id)
{
	return ata_id_cmdset2_valid(id) && (id[ATA_ID_COMMAND_SET_2] & ((1u << 12) | (1u << 13)));
}

unsigned ata_msense_caching(const u16 *id, u8 *buf, bool changeable)
{
	// Cleared here and not left to the caller, because ata_mselect_caching() passes an
	// uninitialised stack array and then compares every byte after the page header.
	memset(buf, 0, 20);
	buf[0] = 0x08;
	buf[1] = 20 - 2;
	if (changeable) {
		buf[2] |= 1 << 2; /* WCE is the only bit a MODE SELECT may change */
	} else {
		if (ata_id_wcache_enabled(id))
			buf[2] |= 1 << 2;
		if (!ata_id_rahead_enabled(id))
			buf[12] |= 1 << 5;
	}
	return 20;
}

/* The copy of an ATAPI INQUIRY answer is fixed up where old drives leave the version empty. */
void atapi_fixup_inquiry(scsi_cmnd *cmd)
{
	guard<irqsave> g;
	sg_copy_to_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), ata_scsi_rbuf, sizeof(ata_scsi_rbuf));
	if (ata_scsi_rbuf[2] == 0) {
		ata_scsi_rbuf[2] = 0x5;
		ata_scsi_rbuf[3] = 0x32;
	}
	sg_copy_from_buffer(scsi_sglist(cmd), scsi_sg_count(cmd), ata_scsi_rbuf, sizeof(ata_scsi_rbuf));
}

void ata_scsi_simulate(ata_device *dev, scsi_cmnd *cmd)
{
	ata_scsi_args args = {dev, dev->id, cmd};
	const u8 *scsicmd = cmd->cmnd;

	// Each branch has to complete the command exactly once. ata_scsi_rbuf_fill() calls scsi_done
	// itself and is followed by a return, while a break leads to the call at the end; a fill
	// followed by a break would complete it twice.
	switch (scsicmd[0]) {
	case INQUIRY:
		if (scsicmd[1] & 2) {
			ata_scsi_set_invalid(cmd, 0x24);
		} else if (!(scsicmd[1] & 1)) {
			ata_scsi_rbuf_fill(&args, ata_scsiop_inq_std);
			return;
		} else {
			static const struct { u8 page; actor_t actor; } vpd[] = {
				{0x00, ata_scsiop_inq_00}, {0x80, ata_scsiop_inq_80}, {0x83, ata_scsiop_inq_83},
				{0x89, ata_scsiop_inq_89}, {0xb0, ata_scsiop_inq_b0}, {0xb1, ata_scsiop_inq_b1},
				{0xb2, ata_scsiop_inq_b2},
			};
			for (const auto &v : vpd) {
				if (v.page == scsicmd[2]) {
					ata_scsi_rbuf_fill(&args, v.actor);
					return;
				}
			}
			ata_scsi_set_invalid(cmd, 0x24);
		}
		break;
	case MODE_SENSE:
	case MODE_SENSE_10:
		ata_scsi_rbuf_fill(&args, ata_scsiop_mode_sense);
		return;
	case READ_CAPACITY:
		ata_scsi_rbuf_fill(&args, ata_scsiop_read_cap);
		return;
	case SERVICE_ACTION_IN_16:
		if ((scsicmd[1] & 0x1f) == SAI_READ_CAPACITY_16) {
			ata_scsi_rbuf_fill(&args, ata_scsiop_read_cap);
			return;
		}
		ata_scsi_set_invalid(cmd, 0x24);
		break;
	case REPORT_LUNS:
		ata_scsi_rbuf_fill(&args, ata_scsiop_report_luns);
		return;
	case REQUEST_SENSE:
		scsi_build_sense_buffer(0, cmd->sense_buffer, 0, 0, 0);
		cmd->result = DRIVER_SENSE << 24 | SAM_STAT_GOOD;
		break;
	// SYNCHRONIZE CACHE is passed here when the disk reports neither an enabled write cache nor a
	// flush command; otherwise ata_get_xlat_func() supplies a translator for it.
	case SYNCHRONIZE_CACHE:
	case REZERO_UNIT:
	case SEEK_6:
	case SEEK_10:
	case TEST_UNIT_READY:
		ata_scsi_rbuf_fill(&args, ata_scsiop_noop);
		return;
	case SEND_DIAGNOSTIC:
		if ((scsicmd[1] & ~0x08) == 0x04 && scsicmd[3] == 0 && scsicmd[4] == 0) {
			ata_scsi_rbuf_fill(&args, ata_scsiop_noop);
			return;
		}
		ata_scsi_set_invalid(cmd, 0x24);
		break;
	case FORMAT_UNIT:
		ata_scsi_set_invalid(cmd, 0x24);
		break;
	default:
		ata_scsi_set_invalid(cmd, 0x20);
		break;
	}
	cmd->scsi_done(cmd);
}
EXPORT_SYMBOL(ata_scsi_simulate);
