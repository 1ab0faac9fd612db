/*
 * Models a SCSI host adapter whose disks and CD drives are backed by files on the host, and lets a
 * test inject faults, busy returns, held commands and refused resets. Commands enter through
 * sim_queuecommand, which turns them away, holds them or passes them to complete_cmd; that picks
 * between an absent LUN, an injected fault and execute, then calls scsi_done before returning. The
 * error handlers work on the same list of held commands. All state sits in the scsi_host_model
 * that scsi_host_add builds and scsi_host_remove frees, so the model must outlive the Scsi_Host
 * that points to it.
 */
#include "scsi_host.h"

#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/async.h>
#include "host.h"

namespace sim {

namespace {

constexpr int O_RDWR = 2, SEEK_END = 2;

// The host's private area holds a pointer to the model, not the model itself. The callbacks come
// through here, so the pointer must be stored before scsi_add_host runs.
scsi_host_model *model_of(Scsi_Host *shost) { return *static_cast<scsi_host_model **>(shost_priv(shost)); }

void set_sense(scsi_unit *u, scsi_cmnd *cmd, u8 key, u8 asc, u8 ascq)
{
	// Fixed-format sense: response code 0x70, the key in byte 2, and 0x0a more bytes after byte 7,
	// which makes 18 in all.
	u8 s[18] = {0x70, 0, key, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, asc, ascq};
	memcpy(cmd->sense_buffer, s, sizeof(s));
	memcpy(u->last_sense, s, sizeof(s));
}

/* A check condition moves no data. */
int check(scsi_unit *u, scsi_cmnd *cmd, u8 key, u8 asc, u8 ascq)
{
	set_sense(u, cmd, key, asc, ascq);
	// The residual is the whole buffer, so the caller counts no byte as transferred.
	scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
	return SAM_STAT_CHECK_CONDITION;
}

/* Copies between the command's table and buf (at most len bytes); the bytes moved. */
unsigned sg_copy(scsi_cmnd *cmd, void *buf, unsigned len, bool to_sg)
{
	unsigned done = 0;
	scatterlist *sg;
	int i;
	// Walks the segments until len bytes are moved or the table ends, so the result can be less
	// than len. With len 96 and two segments of 64 bytes it copies 64, then 32, and returns 96.
	scsi_for_each_sg(cmd, sg, scsi_sg_count(cmd), i) {
		if (done >= len)
			break;
		unsigned n = min(sg->length, len - done);
		char *p = static_cast<char *>(page_address(sg_page(sg))) + sg->offset;
		if (to_sg)
			memcpy(p, static_cast<char *>(buf) + done, n);
		else
			memcpy(static_cast<char *>(buf) + done, p, n);
		done += n;
	}
	return done;
}

/* A reply of n bytes, cut to the allocation and the buffer; the residual is what was not sent. */
int reply(scsi_cmnd *cmd, const void *data, unsigned n, unsigned alloc)
{
	// The smallest of three limits wins. A 96-byte INQUIRY answer with an allocation of 36 and a
	// 36-byte buffer sends 36 and leaves residual 0; with 255 for both it sends 96 and leaves 159.
	unsigned len = min(min(n, alloc), scsi_bufflen(cmd));
	unsigned moved = sg_copy(cmd, const_cast<void *>(data), len, true);
	scsi_set_resid(cmd, int(scsi_bufflen(cmd) - moved));
	return SAM_STAT_GOOD;
}

// Fills exactly n bytes with no terminator: a longer string is cut, a shorter one is followed by
// blanks, as INQUIRY's text fields require.
void pad(u8 *dst, const char *s, unsigned n)
{
	unsigned l = strlen(s);
	for (unsigned i = 0; i < n; i++)
		dst[i] = i < l ? u8(s[i]) : ' ';
}

int inquiry(scsi_unit *u, scsi_cmnd *cmd)
{
	const u8 *cdb = cmd->cmnd;
	unsigned alloc = scsi_get_be16(cdb + 3);
	u8 b[96] = {};
	bool cd = u->cfg.kind == SCSI_UNIT_CD;
	// The EVPD bit asks for a vital product data page. Page 0x00 lists the supported pages, 0x80
	// gives the serial number, and other pages are refused with 24/00, invalid field in CDB.
	if (cdb[1] & 1) {
		b[0] = cd ? TYPE_ROM : TYPE_DISK;
		b[1] = cdb[2];
		if (cdb[2] == 0x00) {
			b[3] = 2;
			b[4] = 0x00;
			b[5] = 0x80;
			return reply(cmd, b, 6, alloc);
		}
		if (cdb[2] == 0x80) {
			b[3] = 8;
			pad(b + 4, cd ? "QCD00001" : "QHD00001", 8);
			return reply(cmd, b, 12, alloc);
		}
		return check(u, cmd, ILLEGAL_REQUEST, 0x24, 0);
	}
	b[0] = cd ? TYPE_ROM : TYPE_DISK;
	b[1] = u->cfg.removable || cd ? 0x80 : 0;
	// Zero in the configuration selects the default of 5, so a unit cannot be made to report
	// version 0 this way.
	b[2] = u->cfg.ansi ? u->cfg.ansi : 5;
	b[3] = 2;
	// The additional length counts the bytes after byte 4, hence 96 - 5 = 91. A configured value
	// changes what the unit claims, while the reply below still offers 96 bytes.
	b[4] = u->cfg.additional ? u->cfg.additional : 96 - 5;
	b[7] = 0x02;
	pad(b + 8, u->cfg.vendor ? u->cfg.vendor : "QARNO", 8);
	pad(b + 16, u->cfg.model ? u->cfg.model : cd ? "SIM CD-ROM" : "SIM DISK", 16);
	pad(b + 32, "0001", 4);
	// Comes last because it replaces vendor, model and revision together (8 + 16 + 4 = 28 bytes),
	// taken as they are with no blank padding.
	if (u->cfg.raw_names)
		memcpy(b + 8, u->cfg.raw_names, 28);
	return reply(cmd, b, 96, alloc);
}

// The range check, the file offsets in rw, the reported capacity and the block count in
// open_medium all use this size, so they have to change together.
unsigned block_size(const scsi_unit *u)
{
	return u->cfg.block_size ? u->cfg.block_size : u->cfg.kind == SCSI_UNIT_CD ? 2048 : 512;
}

int mode_sense(scsi_unit *u, scsi_cmnd *cmd)
{
	const u8 *cdb = cmd->cmnd;
	bool ten = cdb[0] == MODE_SENSE_10;
	unsigned alloc = ten ? scsi_get_be16(cdb + 7) : cdb[4];
	unsigned page = cdb[2] & 0x3f;
	// The header is followed directly by the pages: its block descriptor length stays 0. Each page
	// takes 20 bytes, two of header and the 0x12 announced in its second byte.
	unsigned hdr = ten ? 8 : 4;
	u8 b[64] = {};
	unsigned n = hdr;
	bool cd = u->cfg.kind == SCSI_UNIT_CD;
	if (!cd && (page == 0x08 || page == 0x3f)) {
		u8 *p = b + n;
		p[0] = 0x08;
		p[1] = 0x12;
		p[2] = u->cfg.write_cache ? 0x04 : 0;
		n += 20;
	}
	if (cd && (page == 0x2a || page == 0x3f)) {
		u8 *p = b + n;
		p[0] = 0x2a;
		p[1] = 0x12;
		p[2] = 0x03; /* reads CD-R and CD-RW */
		p[6] = 0x29; /* lock, eject, tray */
		scsi_put_be16(p + 8, 1412); /* 8x, kB/s */
		n += 20;
	}
	// No page was added, so the requested one does not exist on this kind of unit.
	if (n == hdr)
		return check(u, cmd, ILLEGAL_REQUEST, 0x24, 0);
	// The length field does not count itself. A disk's caching page gives n = 24 and length 23 in
	// the 6-byte form, n = 28 and length 26 in the 10-byte form.
	if (ten)
		scsi_put_be16(b, u16(n - 2));
	else
		b[0] = u8(n - 1);
	return reply(cmd, b, n, alloc);
}

/* One data track from block 0 and the lead-out; the session format tells the last session's start. */
int read_toc(scsi_unit *u, scsi_cmnd *cmd)
{
	if (u->cfg.kind != SCSI_UNIT_CD)
		return check(u, cmd, ILLEGAL_REQUEST, 0x20, 0);
	const u8 *cdb = cmd->cmnd;
	unsigned alloc = scsi_get_be16(cdb + 7);
	bool msf = cdb[1] & 2;
	u8 b[20] = {};
	b[2] = 1;
	b[3] = 1;
	// The session format can be asked for in the top bits of byte 9 or in the format field of byte
	// 2. The answer names track 1 of session 1, and its start address stays 0.
	if ((cdb[9] & 0xc0) == 0x40 || (cdb[2] & 0xf) == 1) {
		scsi_put_be16(b, 10);
		b[5] = 0x14;
		b[6] = 1;
		return reply(cmd, b, 12, alloc);
	}
	// Track 0xaa is the lead-out; it starts at the first block past the data, which is the block
	// count.
	struct {
		u8 track;
		u64 lba;
	} const tracks[2] = {{1, 0}, {0xaa, u->blocks}};
	unsigned n = 4;
	for (const auto &t : tracks) {
		// Byte 6 is the first track wanted. 0 or 1 gives both entries (n = 20, length 18), 2 to
		// 0xaa just the lead-out (n = 12, length 10), and a higher number the bare header.
		if (cdb[6] > t.track && !(t.track == 0xaa && cdb[6] == 0xaa))
			continue;
		u8 *d = b + n;
		d[1] = 0x14; /* data track */
		d[2] = t.track;
		if (msf) {
			// Disc time starts 150 frames, two seconds, before block 0, at 75 frames a second.
			// Block 10000 is frame 10150, which gives minute 2, second 15, frame 25. These fields
			// are binary, unlike the BCD header in read_cd.
			u64 f = t.lba + 150;
			d[5] = u8(f / (60 * 75));
			d[6] = u8(f / 75 % 60);
			d[7] = u8(f % 75);
		} else {
			scsi_put_be32(d + 4, u32(t.lba));
		}
		n += 8;
	}
	scsi_put_be16(b, u16(n - 2));
	return reply(cmd, b, n, alloc);
}

/* READ CD of one block with headers, user data and EDC/ECC (2340 bytes): mode 1, or 2 on an XA unit. */
int read_cd(scsi_unit *u, scsi_cmnd *cmd)
{
	const u8 *cdb = cmd->cmnd;
	if (u->cfg.kind != SCSI_UNIT_CD || cdb[9] != 0x78 || (cdb[6] << 16 | cdb[7] << 8 | cdb[8]) != 1)
		return check(u, cmd, ILLEGAL_REQUEST, 0x24, 0);
	u32 lba = scsi_get_be32(cdb + 2);
	if (lba >= u->blocks)
		return check(u, cmd, ILLEGAL_REQUEST, 0x21, 0);
	// One buffer shared by all units: it is filled and copied out by reply within the same call,
	// and calls must not overlap. The EDC/ECC bytes after the user data stay zero.
	static u8 raw[2340];
	memset(raw, 0, sizeof(raw));
	u32 f = lba + 150;
	// Sector headers hold their address in BCD: 25 becomes 0x25.
	auto bcd = [](unsigned v) { return u8(v / 10 << 4 | v % 10); };
	raw[0] = bcd(f / (60 * 75));
	raw[1] = bcd(f / 75 % 60);
	raw[2] = bcd(f % 75);
	raw[3] = u->cfg.xa ? 2 : 1;
	unsigned data = u->cfg.xa ? 12 : 4; /* mode 2 form 1 has an 8-byte subheader */
	host::pread(u->fd, raw + data, 2048, u64(lba) * 2048);
	// This command has no allocation length, so the command's buffer alone limits the reply.
	return reply(cmd, raw, sizeof(raw), ~0u);
}

int rw(scsi_host_model *m, scsi_unit *u, scsi_cmnd *cmd, bool write)
{
	const u8 *cdb = cmd->cmnd;
	u64 lba;
	unsigned count;
	switch (cdb[0]) {
	case READ_6:
	case WRITE_6:
		lba = (cdb[1] & 0x1f) << 16 | cdb[2] << 8 | cdb[3];
		// In the 6-byte commands a count of 0 means 256 blocks. In the longer forms 0 means no
		// blocks and moves nothing.
		count = cdb[4] ? cdb[4] : 256;
		break;
	case READ_16:
	case WRITE_16:
		lba = u64(scsi_get_be32(cdb + 2)) << 32 | scsi_get_be32(cdb + 6);
		count = scsi_get_be32(cdb + 10);
		break;
	default:
		lba = scsi_get_be32(cdb + 2);
		count = scsi_get_be16(cdb + 7);
	}
	unsigned bs = block_size(u);
	// A transfer may end exactly at the last block; one that runs past it is refused whole with
	// 21/00, before any data moves.
	if (lba + count > u->blocks)
		return check(u, cmd, ILLEGAL_REQUEST, 0x21, 0);
	unsigned len = min(count * bs, scsi_bufflen(cmd));
	// A one-shot short transfer that still ends with good status: 8 blocks of 512 with resid_next
	// 512 move 3584 of 4096 bytes. If resid_next is at least the length, nothing moves. A command
	// refused above leaves it for the next one.
	if (m->resid_next) {
		len = len > unsigned(m->resid_next) ? len - m->resid_next : 0;
		m->resid_next = 0;
	}
	unsigned done = 0;
	scatterlist *sg;
	int i;
	scsi_for_each_sg(cmd, sg, scsi_sg_count(cmd), i) {
		if (done >= len)
			break;
		unsigned n = min(sg->length, len - done);
		char *p = static_cast<char *>(page_address(sg_page(sg))) + sg->offset;
		u64 off = lba * bs + done;
		long r = write ? host::pwrite(u->fd, p, n, off) : host::pread(u->fd, p, n, off);
		// A short host transfer counts as a medium error too. The residual then covers the whole
		// buffer, although earlier segments may already have been moved.
		if (r != long(n))
			return check(u, cmd, MEDIUM_ERROR, write ? 0x0c : 0x11, 0);
		done += n;
	}
	scsi_set_resid(cmd, int(scsi_bufflen(cmd) - done));
	return SAM_STAT_GOOD;
}

/* REPORT LUNS of a target: its configured LUNs in order of configuration. */
int report_luns(scsi_host_model *m, unsigned id, scsi_cmnd *cmd)
{
	u8 b[8 + 8 * SCSI_UNITS] = {};
	unsigned n = 0;
	for (int i = 0; i < m->nr_units; i++)
		if (m->units[i].cfg.id == id) {
			unsigned lun = m->units[i].cfg.lun;
			u8 *e = b + 8 + 8 * n++;
			// The LUN is stored as 16-bit halves, low half first, each big-endian: 0x00010002
			// becomes 00 02 00 01.
			e[0] = u8(lun >> 8);
			e[1] = u8(lun);
			e[2] = u8(lun >> 24);
			e[3] = u8(lun >> 16);
		}
	scsi_put_be32(b, 8 * n);
	unsigned sent = 8 + 8 * n;
	// Cuts bytes off the end while the header keeps the full list length, so the initiator sees a
	// list shorter than announced. The min stops the unsigned subtraction at 0 when the cut
	// exceeds the reply.
	sent -= min(sent, m->report_luns_cut);
	return reply(cmd, b, sent, scsi_get_be32(cmd->cmnd + 6));
}

bool target_has_units(scsi_host_model *m, unsigned id)
{
	for (int i = 0; i < m->nr_units; i++)
		if (m->units[i].cfg.id == id)
			return true;
	return false;
}

/* A LUN the target does not have: INQUIRY says so, the rest is refused. */
int absent_lun(scsi_host_model *m, scsi_cmnd *cmd)
{
	const u8 *cdb = cmd->cmnd;
	if (cdb[0] == REPORT_LUNS && m->report_luns)
		return report_luns(m, cmd->device->id, cmd);
	if (cdb[0] == INQUIRY && !(cdb[1] & 1)) {
		// 0x7f is qualifier 3 with type 0x1f: the target has no such unit. The additional length
		// is 36 - 5 = 31.
		u8 b[36] = {0x7f, 0, 5, 2, 31};
		/* Named as the target's units are: blank names would take a quirk entry. */
		pad(b + 8, "QARNO", 8);
		pad(b + 16, "NO UNIT", 16);
		pad(b + 32, "0001", 4);
		return reply(cmd, b, 36, scsi_get_be16(cdb + 3));
	}
	// 25/00 is logical unit not supported. The sense is written straight into the command, since
	// there is no scsi_unit to pass to check.
	u8 s[18] = {0x70, 0, ILLEGAL_REQUEST, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x25, 0};
	memcpy(cmd->sense_buffer, s, sizeof(s));
	scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
	return SAM_STAT_CHECK_CONDITION;
}

/* The unit's answer: the status byte (sense, data and residual set). */
int execute(scsi_host_model *m, scsi_unit *u, scsi_cmnd *cmd)
{
	const u8 *cdb = cmd->cmnd;
	u8 op = cdb[0];
	memset(u->last_sense, 0, sizeof(u->last_sense));
	u->last_sense[0] = 0x70;
	u->last_sense[7] = 0x0a;
	// The test's hook sees the command before the unit attention and medium checks. A status of 0
	// or more is final, and an attention then stays pending; a negative value lets the model
	// answer.
	if (u->answer) {
		int status = u->answer(u, cmd);
		if (status >= 0)
			return status;
	}
	// An attention is reported once and cleared; INQUIRY and REQUEST SENSE pass without consuming
	// it. It goes ahead of the medium check, so an empty drive reports the attention first and
	// 3a/00 on the next command that needs a medium.
	if (op != INQUIRY && op != REQUEST_SENSE && u->ua_pending) {
		u->ua_pending = false;
		return check(u, cmd, UNIT_ATTENTION, u->ua_asc, u->ua_ascq);
	}
	bool medium = u->fd >= 0;
	bool needs_medium = op == READ_6 || op == READ_10 || op == READ_16 || op == WRITE_6 || op == WRITE_10 ||
			    op == WRITE_16 || op == READ_CAPACITY || op == SERVICE_ACTION_IN_16 || op == TEST_UNIT_READY ||
			    op == READ_TOC || op == 0xbe;
	if (needs_medium && !medium)
		return check(u, cmd, NOT_READY, 0x3a, 0);
	// Cases that break out, such as REPORT LUNS when it is switched off, end at the bottom as
	// 20/00, invalid command operation code.
	switch (op) {
	case TEST_UNIT_READY:
	case SYNCHRONIZE_CACHE:
	case SYNCHRONIZE_CACHE_16:
	case START_STOP:
	case ALLOW_MEDIUM_REMOVAL:
		return SAM_STAT_GOOD;
	case REQUEST_SENSE: {
		u8 s[18];
		memcpy(s, u->last_sense, sizeof(s));
		return reply(cmd, s, sizeof(s), cdb[4]);
	}
	case INQUIRY:
		return inquiry(u, cmd);
	case REPORT_LUNS:
		if (!m->report_luns)
			break;
		return report_luns(m, u->cfg.id, cmd);
	case READ_CAPACITY: {
		u8 b[8];
		// The answer is the address of the last block, not the count: 1000 blocks give 999. From
		// 2^32 blocks on it is 0xffffffff, which tells the initiator to use READ CAPACITY(16).
		scsi_put_be32(b, u->blocks > 0xffffffffull ? 0xffffffff : u32(u->blocks - 1));
		scsi_put_be32(b + 4, block_size(u));
		return reply(cmd, b, 8, 8);
	}
	case SERVICE_ACTION_IN_16:
		if ((cdb[1] & 0x1f) != SAI_READ_CAPACITY_16)
			break;
		{
			u8 b[32] = {};
			scsi_put_be32(b, u32((u->blocks - 1) >> 32));
			scsi_put_be32(b + 4, u32(u->blocks - 1));
			scsi_put_be32(b + 8, block_size(u));
			return reply(cmd, b, 32, scsi_get_be32(cdb + 10));
		}
	case MODE_SENSE:
	case MODE_SENSE_10:
		return mode_sense(u, cmd);
	case READ_6:
	case READ_10:
	case READ_16:
		return rw(m, u, cmd, false);
	case WRITE_6:
	case WRITE_10:
	case WRITE_16:
		return rw(m, u, cmd, true);
	case READ_TOC:
		return read_toc(u, cmd);
	case 0xbe:
		return read_cd(u, cmd);
	case GET_CONFIGURATION: {
		if (u->cfg.kind != SCSI_UNIT_CD)
			break;
		// Just the 8-byte feature header: 4 bytes follow the length field, and the current profile
		// is CD-ROM (8) with a medium, 0 without.
		u8 b[8] = {0, 0, 0, 4, 0, 0, 0, medium ? u8(0x08) : u8(0)};
		return reply(cmd, b, 8, scsi_get_be16(cdb + 7));
	}
	}
	return check(u, cmd, ILLEGAL_REQUEST, 0x20, 0);
}

void complete_cmd(scsi_host_model *m, scsi_cmnd *cmd)
{
	// The unit is looked up when the command completes, not when it was queued, so a held command
	// meets the faults and medium in place at its release.
	scsi_unit *u = scsi_host_unit(m, cmd->device->id, cmd->device->lun);
	scsi_fault *f = u ? &u->fault : nullptr;
	if (!u && target_has_units(m, cmd->device->id)) {
		cmd->result = absent_lun(m, cmd);
	} else if (!u) {
		cmd->result = DID_BAD_TARGET << 16;
	} else if (f->count > 0 && (!f->opcode || f->opcode == cmd->cmnd[0]) && scsi_bufflen(cmd) >= f->min_len) {
		// Reached when a fault is armed, the buffer holds at least min_len bytes and the opcode
		// matches. Opcode 0 matches every command, so TEST UNIT READY, itself 0x00, cannot be
		// singled out. A host byte takes precedence over a status, and a status over sense data.
		f->count--;
		if (f->host_byte) {
			cmd->result = f->host_byte << 16;
		} else if (f->status) {
			cmd->result = f->status;
		} else {
			/* A recovered error still moves the data. */
			bool recovered = f->sense_len > 2 && (f->sense[0] & 0x7f) < 0x72 && (f->sense[2] & 0xf) == RECOVERED_ERROR;
			// The status of execute is dropped, but its residual is kept. The sense must be copied
			// afterwards, because execute resets last_sense.
			if (recovered)
				execute(m, u, cmd);
			memcpy(cmd->sense_buffer, f->sense, f->sense_len);
			memcpy(u->last_sense, f->sense, min(f->sense_len, unsigned(sizeof(u->last_sense))));
			cmd->result = SAM_STAT_CHECK_CONDITION;
			if (!recovered)
				scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
		}
		if (f->host_byte || f->status)
			scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
	} else {
		cmd->result = execute(m, u, cmd);
	}
	// Hands the command back to its owner; it must not be touched after this call.
	cmd->scsi_done(cmd);
}

int sim_queuecommand(Scsi_Host *shost, scsi_cmnd *cmd)
{
	scsi_host_model *m = model_of(shost);
	// A busy return comes before the log, so a refused attempt is neither recorded nor counted in
	// seen; the command shows up when it is accepted.
	if (m->busy_count > 0) {
		m->busy_count--;
		return m->busy_code;
	}
	if (m->seen < SCSI_LOG) {
		scsi_seen *s = &m->log[m->seen];
		s->id = cmd->device->id;
		s->lun = cmd->device->lun;
		memcpy(s->cdb, cmd->cmnd, min(unsigned(cmd->cmd_len), 16u));
		s->cmd_len = cmd->cmd_len;
		s->len = scsi_bufflen(cmd);
		s->room = 0;
		// For READ CD, notes the size of the slab object behind the first segment, so a test can
		// compare it with the transfer length. The buffer has to come from kmalloc for ksize to
		// work.
		if (cmd->cmnd[0] == 0xbe && scsi_sg_count(cmd)) {
			scatterlist *sg = scsi_sglist(cmd);
			s->room = unsigned(ksize(static_cast<char *>(page_address(sg_page(sg))) + sg->offset));
		}
	}
	// Keeps counting after the log is full, so seen can exceed the number of entries stored.
	m->seen++;
	// A held command stays without completion until a reset, an abort or scsi_host_release. Once
	// the table is full, further commands complete at once even with hold set.
	if (m->hold && m->nr_held < SCSI_HELD) {
		m->held[m->nr_held++] = cmd;
		return 0;
	}
	complete_cmd(m, cmd);
	return 0;
}

bool drop_held(scsi_host_model *m, scsi_cmnd *cmd)
{
	for (int i = 0; i < m->nr_held; i++)
		if (m->held[i] == cmd) {
			// The last entry fills the gap, so the table does not keep arrival order.
			m->held[i] = m->held[--m->nr_held];
			return true;
		}
	return false;
}

/* Recovery steps in their order; the model refuses those below its level. */
enum rung { ABORT = 1, DEVICE_RESET, TARGET_RESET, BUS_RESET, HOST_RESET };

// With refuse_resets 2, abort and device reset fail and a target reset works. reset_needed raises
// the limit to at least TARGET_RESET, so then a bus or host reset is the least that can succeed.
bool refused(scsi_host_model *m, rung r) { return r <= max(m->refuse_resets, m->reset_needed ? int(TARGET_RESET) : 0); }

/* Ends the held commands of one device (or target, or all) with DID_RESET; the unit answers again. */
void end_held(scsi_host_model *m, scsi_cmnd *of, rung r)
{
	for (int i = 0; i < m->nr_held;) {
		scsi_cmnd *cmd = m->held[i];
		bool match = r >= BUS_RESET || (cmd->device->id == of->device->id &&
						(r == TARGET_RESET || cmd->device == of->device));
		if (!match) {
			i++;
			continue;
		}
		// The slot is freed before scsi_done runs, and i stays put because the last entry has just
		// moved into it.
		m->held[i] = m->held[--m->nr_held];
		cmd->result = DID_RESET << 16;
		scsi_set_resid(cmd, int(scsi_bufflen(cmd)));
		cmd->scsi_done(cmd);
	}
	// Hold ends for the whole host: held commands of other devices remain in the table, but new
	// ones complete at once.
	m->hold = m->reset_needed = false;
}

int sim_abort(scsi_cmnd *cmd)
{
	scsi_host_model *m = model_of(cmd->device->host);
	// Counted before the refusal, as in the reset handlers, so the counters show attempts and not
	// successes.
	m->aborts++;
	if (refused(m, ABORT))
		return FAILED;
	// The command is dropped without scsi_done: SUCCESS gives it back to the error handler, and
	// completing it as well would finish it twice.
	drop_held(m, cmd);
	m->hold = false;
	return SUCCESS;
}

int sim_device_reset(scsi_cmnd *cmd)
{
	scsi_host_model *m = model_of(cmd->device->host);
	m->device_resets++;
	if (refused(m, DEVICE_RESET))
		return FAILED;
	end_held(m, cmd, DEVICE_RESET);
	return SUCCESS;
}

int sim_target_reset(scsi_cmnd *cmd)
{
	scsi_host_model *m = model_of(cmd->device->host);
	m->target_resets++;
	if (refused(m, TARGET_RESET))
		return FAILED;
	end_held(m, cmd, TARGET_RESET);
	return SUCCESS;
}

/* A bus or host reset: every held command ends, every unit has UNIT ATTENTION 29/00. */
int bus_or_host_reset(scsi_cmnd *cmd, rung r)
{
	scsi_host_model *m = model_of(cmd->device->host);
	if (refused(m, r))
		return FAILED;
	end_held(m, cmd, r);
	for (int i = 0; i < m->nr_units; i++) {
		// A unit has room for one attention, so this replaces one still pending, such as 28/00
		// from a medium change.
		m->units[i].ua_pending = true;
		m->units[i].ua_asc = 0x29;
		m->units[i].ua_ascq = 0x00;
	}
	return SUCCESS;
}

int sim_bus_reset(scsi_cmnd *cmd)
{
	model_of(cmd->device->host)->bus_resets++;
	return bus_or_host_reset(cmd, BUS_RESET);
}

int sim_host_reset(scsi_cmnd *cmd)
{
	model_of(cmd->device->host)->host_resets++;
	return bus_or_host_reset(cmd, HOST_RESET);
}

/* Before a unit is visible: whether upper drivers may take it. */
int sim_slave_alloc(scsi_device *sdev)
{
	sdev->no_uld_attach = model_of(sdev->host)->no_upper_drivers;
	return 0;
}

scsi_host_template sim_template = {
	.name = "scsi_sim",
	.queuecommand = sim_queuecommand,
	.eh_abort_handler = sim_abort,
	.eh_device_reset_handler = sim_device_reset,
	.eh_target_reset_handler = sim_target_reset,
	.eh_bus_reset_handler = sim_bus_reset,
	.eh_host_reset_handler = sim_host_reset,
	.slave_alloc = sim_slave_alloc,
	.proc_name = "scsi_sim",
	.this_id = -1,
	.sg_tablesize = 128,
	.skip_settle_delay = 1,
};

int open_medium(scsi_unit *u, const char *path)
{
	// No path means an empty drive, which execute recognises by the negative descriptor.
	if (!path) {
		u->fd = -1;
		u->blocks = 0;
		return 0;
	}
	long fd = host::open(path, O_RDWR);
	if (fd < 0)
		return -ENOENT;
	u->fd = int(fd);
	// Needs cfg to be filled in already, for the block size. A trailing partial block is not
	// counted: 5000 bytes at 2048 make 2 blocks.
	u->blocks = u64(host::lseek(u->fd, 0, SEEK_END)) / block_size(u);
	return 0;
}

} // namespace

scsi_unit *scsi_host_unit(scsi_host_model *m, unsigned id, unsigned lun)
{
	for (int i = 0; i < m->nr_units; i++)
		if (m->units[i].cfg.id == id && m->units[i].cfg.lun == lun)
			return &m->units[i];
	return nullptr;
}

scsi_host_model *scsi_host_add(const scsi_host_config &cfg)
{
	auto *m = static_cast<scsi_host_model *>(kmalloc(sizeof(scsi_host_model), GFP_KERNEL | __GFP_ZERO));
	if (!m)
		return nullptr;
	m->nr_units = cfg.nr_units;
	for (int i = 0; i < cfg.nr_units; i++) {
		m->units[i].cfg = cfg.units[i];
		if (open_medium(&m->units[i], cfg.units[i].path)) {
			// Closes just the units opened so far. The later ones still have descriptor 0 from the
			// zeroed allocation, which would pass for an open file.
			for (int j = 0; j < i; j++)
				if (m->units[j].fd >= 0)
					host::close(m->units[j].fd);
			kfree(m);
			return nullptr;
		}
	}
	// The template is shared by all simulated hosts, so the limits are written right before
	// scsi_host_alloc reads them, and the next scsi_host_add overwrites them.
	sim_template.can_queue = cfg.can_queue ? cfg.can_queue : 1;
	sim_template.cmd_per_lun = cfg.cmd_per_lun ? cfg.cmd_per_lun : 1;
	sim_template.max_sectors = cfg.max_sectors;
	Scsi_Host *shost = scsi_host_alloc(&sim_template, sizeof(scsi_host_model *));
	if (!shost)
		goto fail;
	*static_cast<scsi_host_model **>(shost_priv(shost)) = m;
	m->shost = shost;
	shost->max_cmd_len = cfg.max_cmd_len ? cfg.max_cmd_len : 16;
	shost->max_id = 16;
	if (cfg.max_lun)
		shost->max_lun = cfg.max_lun;
	// Set before any device is added, because sim_slave_alloc reads no_upper_drivers while units
	// are being probed.
	m->report_luns = cfg.report_luns;
	m->no_upper_drivers = cfg.no_upper_drivers;
	if (scsi_add_host(shost, nullptr)) {
		scsi_host_put(shost);
		goto fail;
	}
	if (cfg.scan) {
		scsi_scan_host(shost);
		// Scanning and driver probing may run asynchronously; the lookups below need them
		// finished.
		async_synchronize_full();
		for (int i = 0; i < m->nr_units; i++) {
			scsi_unit *u = &m->units[i];
			u->sdev = scsi_device_lookup(shost, 0, u->cfg.id, u->cfg.lun);
			/* The host's own reference keeps the unit; the lookup's is not needed. */
			if (u->sdev)
				scsi_device_put(u->sdev);
		}
		return m;
	}
	for (int i = 0; i < m->nr_units; i++) {
		scsi_unit *u = &m->units[i];
		scsi_device *sdev = __scsi_add_device(shost, 0, u->cfg.id, u->cfg.lun, u);
		// A unit that could not be added leaves a null sdev, and the model is still returned, so
		// callers must check sdev.
		u->sdev = IS_ERR(sdev) ? nullptr : sdev;
		if (u->sdev)
			scsi_device_put(u->sdev);
	}
	return m;
fail:
	for (int i = 0; i < m->nr_units; i++)
		if (m->units[i].fd >= 0)
			host::close(m->units[i].fd);
	kfree(m);
	return nullptr;
}

void scsi_host_remove(scsi_host_model *m)
{
	// Held commands are finished first, so that the removal does not meet commands nobody will
	// complete. The files and the model go last, since removing the host may still send commands
	// to its units.
	scsi_host_release(m);
	scsi_remove_host(m->shost);
	scsi_host_put(m->shost);
	for (int i = 0; i < m->nr_units; i++)
		if (m->units[i].fd >= 0)
			host::close(m->units[i].fd);
	kfree(m);
}

void scsi_unit_fail(scsi_unit *u, int count, u8 opcode, u8 key, u8 asc, u8 ascq)
{
	u8 s[18] = {0x70, 0, key, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, asc, ascq};
	scsi_unit_fail_raw(u, count, opcode, s, sizeof(s));
}

void scsi_unit_fail_raw(scsi_unit *u, int count, u8 opcode, const u8 *sense, unsigned len)
{
	scsi_fault &f = u->fault;
	// Arming a fault replaces the previous one completely, min_len included, so a caller that
	// wants min_len sets it after this call.
	memset(&f, 0, sizeof(f));
	f.count = count;
	f.opcode = opcode;
	f.sense_len = min(len, unsigned(sizeof(f.sense)));
	memcpy(f.sense, sense, f.sense_len);
}

void scsi_unit_fail_host(scsi_unit *u, int count, u8 opcode, u8 host_byte)
{
	memset(&u->fault, 0, sizeof(u->fault));
	u->fault.count = count;
	u->fault.opcode = opcode;
	u->fault.host_byte = host_byte;
}

void scsi_unit_fail_status(scsi_unit *u, int count, u8 opcode, u8 status)
{
	memset(&u->fault, 0, sizeof(u->fault));
	u->fault.count = count;
	u->fault.opcode = opcode;
	u->fault.status = status;
}

int scsi_unit_change_medium(scsi_unit *u, const char *path)
{
	// A null path leaves the open file in place and just raises the attention.
	if (path) {
		if (u->fd >= 0)
			host::close(u->fd);
		int err = open_medium(u, path);
		if (err)
			return err;
	}
	u->ua_pending = true;
	u->ua_asc = 0x28;
	u->ua_ascq = 0x00;
	return 0;
}

int scsi_unit_reply(scsi_cmnd *cmd, const void *data, unsigned n, unsigned alloc) { return reply(cmd, data, n, alloc); }

unsigned scsi_unit_data_out(scsi_cmnd *cmd, void *buf, unsigned len) { return sg_copy(cmd, buf, len, false); }

int scsi_unit_check(scsi_unit *u, scsi_cmnd *cmd, u8 key, u8 asc, u8 ascq) { return check(u, cmd, key, asc, ascq); }

void scsi_host_release(scsi_host_model *m)
{
	// Cleared first, so that a command queued from within a completion is not held again, which
	// could keep the loop from ending.
	m->hold = m->reset_needed = false;
	while (m->nr_held) {
		scsi_cmnd *cmd = m->held[0];
		// Removed before completing, as scsi_done may queue another command. Moving the last entry
		// to the front means that A, B, C finish as A, C, B.
		m->held[0] = m->held[--m->nr_held];
		complete_cmd(m, cmd);
	}
}

} // namespace sim
