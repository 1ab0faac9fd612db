/*
 * Printing CDBs, result words and sense data, numerically: this system
 * carries no tables of operation, sense-key or additional-sense names.
 * Each line is built whole and printed at info level; lines tied to a
 * command carry the device's prefix and, for a disk's request, its name.
 */
#include <qarno/blkdev.h>
#include <qarno/device.h>
#include <qarno/export.h>
#include <qarno/genhd.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/stdarg.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_eh.h>

namespace {

/* A line being built; what does not fit is cut. */
struct line {
	char buf[256];
	// Characters held, without the terminating zero; it stays at or below sizeof(buf) - 1, so buf
	// + n is a valid place to append.
	size_t n = 0;
	line() { buf[0] = 0; }
	__printf(2, 3) line &add(const char *fmt, ...)
	{
		va_list args;
		va_start(args, fmt);
		if (n < sizeof(buf) - 1)
			n += vsnprintf(buf + n, sizeof(buf) - n, fmt, args);
		// vsnprintf() returns the length the text would have had, not what was stored. With n at
		// 250, adding 20 characters gives 270, which is pulled back to 255, and later calls then
		// add nothing.
		if (n > sizeof(buf) - 1)
			n = sizeof(buf) - 1;
		va_end(args);
		return *this;
	}
};

void emit(const line &l) { printk(KERN_INFO "%s\n", l.buf); }

/* The command's prefix: the device's, then the disk in brackets when the request has one. */
void emit_cmd(scsi_cmnd *cmd, const line &l)
{
	// A command need not have a request, and a request need not have a disk, so both are tested
	// before the name is read.
	request *req = cmd->request;
	if (req && req->rq_disk)
		dev_printk(KERN_INFO, &cmd->device->sdev_gendev, "[%s] %s\n", req->rq_disk->disk_name, l.buf);
	else
		dev_printk(KERN_INFO, &cmd->device->sdev_gendev, "%s\n", l.buf);
}

constexpr bool has_service_action(u8 op)
{
	return op == SERVICE_ACTION_IN_16 || op == SERVICE_ACTION_OUT_16 || op == MAINTENANCE_IN ||
	       op == MAINTENANCE_OUT || op == SERVICE_ACTION_OUT_12 || op == SERVICE_ACTION_IN_12;
}

void opcode_name(line &l, const unsigned char *cdb, int cdb_len)
{
	u8 op = cdb[0];
	if (op == VARIABLE_LENGTH_CMD) {
		// Byte 7 counts the bytes after the first eight, so 0x18 means 24 + 8 = 32. The service
		// action sits in bytes 8 and 9, hence a total below 10 is reported as short and those
		// bytes are not read.
		int len = cdb[7] + 8;
		if (len < 10) {
			l.add("short opcode=0x%x command, len=%d ext_len=%d", op, len, cdb_len);
			return;
		}
		l.add("cdb[0]=0x%x, sa=0x%x", op, scsi_get_be16(cdb + 8));
		// cdb_len is the length the caller holds. __scsi_print_command() has none and passes 0, so
		// for it this part is printed for every variable-length command that is not short.
		if (len != cdb_len)
			l.add(", in_cdb_len=%d, ext_len=%d", len, cdb_len);
	} else if (has_service_action(op)) {
		// For these operation codes the service action is the low five bits of byte 1; the upper
		// three are masked off.
		l.add("cdb[0]=0x%x, sa=0x%x", op, cdb[1] & 0x1f);
	} else if (op >= 0xc0) {
		l.add("cdb[0]=0x%x (vendor)", op);
	} else {
		l.add("cdb[0]=0x%x", op);
	}
}

void sense_hdr_text(line &l, const scsi_sense_hdr *sshdr)
{
	l.add("Sense Key : 0x%x ", sshdr->sense_key);
	// Odd response codes mark deferred errors: 0x71 and 0x73 print as deferred, 0x70 and 0x72 as
	// current. A header left zeroed prints as current.
	l.add(sshdr->response_code >= 0x70 && (sshdr->response_code & 1) ? "[deferred] " : "[current] ");
	if (sshdr->response_code >= 0x72)
		l.add("[descriptor]");
}

void extd_sense_text(line &l, unsigned char asc, unsigned char ascq)
{
	// Codes from 0x80 up are vendor specific. The additional code is tested first, because a
	// vendor value there makes the qualifier the vendor's as well.
	if (asc >= 0x80)
		l.add("<<vendor>> ASC=0x%x ASCQ=0x%x", asc, ascq);
	else if (ascq >= 0x80)
		l.add("ASC=0x%x <<vendor>> ASCQ=0x%x", asc, ascq);
	else
		l.add("ASC=0x%x ASCQ=0x%x", asc, ascq);
}

/* Bytes as "%02x ", sixteen to a line of eight spaces' indent. */
void hex_lines(const unsigned char *p, int len)
{
	for (int i = 0; i < len; i += 16) {
		line l;
		l.add("        ");
		for (int j = i; j < len && j < i + 16; j++)
			l.add("%02x ", p[j]);
		emit(l);
	}
}

/* The header line; for sense that does not decode, the raw bytes before it. */
void decode_sense_buffer(line &first, const unsigned char *sense, int sense_len, scsi_sense_hdr *sshdr,
			 void (*out)(void *, const line &), void *ctx)
{
	// The out callback decides the prefix, so the same steps serve a named device and a command;
	// ctx must be of the type that callback casts to. The hex dump and the header after it go
	// through emit() and carry no prefix.
	if (!scsi_normalize_sense(sense, sense_len, sshdr)) {
		first.add("Unrecognized sense data (in hex):");
		out(ctx, first);
		hex_lines(sense, sense_len < 32 ? sense_len : 32);
		line l;
		sense_hdr_text(l, sshdr);
		emit(l);
		return;
	}
	sense_hdr_text(first, sshdr);
	out(ctx, first);
}

void decode_sense_extras(const unsigned char *sense, int sense_len, const scsi_sense_hdr *sshdr)
{
	// Response codes below 0x72 use the fixed format, whose flags sit at set offsets. Each byte is
	// read only if sense_len reaches it. A response code left at zero takes this branch too.
	if (sshdr->response_code < 0x72) {
		line l;
		// Empty until something has been added, so the first item gets no leading comma whichever
		// one it is.
		const char *sep = "";
		// The top bit of byte 0 says that the information field is valid. That field fills bytes 3
		// to 6, so at least seven bytes are needed.
		if (sense_len > 6 && (sense[0] & 0x80)) {
			l.add("Info fld=0x%x", scsi_get_be32(sense + 3));
			sep = ", ";
		}
		if (sense_len > 2) {
			if (sense[2] & 0x80) {
				l.add("%sFMK", sep);
				sep = ", ";
			}
			if (sense[2] & 0x40) {
				l.add("%sEOM", sep);
				sep = ", ";
			}
			if (sense[2] & 0x20)
				l.add("%sILI", sep);
		}
		// With no valid information field and no flag set, nothing is printed.
		if (l.n) {
			if (l.n > 79)
				l.buf[l.n = 79] = 0;
			emit(l);
		}
		return;
	}
	if (sshdr->additional_length) {
		line l;
		l.add("Descriptor sense data with sense descriptors (in hex):");
		emit(l);
		// The additional length leaves out the eight header bytes: a value of 12 means 20 bytes in
		// all. The dump stops at whichever is smaller, that sum or the buffer.
		int len = 8 + sshdr->additional_length;
		hex_lines(sense, sense_len < len ? sense_len : len);
	}
}

void out_named(void *ctx, const line &l)
{
	// The prefixed text is built in a second line of the same size, so a long prefix cuts the end
	// of the message instead of overrunning the buffer.
	line p;
	p.add("%s: %s", static_cast<const char *>(ctx), l.buf);
	emit(p);
}

void out_cmd(void *ctx, const line &l)
{
	line p;
	p.add(" %s", l.buf);
	emit_cmd(static_cast<scsi_cmnd *>(ctx), p);
}

} // namespace

