/*
 * The printed forms of CDBs, result words and sense data, byte for byte:
 * the three opcode forms, variable-length CDBs, deferred and descriptor
 * markers, vendor codes, the fixed-format extras and the raw dump.
 */
#include <qarno/ktest.h>
#include <qarno/blkdev.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_cmnd.h>
#include <qarno/scsi/scsi_dbg.h>
#include <qarno/scsi/scsi_eh.h>
#include "tests/ktest/log_text.h"
#include "tests/drivers/scsi/sim_scsi.h"

namespace {

// The length is dropped because callers compare the logged text as a string.
const char *since(u64 mark)
{
	size_t n;
	return ring_text_since(mark, &n);
}

} // namespace

KTEST(scsi_constants, cdb_lines)
{
	// The number of bytes printed follows from the opcode: 10 for 0x28, 12 for 0xa3, 6 for 0x12.
	// Opcode 0x7f gives its own length in byte 7, here 1 + 8 = 9, which ends before the second
	// byte of the service action in bytes 8 and 9, hence the "short" form.
	struct {
		u8 cdb[16];
		const char *text;
	} cases[] = {
		{{0x28, 0, 0, 0, 0x10, 0, 0, 0, 8, 0}, "cdb[0]=0x28 28 00 00 00 10 00 00 00 08 00\n"},
		{{0xa3, 0x0c, 1, 0x28, 0, 0, 0, 0, 2, 0, 0, 0},
		 "cdb[0]=0xa3, sa=0xc a3 0c 01 28 00 00 00 00 02 00 00 00\n"},
		{{0xc1, 0x22}, "cdb[0]=0xc1 (vendor) c1 22 00 00 00 00 00 00 00 00\n"},
		{{0x12, 0, 0, 0, 36, 0}, "cdb[0]=0x12 12 00 00 00 24 00\n"},
		{{0x7f, 0, 0, 0, 0, 0, 0, 1, 0, 9}, "short opcode=0x7f command, len=9 ext_len=0 7f 00 00 00 00 00 00 01 00\n"},
	};
	for (auto &c : cases) {
		u64 mark = ring_mark();
		// This call gets a bare CDB without a length, so nothing but the CDB itself can tell it
		// how far to read.
		__scsi_print_command(c.cdb);
		KT_EXPECT_STREQ(since(mark), c.text);
	}
}

KTEST(scsi_constants, command_and_result_lines_of_a_command)
{
	simscsi::rig r;
	scsi_device *sdev = r.sdev(0);
	// Byte 7 is 0x18, so the CDB claims 24 + 8 = 32 bytes, and bytes 8 and 9 hold service action
	// 9.
	u8 cdb[32] = {0x7f, 0, 0, 0, 0, 0, 0, 0x18, 0x00, 0x09};
	scsi_cmnd cmd = {};
	request req = {};
	cmd.device = sdev;
	cmd.cmnd = cdb;
	cmd.request = &req;
	cmd.cmd_len = 32;
	char want[512], prefix[32];
	snprintf(prefix, sizeof(prefix), "scsi %u:0:0:0: ", sdev->host->host_no);

	u64 mark = ring_mark();
	scsi_print_command(&cmd);
	snprintf(want, sizeof(want), "%sCDB: cdb[0]=0x7f, sa=0x9: 7f 00 00 00 00 00 00 18 00 09"
		 " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n", prefix);
	KT_EXPECT_STREQ(since(mark), want);

	// Now the command says 16 bytes while its CDB still claims 32. Both lengths are printed, and
	// the dump stops at the 16 the command really has.
	cmd.cmd_len = 16;
	mark = ring_mark();
	scsi_print_command(&cmd);
	snprintf(want, sizeof(want), "%sCDB: cdb[0]=0x7f, sa=0x9, in_cdb_len=32, ext_len=16:"
		 " 7f 00 00 00 00 00 00 18 00 09 00 00 00 00 00 00\n", prefix);
	KT_EXPECT_STREQ(since(mark), want);

	cmd.result = scsi_result(DRIVER_SENSE, DID_RESET, 0, SAM_STAT_CHECK_CONDITION);
	mark = ring_mark();
	scsi_print_result(&cmd);
	// No command is passed here, so the second result line comes without the device prefix.
	scsi_show_result(scsi_result(DRIVER_TIMEOUT, DID_TIME_OUT, 0, 0));
	snprintf(want, sizeof(want), "%s Result: hostbyte=0x08 driverbyte=0x08\nResult: hostbyte=0x03 driverbyte=0x06\n",
		 prefix);
	KT_EXPECT_STREQ(since(mark), want);

	/* The command's sense, with the command prefix in place of a name. */
	u8 sense[96] = {0x70, 0, 0x04, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x44, 0x00};
	// Fixed-format sense: the key is in byte 2, the additional codes in bytes 12 and 13.
	cmd.sense_buffer = sense;
	mark = ring_mark();
	scsi_print_sense("ignored", &cmd);
	snprintf(want, sizeof(want), "%s Sense Key : 0x4 [current] \n%s ASC=0x44 ASCQ=0x0\n", prefix, prefix);
	KT_EXPECT_STREQ(since(mark), want);
}

