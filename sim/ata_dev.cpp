/*
 * Plays an ATA disk, a CD drive and a port multiplier by rewriting the caller's taskfile in place:
 * the command goes in, and status and error come back in the same fields. A command is logged
 * first, then passes the link, hold, abort and sleep checks before it reaches the media, packet or
 * register handlers. A device answers only after SControl writes have brought its link up, so a
 * reset sequence has to come before the first command. The multiplier builds on the same model,
 * one for the host link and one for each fan-out port, and either forwards a command to a port or
 * decodes it as a register access.
 */
#include "ata_dev.h"

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/libata.h>
#include <qarno/scatterlist.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>

namespace sim {

namespace {

// Packs two characters into a word with the first in the high byte, as ATA strings are laid out.
// len counts bytes; a longer string is cut and a shorter one padded with spaces, so "1.0" in 8
// bytes gives 0x312e, 0x3020, 0x2020, 0x2020.
void put_string(u16 *id, unsigned word, unsigned len, const char *s)
{
	size_t n = strlen(s);
	for (unsigned i = 0; i < len; i += 2) {
		u8 hi = i < n ? s[i] : ' ';
		u8 lo = i + 1 < n ? s[i + 1] : ' ';
		id[word + i / 2] = (u16)(hi << 8 | lo);
	}
}

void build_id(ata_model *m)
{
	const ata_model_config &c = m->cfg;
	u16 *id = m->id;
	memset(id, 0, 512);
	if (c.atapi) {
		id[0] = 0x85c0;          /* ATAPI, CD-ROM, 12-byte CDB, DRQ within 50 us */
	} else {
		id[0] = 0x0040;          /* fixed disk */
		// Cylinders of 16 * 63 = 1008 sectors, capped at 16383: the default 2048 sectors give 2,
		// and words 57-58 then hold 2 * 1008 = 2016.
		id[1] = (u16)(c.sectors / (16 * 63) > 16383 ? 16383 : c.sectors / (16 * 63));
		id[3] = 16;
		id[6] = 63;
	}
	put_string(id, 10, 20, c.serial ? c.serial : "QS0001");
	put_string(id, 23, 8, c.firmware ? c.firmware : "1.0");
	put_string(id, 27, 40, c.model ? c.model : (c.atapi ? "QARNO SIM CD-ROM" : "QARNO SIM DISK"));
	u8 multi = c.multi ? c.multi : 16;
	if (!c.atapi) {
		id[47] = 0x8000 | multi;
		id[59] = 0x100 | multi;
	}
	id[49] = (c.no_lba ? 0 : 1u << 9) | (1u << 11) | (1u << 8); /* LBA, IORDY, DMA */
	id[53] = 0x7;
	id[54] = id[1], id[55] = id[3], id[56] = id[6];
	u32 cur_chs = (u32)id[54] * id[55] * id[56];
	id[57] = cur_chs & 0xffff, id[58] = cur_chs >> 16;
	// A 28-bit capacity cannot show more than 0x0fffffff sectors; the full size of a larger LBA48
	// disk is in words 100-102.
	u64 lba28 = m->max_lba > 0x0fffffff ? 0x0fffffff : m->max_lba;
	id[60] = lba28 & 0xffff;
	id[61] = lba28 >> 16;
	id[63] = 0x7;
	id[64] = 0x3;
	id[65] = 120, id[66] = 120, id[67] = 120, id[68] = 120;
	if (c.ncq)
		id[75] = 31;
	u8 gen = c.sata_gen ? c.sata_gen : 2;
	// One bit for each speed up to gen, starting at bit 1: gen 2 gives 0x6, and NCQ adds bit 8 for
	// 0x106.
	id[76] = (u16)(((1u << gen) - 1) << 1) | (c.ncq ? 1u << 8 : 0);
	if (c.sata_words)
		id[76] = id[78] = c.sata_words;
	id[80] = c.major ? c.major : 0x01f0;
	id[82] = 0x7068 | (c.native_sectors ? 1u << 10 : 0); /* HPA only when one exists */
	id[83] = 0x4000 | (c.lba48 ? 1u << 10 | 1u << 13 : 0);
	id[84] = 0x4000;
	id[85] = id[82] | (1u << 5);
	id[86] = id[83] & ~0x4000u;
	id[87] = 0x4000;
	id[88] = c.udma_mask ? c.udma_mask : 0x7f;
	// The high byte marks the mode in use, so XFER_UDMA_0 + 5 sets bit 13. It depends on the last
	// SET FEATURES, one reason IDENTIFY rebuilds the table.
	if (m->xfer_mode >= XFER_UDMA_0)
		id[88] |= 1u << (8 + m->xfer_mode - XFER_UDMA_0);
	id[93] = 0; /* SATA */
	if (c.lba48) {
		id[100] = m->max_lba & 0xffff;
		id[101] = (m->max_lba >> 16) & 0xffff;
		id[102] = (m->max_lba >> 32) & 0xffff;
		id[103] = 0;
	}
}

// Runs before any check, so commands that are held, aborted or sent over a dead link are logged
// too. The list stops at 64 entries, and ata_model_count with it; last_tf goes on following the
// newest command.
void record(ata_model *m, const ata_taskfile *tf)
{
	if (m->n_cmds < sizeof(m->cmds))
		m->cmds[m->n_cmds++] = tf->command;
	m->last_tf = *tf;
}

// Overwrites the command and feature fields, so a handler must read what it needs from both before
// it calls this or status_err.
void status_ok(ata_taskfile *tf)
{
	tf->command = ATA_DRDY | 0x10; /* DRDY, DSC */
	tf->feature = 0;
}

void status_err(ata_taskfile *tf, u8 err)
{
	tf->command = ATA_DRDY | ATA_ERR;
	tf->feature = err;
}

u64 tf_lba(const ata_taskfile *tf, bool lba48)
{
	return lba48 ? ata_tf_to_lba48(tf) : ata_tf_to_lba(tf);
}

// The 28-bit form puts bits 24-27 in the low nibble of device and keeps the high one: 0x1234567
// gives lbal 0x67, lbam 0x45, lbah 0x23 and device nibble 1.
void put_lba(ata_taskfile *tf, u64 lba, bool lba48)
{
	tf->lbal = lba & 0xff;
	tf->lbam = (lba >> 8) & 0xff;
	tf->lbah = (lba >> 16) & 0xff;
	if (lba48) {
		tf->hob_lbal = (lba >> 24) & 0xff;
		tf->hob_lbam = (lba >> 32) & 0xff;
		tf->hob_lbah = (lba >> 40) & 0xff;
	} else {
		tf->device = (tf->device & 0xf0) | ((lba >> 24) & 0xf);
	}
}

void move_data(ata_model *m, scatterlist *sg, unsigned n_elem, bool dma, bool to_host, void *buf, size_t len)
{
	if (to_host)
		sg_copy_from_buffer(sg, n_elem, buf, len);
	else
		sg_copy_to_buffer(sg, n_elem, buf, len);
	if (dma)
		m->dma_bytes += len;
	else
		m->pio_bytes += len;
}

/* A read or write of the media; false when the command is not one. */
bool rw(ata_model *m, ata_taskfile *tf, scatterlist *sg, unsigned n_elem, bool dma)
{
	bool lba48, write, ncq = false;
	switch (tf->command) {
	case ATA_CMD_PIO_READ: case ATA_CMD_READ_MULTI: case ATA_CMD_READ:
		lba48 = false, write = false; break;
	case ATA_CMD_PIO_WRITE: case ATA_CMD_WRITE_MULTI: case ATA_CMD_WRITE:
		lba48 = false, write = true; break;
	case ATA_CMD_PIO_READ_EXT: case ATA_CMD_READ_MULTI_EXT: case ATA_CMD_READ_EXT:
		lba48 = true, write = false; break;
	case ATA_CMD_PIO_WRITE_EXT: case ATA_CMD_WRITE_MULTI_EXT: case ATA_CMD_WRITE_EXT:
	case ATA_CMD_WRITE_MULTI_FUA_EXT: case ATA_CMD_WRITE_FUA_EXT:
		lba48 = true, write = true; break;
	case ATA_CMD_FPDMA_READ: lba48 = true, write = false, ncq = true; break;
	case ATA_CMD_FPDMA_WRITE: lba48 = true, write = true, ncq = true; break;
	// Leaves tf untouched, since ata_model_exec goes on to look at the same command.
	default: return false;
	}
	if (m->cfg.atapi || (lba48 && !m->cfg.lba48)) {
		status_err(tf, ATA_ABORTED);
		return true;
	}
	u32 count;
	// First-party DMA carries its sector count in the feature registers, as nsect holds the queue
	// tag there.
	if (ncq)
		count = tf->feature | tf->hob_feature << 8;
	else if (lba48)
		count = tf->nsect | tf->hob_nsect << 8;
	else
		count = tf->nsect;
	// A count of zero stands for the largest transfer, not for none.
	if (!count)
		count = lba48 ? 65536 : 256;
	u64 lba;
	if (m->cfg.no_lba && !(tf->device & ATA_LBA)) {
		u32 cyl = tf->lbam | tf->lbah << 8;
		// Sector numbers start at 1, hence the subtraction: cylinder 1, head 2, sector 3 is (16 +
		// 2) * 63 + 3 - 1 = 1136.
		lba = ((u64)cyl * 16 + (tf->device & 0xf)) * 63 + tf->lbal - 1;
	} else {
		lba = tf_lba(tf, lba48);
	}
	// The end may equal max_lba: with 2048 sectors, 8 from 2040 pass and 9 do not. max_lba can be
	// lower than the media, so sectors in a protected area are refused here although they exist.
	if (lba + count > m->max_lba) {
		status_err(tf, 0x10); /* IDNF */
		return true;
	}
	// Counts down only on media commands that passed the checks above, and fails them before data
	// move.
	if (m->crc_next) {
		m->crc_next--;
		status_err(tf, ATA_ICRC | ATA_ABORTED);
		return true;
	}
	u32 done = count;
	// Sectors ahead of the bad one still move: a transfer of 8 from 100 with unc_lba 103 moves 3
	// and reports LBA 103. If the bad sector comes first, done is 0 and the command still fails.
	// Nothing here clears unc_lba, so a retry fails again.
	if (m->unc_lba >= lba && m->unc_lba < lba + count)
		done = (u32)(m->unc_lba - lba);
	u8 *p = m->media + lba * ATA_SECT_SIZE;
	move_data(m, sg, n_elem, dma, !write, p, (size_t)done * ATA_SECT_SIZE);
	if (done < count) {
		status_err(tf, ATA_UNC);
		put_lba(tf, m->unc_lba, lba48);
		return true;
	}
	status_ok(tf);
	return true;
}

/* A PACKET command of the CD drive: TEST UNIT READY, REQUEST SENSE and INQUIRY; the rest is refused. */
void packet(ata_model *m, ata_taskfile *tf, scatterlist *sg, unsigned n_elem, bool dma)
{
	const u8 *cdb = m->cdb;
	// Without a CDB the opcode becomes 0xff, which ends among the refused ones.
	u8 op = cdb ? cdb[0] : 0xff;
	if (op == 0x03) { /* REQUEST SENSE: fixed format, then the condition is gone */
		u8 sense[18] = {0x70, 0, m->sense_key, 0, 0, 0, 0, 10};
		sense[12] = m->sense_key == 6 ? 0x29 : m->sense_key == 5 ? 0x20 : 0; /* reset; invalid opcode */
		move_data(m, sg, n_elem, dma, true, sense, sizeof(sense));
		// Key 6 is set only by a command that failed on a unit attention, so each one takes a
		// failing command and then a REQUEST SENSE. With two pending, TEST UNIT READY fails twice,
		// with a REQUEST SENSE after each, before it succeeds.
		if (m->sense_key == 6 && m->unit_attentions)
			m->unit_attentions--;
		m->sense_key = 0;
		status_ok(tf);
		return;
	}
	if (op == 0x12) { /* INQUIRY: a CD-ROM */
		u8 inq[36] = {0x05, 0x80, 0x05, 0x32, 31};
		// Vendor (8), product (16) and revision (4) fill bytes 8 to 35, so the spaces in the
		// string count.
		memcpy(inq + 8, "QARNO   SIM CD-ROM      1.0 ", 28);
		move_data(m, sg, n_elem, dma, true, inq, sizeof(inq));
		status_ok(tf);
		return;
	}
	if (m->unit_attentions)
		m->sense_key = 6;
	else if (op != 0x00)
		m->sense_key = 5;
	// The key stays until REQUEST SENSE clears it, so TEST UNIT READY fails as well while one is
	// left over.
	if (m->sense_key) {
		status_err(tf, u8(m->sense_key << 4));
		return;
	}
	status_ok(tf);
}

} // namespace

ata_model *ata_model_create(const ata_model_config &cfg)
{
	ata_model *m = static_cast<ata_model *>(kmalloc(sizeof(*m), GFP_KERNEL | __GFP_ZERO));
	if (!m)
		return nullptr;
	// Copies the string pointers, not the text; the strings must outlive the model because
	// IDENTIFY reads them again.
	m->cfg = cfg;
	if (!m->cfg.sectors)
		m->cfg.sectors = 2048;
	m->max_lba = m->cfg.sectors;
	// Sized for the native capacity, so SET MAX can raise max_lba later without a new allocation.
	u64 size = m->cfg.native_sectors > m->cfg.sectors ? m->cfg.native_sectors : m->cfg.sectors;
	m->media = static_cast<u8 *>(vzalloc(size * ATA_SECT_SIZE));
	// The zeroed memory would mean opcode 0 and sector 0 in these switches, so "none" has to be
	// set explicitly.
	m->abort_opcode = -1;
	m->hold_opcode = -1;
	m->unc_lba = ~0ull;
	// Needs max_lba, so it comes after the size is settled.
	build_id(m);
	return m;
}

void ata_model_destroy(ata_model *m)
{
	vfree(m->media);
	kfree(m);
}

unsigned ata_model_count(const ata_model *m, u8 cmd)
{
	unsigned n = 0;
	for (unsigned i = 0; i < m->n_cmds; i++)
		n += m->cmds[i] == cmd;
	return n;
}

// The order of the checks decides which switch wins: a dead link hides everything, a hold goes
// before an abort, and an abort before the sleep test. A false return leaves tf as the host loaded
// it.
bool ata_model_exec(ata_model *m, ata_taskfile *tf, scatterlist *sg, unsigned n_elem, bool dma)
{
	record(m, tf);
	if ((m->sstatus & 0xf) != 3)
		return false; /* no device answers on a link that is down */
	// hold_next serves one command, while hold_opcode goes on matching until the test changes it.
	if (m->hold_next || m->hold_opcode == tf->command) {
		m->hold_next = false;
		m->held = true;
		return false;
	}
	if (m->abort_next || m->abort_opcode == tf->command) {
		if (m->abort_next)
			m->abort_next--;
		status_err(tf, ATA_ABORTED);
		return true;
	}
	if (m->sleeping && tf->command != ATA_CMD_CHK_POWER) {
		status_err(tf, ATA_ABORTED); /* only a reset wakes it */
		return true;
	}
	// True means answered, with an error or without; false only means that this is no media
	// command.
	if (rw(m, tf, sg, n_elem, dma))
		return true;
	// On a disk PACKET falls through to the abort at the end.
	if (tf->command == ATA_CMD_PACKET && m->cfg.atapi) {
		packet(m, tf, sg, n_elem, dma);
		return true;
	}

	switch (tf->command) {
	case ATA_CMD_ID_ATA:
	case ATA_CMD_ID_ATAPI:
		if ((tf->command == ATA_CMD_ID_ATAPI) != m->cfg.atapi) {
			status_err(tf, ATA_ABORTED);
			if (m->cfg.atapi) {
				/* the signature an ATAPI device leaves */
				tf->lbam = ATA_SIG_ATAPI_MID;
				tf->lbah = ATA_SIG_ATAPI_HIGH;
			}
			return true;
		}
		// Transfer mode and max_lba may have changed since the last build.
		build_id(m);
		move_data(m, sg, n_elem, dma, true, m->id, sizeof(m->id));
		status_ok(tf);
		return true;
	case ATA_CMD_SET_FEATURES:
		switch (tf->feature) {
		case SETFEATURES_XFER:
			// Only UDMA modes are checked against the mask: 0x3f refuses XFER_UDMA_0 + 6. Lower
			// mode values are taken as they come.
			if (tf->nsect >= XFER_UDMA_0 && !((m->cfg.udma_mask ? m->cfg.udma_mask : 0x7f) &
							   (1u << (tf->nsect - XFER_UDMA_0)))) {
				status_err(tf, ATA_ABORTED);
				return true;
			}
			m->xfer_mode = tf->nsect;
			break;
		case SETFEATURES_WC_ON: m->write_cache = true; break;
		case SETFEATURES_WC_OFF: m->write_cache = false; break;
		case SETFEATURES_SPINUP:
		case SETFEATURES_SATA_ENABLE:
		case SETFEATURES_SATA_DISABLE:
			break;
		default:
			status_err(tf, ATA_ABORTED);
			return true;
		}
		status_ok(tf);
		return true;
	case ATA_CMD_SET_MULTI:
		if (tf->nsect > (m->cfg.multi ? m->cfg.multi : 16)) {
			status_err(tf, ATA_ABORTED);
			return true;
		}
		m->multi_count = tf->nsect;
		status_ok(tf);
		return true;
	case ATA_CMD_READ_NATIVE_MAX:
	case ATA_CMD_READ_NATIVE_MAX_EXT: {
		bool ext = tf->command == ATA_CMD_READ_NATIVE_MAX_EXT;
		u64 native = m->cfg.native_sectors > m->cfg.sectors ? m->cfg.native_sectors : m->cfg.sectors;
		if (m->cfg.atapi || (ext && !m->cfg.lba48)) {
			status_err(tf, ATA_ABORTED);
			return true;
		}
		status_ok(tf);
		// The register holds the last address, not the size: 2048 sectors read as 2047. SET MAX
		// adds the one back.
		put_lba(tf, native - 1, ext);
		return true;
	}
	case ATA_CMD_SET_MAX:
	case ATA_CMD_SET_MAX_EXT: {
		bool ext = tf->command == ATA_CMD_SET_MAX_EXT;
		u64 native = m->cfg.native_sectors > m->cfg.sectors ? m->cfg.native_sectors : m->cfg.sectors;
		u64 lba = tf_lba(tf, ext) + 1;
		if (lba > native) {
			status_err(tf, 0x10);
			return true;
		}
		m->max_lba = lba;
		status_ok(tf);
		return true;
	}
	case ATA_CMD_INIT_DEV_PARAMS:
	case ATA_CMD_FLUSH:
	case ATA_CMD_FLUSH_EXT:
	case ATA_CMD_VERIFY:
	case ATA_CMD_VERIFY_EXT:
	case ATA_CMD_STANDBYNOW1:
		status_ok(tf);
		return true;
	case ATA_CMD_IDLEIMMEDIATE: {
		/* UNLOAD FEATURE: the heads are off the platters */
		bool unload = tf->feature == 0x44 && tf->lbal == 0x4c && tf->lbam == 0x4e && tf->lbah == 0x55;
		// unload is worked out beforehand because this clears the feature register.
		status_ok(tf);
		if (unload)
			tf->lbal = 0xc4;
		return true;
	}
	case ATA_CMD_CHK_POWER:
		status_ok(tf);
		tf->nsect = m->sleeping ? 0x00 : 0xff;
		return true;
	case ATA_CMD_READ_LOG_EXT:
		if (!m->ncq_log || tf->lbal != 0x10 || tf->lbam != 0 || tf->nsect != 1) {
			status_err(tf, ATA_ABORTED);
			return true;
		}
		move_data(m, sg, n_elem, dma, true, const_cast<u8 *>(m->ncq_log), ATA_SECT_SIZE);
		status_ok(tf);
		return true;
	case ATA_CMD_SLEEP:
		m->sleeping = true;
		status_ok(tf);
		return true;
	}
	status_err(tf, ATA_ABORTED);
	return true;
}

int ata_model_scr_read(ata_model *m, unsigned reg, u32 *val)
{
	switch (reg) {
	case SCR_STATUS: *val = m->sstatus; return 0;
	case SCR_ERROR: *val = m->serror; return 0;
	case SCR_CONTROL: *val = m->scontrol; return 0;
	}
	return -EINVAL;
}

int ata_model_scr_write(ata_model *m, unsigned reg, u32 val)
{
	switch (reg) {
	case SCR_STATUS:
		return 0; /* read-only */
	case SCR_ERROR:
		m->serror &= ~val; /* write one to clear */
		return 0;
	case SCR_CONTROL: {
		// The old DET has to be read before it is overwritten, as the link comes up on the step
		// from 1 to 0 and not on a plain write of 0.
		u32 old_det = m->scontrol & 0xf;
		m->scontrol = val;
		u32 det = val & 0xf;
		if (det == 1) {
			m->sstatus = 0x1; /* COMRESET: device presence, no communication */
		} else if (det == 4) {
			m->sstatus = 0x4;
		} else if (det == 0 && old_det == 1) {
			if (m->cfg.no_device) {
				m->sstatus = 0;
				return 0;
			}
			u32 gen = m->cfg.sata_gen ? m->cfg.sata_gen : 2;
			// An SPD of 0 sets no limit. A generation 2 device comes up as SStatus 0x123, and with
			// SPD 1 as 0x113.
			u32 limit = (val >> 4) & 0xf;
			if (limit && limit < gen)
				gen = limit;
			m->sstatus = 0x3 | gen << 4 | 0x100;
			m->serror |= SERR_PHYRDY_CHG;
			// Only this wakes a sleeping model. Transfer mode, multiple count and max_lba outlast
			// the reset.
			m->sleeping = false;
			m->held = false;
		}
		return 0;
	}
	}
	return -EINVAL;
}

void ata_model_link_drop(ata_model *m)
{
	m->sstatus = 0;
	m->serror |= SERR_PHYRDY_CHG;
	m->held = false;
}

ata_pmp_model *ata_pmp_create(const ata_pmp_config &cfg)
{
	ata_pmp_model *p = static_cast<ata_pmp_model *>(kmalloc(sizeof(*p), GFP_KERNEL | __GFP_ZERO));
	p->cfg = cfg;
	static const ata_model_config phy_cfg = {.sectors = 1};
	p->phy = ata_model_create(phy_cfg);
	p->gscr[SATA_PMP_GSCR_PROD_ID] = u32(cfg.devid) << 16 | cfg.vendor;
	p->gscr[SATA_PMP_GSCR_REV] = cfg.revision;
	p->gscr[SATA_PMP_GSCR_PORT_INFO] = cfg.nr_ports;
	p->gscr[SATA_PMP_GSCR_FEAT] = cfg.features;
	p->gscr[SATA_PMP_GSCR_SII_PRIV] = 0x3;
	p->abort_read = p->abort_write = p->abort_port = -1;
	// Fills every slot, beyond nr_ports too, so that ata_pmp_destroy finds a model in each.
	// Notification is still off, so sntf stays 0.
	for (unsigned i = 0; i < SATA_PMP_MAX_PORTS; i++)
		ata_pmp_plug(p, i, nullptr);
	return p;
}

void ata_pmp_destroy(ata_pmp_model *p)
{
	// A device still waiting to be plugged in belongs to the multiplier.
	if (p->plug)
		ata_model_destroy(p->plug);
	for (ata_model *m : p->port)
		ata_model_destroy(m);
	ata_model_destroy(p->phy);
	kfree(p);
}

// Takes over m and frees the port's previous model, so pointers to the old one are dead
// afterwards. The new link is not started here; the host sees the PHY change and has to reset the
// port.
void ata_pmp_plug(ata_pmp_model *p, unsigned port, ata_model *m)
{
	if (!m) {
		static const ata_model_config empty = {.sectors = 1, .no_device = true};
		m = ata_model_create(empty);
	}
	if (p->port[port])
		ata_model_destroy(p->port[port]);
	p->port[port] = m;
	m->serror |= SERR_PHYRDY_CHG;
	if (p->gscr[SATA_PMP_GSCR_FEAT_EN] & SATA_PMP_FEAT_NOTIFY)
		p->sntf |= 1u << SATA_PMP_CTRL_PORT;
}

int ata_pmp_scr_read(ata_pmp_model *p, unsigned reg, u32 *val)
{
	if (reg == SCR_NOTIFICATION) {
		*val = p->sntf;
		return 0;
	}
	return ata_model_scr_read(p->phy, reg, val);
}

int ata_pmp_scr_write(ata_pmp_model *p, unsigned reg, u32 val)
{
	if (reg == SCR_NOTIFICATION) {
		p->sntf &= ~val;
		return 0;
	}
	return ata_model_scr_write(p->phy, reg, val);
}

unsigned ata_pmp_writes(const ata_pmp_model *p, unsigned port, unsigned reg)
{
	unsigned n = 0;
	for (unsigned i = 0; i < p->n_writes; i++)
		n += p->writes[i].port == port && p->writes[i].reg == reg;
	return n;
}

// The register number is split over feature and hob_feature, the value over nsect, lbal, lbam and
// lbah from the low byte up: 0x12345678 has nsect 0x78 and lbah 0x12. False makes the caller abort
// the command.
static bool pmp_register(ata_pmp_model *p, ata_taskfile *tf)
{
	unsigned port = tf->device & 0xf, reg = unsigned(tf->hob_feature) << 8 | tf->feature;
	bool write = tf->command == ATA_CMD_PMP_WRITE;
	u32 val = u32(tf->nsect) | u32(tf->lbal) << 8 | u32(tf->lbam) << 16 | u32(tf->lbah) << 24;

	if (port == SATA_PMP_CTRL_PORT) {
		if (int(reg) == (write ? p->abort_write : p->abort_read) || reg >= 256)
			return false;
		if (write) {
			// Writes to these registers are dropped without an error, and still logged below.
			if (reg != SATA_PMP_GSCR_PROD_ID && reg != SATA_PMP_GSCR_REV && reg != SATA_PMP_GSCR_PORT_INFO &&
			    reg != SATA_PMP_GSCR_ERROR && reg != SATA_PMP_GSCR_FEAT)
				p->gscr[reg] = val;
			// Follows the store above because ata_pmp_plug looks at the enable bit to raise the
			// notification. Clearing plug hands ownership to the port and keeps the device from
			// being freed twice.
			if (reg == SATA_PMP_GSCR_FEAT_EN && (val & SATA_PMP_FEAT_NOTIFY) && p->plug) {
				ata_pmp_plug(p, p->plug_port, p->plug);
				p->plug = nullptr;
			}
		} else if (reg == SATA_PMP_GSCR_ERROR) {
			// Computed on each read from the ports' current SError, so clearing a port's SError
			// clears its bit here.
			val = 0;
			for (unsigned i = 0; i < p->cfg.nr_ports; i++)
				if (p->port[i]->serror & p->gscr[SATA_PMP_GSCR_ERROR_EN])
					val |= 1u << i;
		} else {
			val = p->gscr[reg];
		}
	} else {
		if (port >= p->cfg.nr_ports || (int(port) == p->abort_port && reg == SCR_CONTROL))
			return false;
		if (write ? ata_model_scr_write(p->port[port], reg, val) : ata_model_scr_read(p->port[port], reg, &val))
			return false;
	}
	// Refused accesses have returned by now and are not logged; after 64 entries further writes
	// still work but leave no trace.
	if (write && p->n_writes < sizeof(p->writes) / sizeof(p->writes[0]))
		p->writes[p->n_writes++] = {u8(port), u16(reg), val};
	if (!write) {
		tf->nsect = u8(val);
		tf->lbal = u8(val >> 8);
		tf->lbam = u8(val >> 16);
		tf->lbah = u8(val >> 24);
	}
	return true;
}

bool ata_pmp_exec(ata_pmp_model *p, unsigned pmp, ata_taskfile *tf, scatterlist *sg, unsigned n_elem, bool dma)
{
	if (pmp != SATA_PMP_CTRL_PORT) {
		if (pmp >= p->cfg.nr_ports) {
			status_err(tf, ATA_ABORTED);
			return true;
		}
		return ata_model_exec(p->port[pmp], tf, sg, n_elem, dma);
	}
	// pmp_register must run first, since it tells a read from a write by tf->command, which
	// status_ok replaces.
	if ((tf->command == ATA_CMD_PMP_READ || tf->command == ATA_CMD_PMP_WRITE) && pmp_register(p, tf))
		status_ok(tf);
	else
		status_err(tf, ATA_ABORTED);
	return true;
}

} // namespace sim