// Returns null for every key, as does scsi_extd_sense_format() for every code pair, so callers
// must be ready to print the number instead.
const char *scsi_sense_key_string(unsigned char) { return nullptr; }
EXPORT_SYMBOL(scsi_sense_key_string);

const char *scsi_extd_sense_format(unsigned char, unsigned char) { return nullptr; }
EXPORT_SYMBOL(scsi_extd_sense_format);

void __scsi_print_command(const unsigned char *cdb)
{
	line l;
	opcode_name(l, cdb, 0);
	// The caller gives no length, so it is worked out from the CDB itself; the bytes it covers
	// must be readable.
	int len = scsi_command_size(cdb);
	for (int k = 0; k < len; k++)
		l.add(" %02x", cdb[k]);
	emit(l);
}
EXPORT_SYMBOL(__scsi_print_command);

void scsi_print_command(scsi_cmnd *cmd)
{
	if (!cmd->cmnd)
		return;
	line l;
	l.add("CDB: ");
	opcode_name(l, cmd->cmnd, cmd->cmd_len);
	l.add(":");
	for (int k = 0; k < cmd->cmd_len; k++)
		l.add(" %02x", cmd->cmnd[k]);
	emit_cmd(cmd, l);
}
EXPORT_SYMBOL(scsi_print_command);