KTEST(scsi_constants, sense_header_lines)
{
	// An odd response code (0x71, 0x73) means deferred, and 0x72 and 0x73 mean descriptor format.
	// The vendor mark goes to the code that is in the vendor range: ASC 0x80 is marked itself,
	// while 0x17 with ASCQ 0x81 has the mark before the ASCQ.
	struct {
		scsi_sense_hdr h;
		const char *text;
	} cases[] = {
		{{0x71, 0x3, 0x11, 0x04}, "sdx: Sense Key : 0x3 [deferred] \nsdx: ASC=0x11 ASCQ=0x4\n"},
		{{0x72, 0x5, 0x24, 0x00}, "sdx: Sense Key : 0x5 [current] [descriptor]\nsdx: ASC=0x24 ASCQ=0x0\n"},
		{{0x73, 0x6, 0x29, 0x00}, "sdx: Sense Key : 0x6 [deferred] [descriptor]\nsdx: ASC=0x29 ASCQ=0x0\n"},
		{{0x70, 0x1, 0x80, 0x01}, "sdx: Sense Key : 0x1 [current] \nsdx: <<vendor>> ASC=0x80 ASCQ=0x1\n"},
		{{0x70, 0x1, 0x17, 0x81}, "sdx: Sense Key : 0x1 [current] \nsdx: ASC=0x17 <<vendor>> ASCQ=0x81\n"},
	};
	for (auto &c : cases) {
		u64 mark = ring_mark();
		scsi_print_sense_hdr("sdx", &c.h);
		KT_EXPECT_STREQ(since(mark), c.text);
	}
}

KTEST(scsi_constants, sense_buffer_extras_and_raw_dump)
{
	// In fixed format, byte 2 carries flags above the key: 0x80 filemark, 0x40 end of medium, 0x20
	// incorrect length, so 0xa0 | 0x5 prints FMK, ILI and key 5. The information field is printed
	// when the top bit of byte 0 is set: 0xf0 is 0x70 with that bit, and bytes 3 to 6 read
	// big-endian as 0x12345. A response code outside 0x70 to 0x7f, such as 0x60, is dumped raw, 16
	// bytes to a line.
	struct {
		u8 sense[24];
		int len;
		const char *text;
	} cases[] = {
		/* EOM without the valid bit: EOM alone. */
		{{0x70, 0, 0x40 | 0x3, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0}, 18,
		 "sdx: Sense Key : 0x3 [current] \nEOM\nsdx: ASC=0x11 ASCQ=0x0\n"},
		/* None of the bits and no valid bit: no extras line. */
		{{0x70, 0, 0x3, 0, 0, 0, 0, 0x0a, 0, 0, 0, 0, 0x11, 0}, 18,
		 "sdx: Sense Key : 0x3 [current] \nsdx: ASC=0x11 ASCQ=0x0\n"},
		{{0xf0, 0, 0xa0 | 0x5, 0x00, 0x01, 0x23, 0x45, 0x0a, 0, 0, 0, 0, 0x24, 0}, 18,
		 "sdx: Sense Key : 0x5 [current] \nInfo fld=0x12345, FMK, ILI\nsdx: ASC=0x24 ASCQ=0x0\n"},
		{{0x72, 0x4, 0x44, 0x00, 0, 0, 0, 0x06, 0x00, 0x0a, 0x80, 0, 1, 2}, 14,
		 "sdx: Sense Key : 0x4 [current] [descriptor]\n"
		 "Descriptor sense data with sense descriptors (in hex):\n"
		 "        72 04 44 00 00 00 00 06 00 0a 80 00 01 02 \n"
		 "sdx: ASC=0x44 ASCQ=0x0\n"},
		/* No bytes at all: nothing decoded, so nothing of an earlier header is shown. */
		{{0x72, 0x4, 0x44}, 0,
		 "sdx: Unrecognized sense data (in hex):\n"
		 "Sense Key : 0x0 [current] \n"
		 "sdx: ASC=0x0 ASCQ=0x0\n"},
		{{0x60, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, 18,
		 "sdx: Unrecognized sense data (in hex):\n"
		 "        60 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f \n"
		 "        10 11 \n"
		 "Sense Key : 0x0 [current] \n"
		 "sdx: ASC=0x0 ASCQ=0x0\n"},
	};
	for (auto &c : cases) {
		u64 mark = ring_mark();
		// The length decides what is looked at, not the array: with length 0 even the valid 0x72
		// in front goes undecoded.
		__scsi_print_sense("sdx", c.sense, c.len);
		KT_EXPECT_STREQ(since(mark), c.text);
	}
	// There are no texts for keys or codes to look up, which fits the plain hex numbers in the
	// lines above.
	KT_EXPECT_NULL(scsi_sense_key_string(3));
	KT_EXPECT_NULL(scsi_extd_sense_format(0x11, 0));
}