// KERN_CONT continues the line that the caller has begun, and no newline is added.
void scsi_print_status(unsigned char status) { printk(KERN_CONT "0x%0x", status); }
EXPORT_SYMBOL(scsi_print_status);

void scsi_show_result(int result)
{
	printk(KERN_INFO "Result: hostbyte=0x%02x driverbyte=0x%02x\n", host_byte(result), driver_byte(result));
}
EXPORT_SYMBOL(scsi_show_result);

void scsi_print_result(scsi_cmnd *cmd)
{
	line l;
	l.add(" Result: hostbyte=0x%02x driverbyte=0x%02x", host_byte(cmd->result), driver_byte(cmd->result));
	emit_cmd(cmd, l);
}
EXPORT_SYMBOL(scsi_print_result);

void scsi_show_sense_hdr(const scsi_sense_hdr *sshdr)
{
	line l;
	sense_hdr_text(l, sshdr);
	emit(l);
}
EXPORT_SYMBOL(scsi_show_sense_hdr);

void scsi_show_extd_sense(unsigned char asc, unsigned char ascq)
{
	line l;
	extd_sense_text(l, asc, ascq);
	emit(l);
}
EXPORT_SYMBOL(scsi_show_extd_sense);

void scsi_print_sense_hdr(const char *name, const scsi_sense_hdr *sshdr)
{
	// Two lines are used because the sense key and the additional code are printed as separate
	// messages, each with its own prefix.
	line a, b;
	sense_hdr_text(a, sshdr);
	out_named(const_cast<char *>(name), a);
	extd_sense_text(b, sshdr->asc, sshdr->ascq);
	out_named(const_cast<char *>(name), b);
}
EXPORT_SYMBOL(scsi_print_sense_hdr);

void scsi_cmd_print_sense_hdr(scsi_cmnd *cmd, const char *desc, const scsi_sense_hdr *sshdr)
{
	line a, b;
	a.add("%s: ", desc);
	sense_hdr_text(a, sshdr);
	emit_cmd(cmd, a);
	b.add("%s: ", desc);
	extd_sense_text(b, sshdr->asc, sshdr->ascq);
	emit_cmd(cmd, b);
}
EXPORT_SYMBOL(scsi_cmd_print_sense_hdr);

void __scsi_print_sense(const char *name, const unsigned char *sense_buffer, int sense_len)
{
	/* No bytes decode to nothing, and the header is then left as it was. */
	scsi_sense_hdr sshdr = {};
	line first, last;
	decode_sense_buffer(first, sense_buffer, sense_len, &sshdr, out_named, const_cast<char *>(name));
	decode_sense_extras(sense_buffer, sense_len, &sshdr);
	extd_sense_text(last, sshdr.asc, sshdr.ascq);
	out_named(const_cast<char *>(name), last);
}
EXPORT_SYMBOL(__scsi_print_sense);

// The name argument is ignored; the prefix comes from the command through out_cmd().
void scsi_print_sense(const char *, scsi_cmnd *cmd)
{
	scsi_sense_hdr sshdr = {};
	line first, last;
	decode_sense_buffer(first, cmd->sense_buffer, SCSI_SENSE_BUFFERSIZE, &sshdr, out_cmd, cmd);
	decode_sense_extras(cmd->sense_buffer, SCSI_SENSE_BUFFERSIZE, &sshdr);
	extd_sense_text(last, sshdr.asc, sshdr.ascq);
	out_cmd(cmd, last);
}
EXPORT_SYMBOL(scsi_print_sense);
