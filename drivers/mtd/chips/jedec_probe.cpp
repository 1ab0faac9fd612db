/*
 * The identifier probe, for NOR chips that do not answer the query: the
 * manufacturer and device identifiers read in autoselect mode, looked up
 * in a table of known chips, from which the query record is made so that
 * the generic probe and the command sets treat the chip as if it had
 * answered.
 */
#include <qarno/bitops.h>
#include <qarno/init.h>
#include <qarno/module.h>
#include <qarno/mtd/gen_probe.h>
#include <qarno/printk.h>
#include <qarno/slab.h>

namespace {

// Finds NOR chips by reading their identifiers and matching them against jedec_table. The init
// function registers the driver, whose probe hands jedec_probe_chip to mtd_do_chip_probe; that
// calls it for offset 0 under different interleaves and widths, then for further positions. While
// cfi->numchips is zero it tries unlock address variants until jedec_match accepts a row, and
// cfi_jedec_setup builds the record. Later calls reuse the identifiers and unlock addresses kept
// in cfi, and is_alias turns away a chip already counted. Identifiers show only between
// jedec_autoselect and jedec_reset, so the order of those calls matters.
constexpr u8 X8 = 1, X16 = 2, X32 = 4;

/* Byte addresses of the unlock cycles as an 8-bit access sees them, by the table's unlock column. */
struct unlock_addr {
	// Divided by the chip width in bytes before use: 0x0aaa and 0x0555 become 0x555 and 0x2aa for
	// a 16-bit chip.
	u32 addr1, addr2;
};
// The position of a row is its meaning: jedec_table stores these indexes and jedec_probe_chip
// tries rows 1 to 7 in order. Inserting or moving a row changes the unlock column of the whole
// chip table.
constexpr unlock_addr unlock_addrs[] = {
	{ 0xffff, 0xffff }, /* not supported: never tried */
	{ 0x0555, 0x02aa },
	{ 0x0555, 0x0aaa },
	{ 0x5555, 0x2aaa },
	{ 0x0aaa, 0x0554 },
	{ 0x0aaa, 0x0555 },
	{ 0xaaaa, 0x5555 },
	{ 0, 0 }, /* any unlock address does */
	{ 0, 0 }, /* none needed; the search of variants ends before it */
};
// These must stay equal to the positions of the last two rows above. Row 7 is still tried, with no
// unlock cycles sent; reaching 8 ends the search.
constexpr int MTD_UADDR_DONT_CARE = 7, MTD_UADDR_UNNECESSARY = 8;

// One known chip, holding what its query table would have said plus what is needed to recognise
// it. cfi_jedec_setup turns a row into a cfi_ident.
struct amd_flash_info {
	const char *name;
	u16 mfr_id;
	// A value above 0xff can match only when the chip is probed as 16 or 32 bits wide.
	u16 dev_id;
	// For a single chip, before interleaving. It fixes the spacing of chip positions in the
	// generic probe and the window size jedec_match asks for.
	u8 dev_size; /* log2 of the chip's bytes */
	u8 nr_regions;
	// Becomes primary_id, by which check_cmd_set picks the command set: 0x0002 leads to
	// cfi_cmdset_0002, while 0x0001 and 0x0003 both lead to cfi_cmdset_0001.
	u16 cmd_set;
	// Block size in 256-byte units above, block count less one below, lowest addresses first.
	// 0x0100003f is 64 blocks of 64 KiB, 4 MiB in all, which agrees with a dev_size of 22.
	// cfi_build_erase_regions refuses a chip whose regions do not add up to its size.
	u32 regions[6]; /* query-record erase-region words */
	// The flag values are the widths in bytes, so device_type can be tested against them directly.
	u8 devtypes;    /* chip widths it supports */
	u8 uaddr;       /* index into unlock_addrs */
};

// Searched from the top, and the first row jedec_match accepts wins, so order counts between rows
// that could match the same chip. As an example of four regions, the AM29LV160DT has 31 blocks of
// 64 KiB, one of 32, two of 8 and one of 16, together 2048 KiB or 1 << 21.
constexpr amd_flash_info jedec_table[] = {
	{ "AMD AM29F032B", 0x0001, 0x0041, 22, 1, 0x0002, { 0x0100003f }, X8, 1 },
	{ "AMD AM29LV160DT", 0x0001, 0x22c4, 21, 4, 0x0002, { 0x0100001e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "AMD AM29LV160DB", 0x0001, 0x2249, 21, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100001e }, X8 | X16, 5 },
	{ "AMD AM29LV400BB", 0x0001, 0x22ba, 19, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x01000006 }, X8 | X16, 5 },
	{ "AMD AM29LV400BT", 0x0001, 0x22b9, 19, 4, 0x0002, { 0x01000006, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "AMD AM29LV800BB", 0x0001, 0x225b, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "AMD AM29DL800BB", 0x0001, 0x22cb, 20, 6, 0x0002, { 0x00400000, 0x00800000, 0x00200003, 0x00800000, 0x00400000, 0x0100000d }, X8 | X16, 5 },
	{ "AMD AM29DL800BT", 0x0001, 0x224a, 20, 6, 0x0002, { 0x0100000d, 0x00400000, 0x00800000, 0x00200003, 0x00800000, 0x00400000 }, X8 | X16, 5 },
	{ "AMD AM29F800BB", 0x0001, 0x2258, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "AMD AM29LV800BT", 0x0001, 0x22da, 20, 4, 0x0002, { 0x0100000e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "AMD AM29F800BT", 0x0001, 0x22d6, 20, 4, 0x0002, { 0x0100000e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "AMD AM29F017D", 0x0001, 0x003d, 21, 1, 0x0002, { 0x0100001f }, X8, 7 },
	{ "AMD AM29F016D", 0x0001, 0x00ad, 21, 1, 0x0002, { 0x0100001f }, X8, 1 },
	{ "AMD AM29F080", 0x0001, 0x00d5, 20, 1, 0x0002, { 0x0100000f }, X8, 1 },
	{ "AMD AM29F040", 0x0001, 0x00a4, 19, 1, 0x0002, { 0x01000007 }, X8, 1 },
	{ "AMD AM29LV040B", 0x0001, 0x004f, 19, 1, 0x0002, { 0x01000007 }, X8, 1 },
	{ "AMD AM29F002T", 0x0001, 0x00b0, 18, 4, 0x0002, { 0x01000002, 0x00800000, 0x00200001, 0x00400000 }, X8, 1 },
	{ "AMD AM29SL800DT", 0x0001, 0x22ea, 20, 4, 0x0002, { 0x0100000e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "AMD AM29SL800DB", 0x0001, 0x226b, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "Atmel AT49BV512", 0x001f, 0x0003, 16, 1, 0x0002, { 0x01000000 }, X8, 3 },
	{ "Atmel AT29LV512", 0x001f, 0x003d, 16, 1, 0x0002, { 0x000080ff }, X8, 3 },
	{ "Atmel AT49BV16X", 0x001f, 0x00c0, 21, 2, 0x0002, { 0x00200007, 0x0100001e }, X8 | X16, 2 },
	{ "Atmel AT49BV16XT", 0x001f, 0x00c2, 21, 2, 0x0002, { 0x0100001e, 0x00200007 }, X8 | X16, 2 },
	{ "Atmel AT49BV32X", 0x001f, 0x00c8, 22, 2, 0x0002, { 0x00200007, 0x0100003e }, X8 | X16, 2 },
	{ "Atmel AT49BV32XT", 0x001f, 0x00c9, 22, 2, 0x0002, { 0x0100003e, 0x00200007 }, X8 | X16, 2 },
	{ "Eon EN29SL800BT", 0x001c, 0x22ea, 20, 4, 0x0002, { 0x0100000e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "Eon EN29SL800BB", 0x001c, 0x226b, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "Fujitsu MBM29F040C", 0x0004, 0x00a4, 19, 1, 0x0002, { 0x01000007 }, X8, 5 },
	{ "Fujitsu MBM29F800BA", 0x0004, 0x2258, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV650UE", 0x0004, 0x22d7, 23, 1, 0x0002, { 0x0100007f }, X8, 7 },
	{ "Fujitsu MBM29LV320TE", 0x0004, 0x22f6, 22, 2, 0x0002, { 0x0100003e, 0x00200007 }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV320BE", 0x0004, 0x22f9, 22, 2, 0x0002, { 0x00200007, 0x0100003e }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV160TE", 0x0004, 0x22c4, 21, 4, 0x0002, { 0x0100001e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV160BE", 0x0004, 0x2249, 21, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100001e }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV800BA", 0x0004, 0x225b, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV800TA", 0x0004, 0x22da, 20, 4, 0x0002, { 0x0100000e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV400BC", 0x0004, 0x22ba, 19, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x01000006 }, X8 | X16, 5 },
	{ "Fujitsu MBM29LV400TC", 0x0004, 0x22b9, 19, 4, 0x0002, { 0x01000006, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "Hyundai HY29F002T", 0x00ad, 0x00b0, 18, 4, 0x0002, { 0x01000002, 0x00800000, 0x00200001, 0x00400000 }, X8, 1 },
	{ "Intel 28F004B3B", 0x0089, 0x00d5, 19, 2, 0x0003, { 0x00200007, 0x01000006 }, X8, 8 },
	{ "Intel 28F004B3T", 0x0089, 0x00d4, 19, 2, 0x0003, { 0x01000006, 0x00200007 }, X8, 8 },
	{ "Intel 28F400B3B", 0x0089, 0x8895, 19, 2, 0x0003, { 0x00200007, 0x01000006 }, X8 | X16, 8 },
	{ "Intel 28F400B3T", 0x0089, 0x8894, 19, 2, 0x0003, { 0x01000006, 0x00200007 }, X8 | X16, 8 },
	{ "Intel 28F008B3B", 0x0089, 0x00d3, 20, 2, 0x0003, { 0x00200007, 0x0100000e }, X8, 8 },
	{ "Intel 28F008B3T", 0x0089, 0x00d2, 20, 2, 0x0003, { 0x0100000e, 0x00200007 }, X8, 8 },
	{ "Intel 28F008S5", 0x0089, 0x00a6, 20, 1, 0x0001, { 0x0100000f }, X8, 8 },
	{ "Intel 28F016S5", 0x0089, 0x00a0, 21, 1, 0x0001, { 0x0100001f }, X8, 8 },
	{ "Intel 28F008SA", 0x0089, 0x00a2, 20, 1, 0x0003, { 0x0100000f }, X8, 8 },
	{ "Intel 28F800B3B", 0x0089, 0x8893, 20, 2, 0x0003, { 0x00200007, 0x0100000e }, X16, 8 },
	{ "Intel 28F800B3T", 0x0089, 0x8892, 20, 2, 0x0003, { 0x0100000e, 0x00200007 }, X16, 8 },
	{ "Intel 28F016B3B", 0x0089, 0x00d1, 21, 2, 0x0003, { 0x00200007, 0x0100001e }, X8, 8 },
	{ "Intel I28F016S3", 0x0089, 0x00aa, 21, 1, 0x0003, { 0x0100001f }, X8, 8 },
	{ "Intel 28F016B3T", 0x0089, 0x00d0, 21, 2, 0x0003, { 0x0100001e, 0x00200007 }, X8, 8 },
	{ "Intel 28F160B3B", 0x0089, 0x8891, 21, 2, 0x0003, { 0x00200007, 0x0100001e }, X16, 8 },
	{ "Intel 28F160B3T", 0x0089, 0x8890, 21, 2, 0x0003, { 0x0100001e, 0x00200007 }, X16, 8 },
	{ "Intel 28F320B3B", 0x0089, 0x8897, 22, 2, 0x0003, { 0x00200007, 0x0100003e }, X16, 8 },
	{ "Intel 28F320B3T", 0x0089, 0x8896, 22, 2, 0x0003, { 0x0100003e, 0x00200007 }, X16, 8 },
	{ "Intel 28F640B3B", 0x0089, 0x8899, 23, 2, 0x0003, { 0x00200007, 0x0100007e }, X16, 8 },
	{ "Intel 28F640B3T", 0x0089, 0x8898, 23, 2, 0x0003, { 0x0100007e, 0x00200007 }, X16, 8 },
	{ "Intel 28F640C3B", 0x0089, 0x88cd, 23, 2, 0x0003, { 0x00200007, 0x0100007e }, X16, 8 },
	{ "Intel 82802AB", 0x0089, 0x00ad, 19, 1, 0x0001, { 0x01000007 }, X8, 8 },
	{ "Intel 82802AC", 0x0089, 0x00ac, 20, 1, 0x0001, { 0x0100000f }, X8, 8 },
	{ "Macronix MX29LV040C", 0x00c2, 0x004f, 19, 1, 0x0002, { 0x01000007 }, X8, 1 },
	{ "MXIC MX29LV160T", 0x00c2, 0x22c4, 21, 4, 0x0002, { 0x0100001e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "NEC uPD29F064115", 0x0010, 0x221c, 23, 3, 0x0002, { 0x00200007, 0x0100007d, 0x00200007 }, X16, 6 },
	{ "MXIC MX29LV160B", 0x00c2, 0x2249, 21, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100001e }, X8 | X16, 5 },
	{ "Macronix MX29F040", 0x00c2, 0x00a4, 19, 1, 0x0002, { 0x01000007 }, X8, 1 },
	{ "Macronix MX29F016", 0x00c2, 0x00ad, 21, 1, 0x0002, { 0x0100001f }, X8, 1 },
	{ "Macronix MX29F004T", 0x00c2, 0x0045, 19, 4, 0x0002, { 0x01000006, 0x00800000, 0x00200001, 0x00400000 }, X8, 1 },
	{ "Macronix MX29F004B", 0x00c2, 0x0046, 19, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x01000006 }, X8, 1 },
	{ "Macronix MX29F002T", 0x00c2, 0x00b0, 18, 4, 0x0002, { 0x01000002, 0x00800000, 0x00200001, 0x00400000 }, X8, 1 },
	{ "PMC Pm49FL002", 0x009d, 0x006d, 18, 1, 0x0002, { 0x0010003f }, X8, 3 },
	{ "PMC Pm49FL004", 0x009d, 0x006e, 19, 1, 0x0002, { 0x0010007f }, X8, 3 },
	{ "PMC Pm49FL008", 0x009d, 0x006a, 20, 1, 0x0002, { 0x001000ff }, X8, 3 },
	{ "LH28F640BF", 0x00b0, 0x00b0, 22, 1, 0x0003, { 0x0400000f }, X8, 8 },
	{ "SST 39LF512", 0x00bf, 0x00d4, 16, 1, 0x0002, { 0x0010000f }, X8, 3 },
	{ "SST 39LF010", 0x00bf, 0x00d5, 17, 1, 0x0002, { 0x0010001f }, X8, 3 },
	{ "SST 29EE020", 0x00bf, 0x0010, 18, 1, 0x0102, { 0x0010003f }, X8, 3 },
	{ "SST 29LE020", 0x00bf, 0x0012, 18, 1, 0x0102, { 0x0010003f }, X8, 3 },
	{ "SST 39LF020", 0x00bf, 0x00d6, 18, 1, 0x0002, { 0x0010003f }, X8, 3 },
	{ "SST 39LF040", 0x00bf, 0x00d7, 19, 1, 0x0002, { 0x0010007f }, X8, 3 },
	{ "SST 39SF010A", 0x00bf, 0x00b5, 17, 1, 0x0002, { 0x0010001f }, X8, 3 },
	{ "SST 39SF020A", 0x00bf, 0x00b6, 18, 1, 0x0002, { 0x0010003f }, X8, 3 },
	{ "SST 39SF040", 0x00bf, 0x00b7, 19, 1, 0x0002, { 0x0010007f }, X8, 3 },
	{ "SST 49LF040B", 0x00bf, 0x0050, 19, 1, 0x0002, { 0x0010007f }, X8, 3 },
	{ "SST 49LF004B", 0x00bf, 0x0060, 19, 1, 0x0002, { 0x0010007f }, X8, 3 },
	{ "SST 49LF008A", 0x00bf, 0x005a, 20, 1, 0x0002, { 0x001000ff }, X8, 3 },
	{ "SST 49LF030A", 0x00bf, 0x001c, 19, 1, 0x0002, { 0x0010005f }, X8, 3 },
	{ "SST 49LF040A", 0x00bf, 0x0051, 19, 1, 0x0002, { 0x0010007f }, X8, 3 },
	{ "SST 49LF080A", 0x00bf, 0x005b, 20, 1, 0x0002, { 0x001000ff }, X8, 3 },
	{ "SST 39LF160", 0x00bf, 0x2782, 21, 2, 0x0002, { 0x001000ff, 0x001000ff }, X16, 6 },
	{ "SST 39VF1601", 0x00bf, 0x234b, 21, 2, 0x0002, { 0x001000ff, 0x001000ff }, X16, 6 },
	{ "SST 39WF1601", 0x00bf, 0x274b, 21, 2, 0x0002, { 0x001000ff, 0x001000ff }, X16, 6 },
	{ "SST 39WF1602", 0x00bf, 0x274a, 21, 2, 0x0002, { 0x001000ff, 0x001000ff }, X16, 6 },
	{ "SST 39VF3201", 0x00bf, 0x235b, 22, 4, 0x0002, { 0x001000ff, 0x001000ff, 0x001000ff, 0x001000ff }, X16, 6 },
	{ "SST 36VF3203", 0x00bf, 0x7354, 22, 1, 0x0002, { 0x0100003f }, X8 | X16, 5 },
	{ "ST M29F800AB", 0x0020, 0x0058, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "ST M29W800DT", 0x0020, 0x22d7, 20, 4, 0x0002, { 0x0100000e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "ST M29W800DB", 0x0020, 0x225b, 20, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100000e }, X8 | X16, 5 },
	{ "ST M29W400DT", 0x0020, 0x00ee, 19, 4, 0x0002, { 0x00400006, 0x00200000, 0x00800001, 0x01000000 }, X8 | X16, 5 },
	{ "ST M29W400DB", 0x0020, 0x00ef, 19, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x01000006 }, X8 | X16, 5 },
	{ "ST M29W160DT", 0x0020, 0x22c4, 21, 4, 0x0002, { 0x0100001e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 1 },
	{ "ST M29W160DB", 0x0020, 0x2249, 21, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100001e }, X8 | X16, 1 },
	{ "ST M29W040B", 0x0020, 0x00e3, 19, 1, 0x0002, { 0x01000007 }, X8, 1 },
	{ "ST M50FW040", 0x0020, 0x002c, 19, 1, 0x0001, { 0x01000007 }, X8, 8 },
	{ "ST M50FW080", 0x0020, 0x002d, 20, 1, 0x0001, { 0x0100000f }, X8, 8 },
	{ "ST M50FW016", 0x0020, 0x002e, 21, 1, 0x0001, { 0x0100001f }, X8, 8 },
	{ "ST M50LPW080", 0x0020, 0x002f, 20, 1, 0x0001, { 0x0100000f }, X8, 8 },
	{ "ST M50FLW080A", 0x0020, 0x0080, 20, 4, 0x0001, { 0x0010000f, 0x0100000c, 0x0010000f, 0x0010000f }, X8, 8 },
	{ "ST M50FLW080B", 0x0020, 0x0081, 20, 4, 0x0001, { 0x0010000f, 0x0010000f, 0x0100000c, 0x0010000f }, X8, 8 },
	{ "ST PSD4256G6V", 0xff20, 0xffe9, 20, 1, 0x0002, { 0x0100000f }, X16, 4 },
	{ "Toshiba TC58FVT160", 0x0098, 0x00c2, 21, 4, 0x0002, { 0x0100001e, 0x00800000, 0x00200001, 0x00400000 }, X8 | X16, 5 },
	{ "Toshiba TC58FVB160", 0x0098, 0x0043, 21, 4, 0x0002, { 0x00400000, 0x00200001, 0x00800000, 0x0100001e }, X8 | X16, 5 },
	{ "Toshiba TC58FVB321", 0x0098, 0x009c, 22, 2, 0x0002, { 0x00200007, 0x0100003e }, X8 | X16, 5 },
	{ "Toshiba TC58FVT321", 0x0098, 0x009a, 22, 2, 0x0002, { 0x0100003e, 0x00200007 }, X8 | X16, 5 },
	{ "Toshiba TC58FVB641", 0x0098, 0x0095, 23, 2, 0x0002, { 0x00200007, 0x0100007e }, X8 | X16, 5 },
	{ "Toshiba TC58FVT641", 0x0098, 0x0093, 23, 2, 0x0002, { 0x0100007e, 0x00200007 }, X8 | X16, 5 },
	{ "Winbond W49V002A", 0x00da, 0x00b0, 18, 4, 0x0002, { 0x01000002, 0x00800000, 0x00200001, 0x00400000 }, X8, 3 },
};
// Catches a row lost or added by accident; a deliberate change to the table has to change this
// count too.
static_assert(sizeof(jedec_table) / sizeof(jedec_table[0]) == 118);

// NO_MANUFACTURER is wider than the 16-bit identifiers in the table, so no row can match it.
constexpr u32 JEDEC_CONTINUATION = 0x7f, NO_MANUFACTURER = ~0u;

// Cuts a bus word down to one chip's width: 0xffff for a 16-bit chip. Width 4 is handled apart
// because shifting a 32-bit value by 32 is undefined.
u32 id_mask(const cfi_private *cfi) { return cfi->device_type == 4 ? ~0u : (1u << (8 * cfi->device_type)) - 1; }

/* The manufacturer after any continuation codes, or NO_MANUFACTURER when they run to the window's end. */
u32 jedec_read_mfr(map_info *map, u32 base, cfi_private *cfi)
{
	// A chip whose maker's code lies in a later bank answers 0x7f in the earlier ones: 0x7f at
	// 0x000 and 0x1c at 0x100 give 0x1c. The number of banks passed is not returned, so codes from
	// different banks compare equal.
	for (u32 bank = 0;; bank++) {
		u32 ofs = base + cfi_cmd_offset(bank * 0x100, map, cfi);
		// Also what ends the loop when the window reads 0x7f at each step.
		if (ofs + map->bankwidth > map->size)
			return NO_MANUFACTURER;
		u32 mfr = cfi_word_value(map, map_read(map, ofs)) & id_mask(cfi);
		if (mfr != JEDEC_CONTINUATION)
			return mfr;
	}
}

u32 jedec_read_id(map_info *map, u32 base, cfi_private *cfi)
{
	// Reads the word after the manufacturer's; meaningful only while the chip is in autoselect
	// mode.
	return cfi_word_value(map, map_read(map, base + cfi_cmd_offset(1, map, cfi))) & id_mask(cfi);
}

void jedec_reset(u32 base, map_info *map, cfi_private *cfi)
{
	// Zero stands for a chip without unlock cycles; the reset below then goes to offset 0.
	if (cfi->addr_unlock1) {
		cfi_send_cmd(0xaa, cfi->addr_unlock1, base, map, cfi);
		cfi_send_cmd(0x55, cfi->addr_unlock2, base, map, cfi);
	}
	cfi_send_cmd(0xf0, cfi->addr_unlock1, base, map, cfi);
	/* The array-read command of Intel-style chips; the others ignore it. */
	cfi_send_cmd(0xff, 0, base, map, cfi);
}

void jedec_autoselect(u32 base, map_info *map, cfi_private *cfi)
{
	// Callers send jedec_reset first, so the unlock cycles reach a chip that is waiting for a
	// command. The chip stays in this mode, hiding its array, until the next reset.
	if (cfi->addr_unlock1) {
		cfi_send_cmd(0xaa, cfi->addr_unlock1, base, map, cfi);
		cfi_send_cmd(0x55, cfi->addr_unlock2, base, map, cfi);
	}
	cfi_send_cmd(0x90, cfi->addr_unlock1, base, map, cfi);
}

// Compares one table row with the identifiers already stored in cfi. The tests that need no bus
// access come first, so the chip is disturbed only for a row that fits in all other respects. On
// success the chip is in autoselect mode again.
bool jedec_match(u32 base, map_info *map, cfi_private *cfi, const amd_flash_info *finfo)
{
	u32 mfr, id;
	switch (cfi->device_type) {
	case 1:
		// An 8-bit read cannot show the upper byte, and comparing the low byte alone could take
		// one chip for another: 0x22c4 is refused here rather than matched as 0xc4.
		if (finfo->dev_id > 0xff)
			return false;
		mfr = u8(finfo->mfr_id);
		id = u8(finfo->dev_id);
		break;
	case 2:
	case 4:
		mfr = finfo->mfr_id;
		id = finfo->dev_id;
		break;
	default:
		printk(KERN_WARNING "MTD %s(): Unsupported device type %d\n", "jedec_match", cfi->device_type);
		return false;
	}
	// The stored values are signed; the -1 left by NO_MANUFACTURER differs from any table
	// identifier.
	if (cfi->mfr != int(mfr) || cfi->id != int(id))
		return false;
	// The whole interleaved set must fit: two chips of 1 << 21 bytes need 4 MiB from base. The sum
	// is done in 64 bits so that it cannot wrap.
	if (u64(base) + (u64(cfi->interleave) << finfo->dev_size) > map->size)
		return false;
	if (!(finfo->devtypes & cfi->device_type))
		return false;
	// The row must be reached through its own unlock addresses, not merely answer to others.
	// Variants can coincide after the division: rows 4 and 5 both give 0x555 and 0x2aa for a
	// 16-bit chip. Rows without unlock addresses of their own match under whichever variant is
	// being tried.
	if (finfo->uaddr != MTD_UADDR_DONT_CARE && finfo->uaddr != MTD_UADDR_UNNECESSARY &&
	    (u32(cfi->addr_unlock1) != unlock_addrs[finfo->uaddr].addr1 / cfi->device_type ||
	     u32(cfi->addr_unlock2) != unlock_addrs[finfo->uaddr].addr2 / cfi->device_type))
		return false;

	/* Identifiers still there in array mode are data that happen to look like them. */
	jedec_reset(base, map, cfi);
	if (jedec_read_mfr(map, base, cfi) == u32(cfi->mfr) && jedec_read_id(map, base, cfi) == u32(cfi->id))
		return false;
	// The check above left the chip in array mode; jedec_probe_chip does the final reset.
	jedec_autoselect(base, map, cfi);
	return true;
}

// Fills cfi as a successful query would have. The allocated record belongs to cfi from then on,
// and the generic probe frees it if a later step fails.
bool cfi_jedec_setup(map_info *map, cfi_private *cfi, const amd_flash_info *finfo)
{
	if (!(finfo->devtypes & cfi->device_type))
		return false;
	printk(KERN_INFO "Found: %s\n", finfo->name);
	// The region words follow the fixed part, four bytes each. Clearing the fixed part is enough
	// because the loop writes all nr_regions words.
	size_t size = sizeof(cfi_ident) + 4 * finfo->nr_regions;
	cfi_ident *ident = static_cast<cfi_ident *>(kmalloc(size, GFP_KERNEL));
	if (!ident)
		return false;
	memset(ident, 0, sizeof(cfi_ident));
	ident->primary_id = finfo->cmd_set;
	ident->num_erase_regions = finfo->nr_regions;
	// genprobe_ident_chips derives chipshift from this: 21 gives positions 2 MiB apart, or 4 MiB
	// with two chips interleaved.
	ident->dev_size = finfo->dev_size;
	for (int i = 0; i < finfo->nr_regions; i++)
		ident->erase_region_info[i] = finfo->regions[i];
	cfi->ident = ident;
	cfi->cfi_mode = CFI_MODE_JEDEC;
	cfi->sector_erase_cmd = cfi_cmd_word(0x30, map, cfi);
	cfi->cmdset_priv = nullptr;
	cfi->mfr = finfo->mfr_id;
	cfi->id = finfo->dev_id;
	bool unlocks = finfo->uaddr != MTD_UADDR_DONT_CARE && finfo->uaddr != MTD_UADDR_UNNECESSARY;
	// Replaces the variant that was being tried, which for a row needing no particular address may
	// be arbitrary. Zero makes jedec_reset and jedec_autoselect leave out the unlock cycles for
	// this chip and for the positions probed after it.
	cfi->addr_unlock1 = unlocks ? int(unlock_addrs[finfo->uaddr].addr1 / cfi->device_type) : 0;
	cfi->addr_unlock2 = unlocks ? int(unlock_addrs[finfo->uaddr].addr2 / cfi->device_type) : 0;
	return true;
}

/* The chip at base is the one at start seen again through an alias of the address. */
bool is_alias(map_info *map, u32 base, u32 start, cfi_private *cfi)
{
	auto answers = [&](u32 at) {
		return jedec_read_mfr(map, at, cfi) == u32(cfi->mfr) && jedec_read_id(map, at, cfi) == u32(cfi->id);
	};
	// base has just been put in autoselect mode. If start does not show the identifiers too, the
	// command did not reach it, and they are separate chips.
	if (!answers(start))
		return false;
	jedec_reset(start, map, cfi);
	// Only start was reset. If that also took the identifiers away from base, both addresses lead
	// to the same chip.
	if (!answers(base))
		return true;
	/* The first chip's array happens to hold its identifiers: look at the new one instead. */
	jedec_reset(base, map, cfi);
	// If base still shows them after its own reset, they are array data there as well; nothing
	// proves a second chip, so it counts as an alias.
	return answers(base);
}

// Returns 1 with the chip at base back in array mode, or 0 when base holds no new chip. Bit i of
// chip_map stands for position i << chipshift; it may be null while numchips is zero, as the
// first-chip path never touches it.
int jedec_probe_chip(map_info *map, u32 base, unsigned long *chip_map, cfi_private *cfi)
{
	int uaddr_idx = 0;
	for (;;) {
		// For the first chip each pass tries the next variant. The index moves here, at the top,
		// so that continue advances it; starting from zero, row 0 is never used. Further chips
		// keep the addresses cfi_jedec_setup stored.
		if (!cfi->numchips) {
			uaddr_idx++;
			if (uaddr_idx == MTD_UADDR_UNNECESSARY)
				return 0;
			cfi->addr_unlock1 = int(unlock_addrs[uaddr_idx].addr1 / cfi->device_type);
			cfi->addr_unlock2 = int(unlock_addrs[uaddr_idx].addr2 / cfi->device_type);
		}
		if (base >= map->size) {
			printk(KERN_NOTICE "Probe at base(0x%08x) past the end of the map(0x%08lx)\n", base,
			       (unsigned long)map->size - 1);
			return 0;
		}
		u32 probe_offset1 = cfi_cmd_offset(u32(cfi->addr_unlock1), map, cfi);
		u32 probe_offset2 = cfi_cmd_offset(u32(cfi->addr_unlock2), map, cfi);
		// A bus word at either unlock address must lie inside the window. The first chip may still
		// answer to a variant with lower addresses; a further chip has no other variant, so its
		// position is given up.
		if (u64(base) + probe_offset1 + map->bankwidth >= map->size ||
		    u64(base) + probe_offset2 + map->bankwidth >= map->size) {
			if (!cfi->numchips)
				continue;
			return 0;
		}

		// The chip may still be in the mode an earlier variant or another width left it in, so it
		// is reset before being asked for its identifiers.
		jedec_reset(base, map, cfi);
		jedec_autoselect(base, map, cfi);

		if (!cfi->numchips) {
			// Stored before they are known to mean anything, because jedec_match reads them from
			// cfi. If no row fits, the next variant overwrites them.
			cfi->mfr = int(jedec_read_mfr(map, base, cfi));
			cfi->id = int(jedec_read_id(map, base, cfi));
			const amd_flash_info *found = nullptr;
			for (const amd_flash_info &finfo : jedec_table)
				if (jedec_match(base, map, cfi, &finfo)) {
					found = &finfo;
					break;
				}
			if (!found)
				continue;
			if (!cfi_jedec_setup(map, cfi, found))
				return 0;
			// Leaves numchips and the bitmap alone: genprobe_ident_chips counts the first chip and
			// marks position 0 itself, after working out chipshift from the new record.
			break;
		}

		u32 mfr = jedec_read_mfr(map, base, cfi), id = jedec_read_id(map, base, cfi);
		// A further chip must be the same model as the first, since one record describes them all.
		if (mfr != u32(cfi->mfr) || id != u32(cfi->id)) {
			printk(KERN_DEBUG "%s: Found different chip or no chip at all (mfr 0x%x, id 0x%x) at 0x%x\n",
			       map->name, mfr, id, base);
			jedec_reset(base, map, cfi);
			return 0;
		}
		// Goes over the chips already found below base. With chipshift 21 and base 0x400000 these
		// are positions 0 and 1, each tested only if its bit is set.
		for (u32 i = 0; (i << cfi->chipshift) < base; i++) {
			if (!test_bit(i, chip_map))
				continue;
			u32 start = i << cfi->chipshift;
			if (is_alias(map, base, start, cfi)) {
				printk(KERN_DEBUG "%s: Found an alias at 0x%x for the chip at 0x%lx\n", map->name, base,
				       (unsigned long)start);
				// is_alias has already reset the chip whenever it answers true, so none is needed
				// here.
				return 0;
			}
		}
		// Marked only once all alias tests have passed. The bit and the count must change
		// together: numchips sizes the chips array, and the set bits give its entries their start
		// addresses.
		__set_bit(base >> cfi->chipshift, chip_map);
		cfi->numchips++;
		break;
	}
	// Both the first chip and a further one come here possibly in autoselect mode, and the array
	// cannot be read until they leave it.
	jedec_reset(base, map, cfi);
	printk(KERN_INFO "%s: Found %d x%d devices at 0x%x in %d-bit bank\n", map->name, cfi->interleave,
	       cfi->device_type * 8, base, map->bankwidth * 8);
	return 1;
}

const chip_probe jedec_chip_probe = { "JEDEC", jedec_probe_chip };

mtd_info *jedec_probe(map_info *map) { return mtd_do_chip_probe(map, &jedec_chip_probe); }

// The name is what do_map_probe compares with the one a map driver asks for. Registering links the
// object into a list, so it must be writable and outlive its registration.
mtd_chip_driver jedec_chipdrv = { jedec_probe, nullptr, nullptr, "jedec_probe", {} };

int __init jedec_probe_init()
{
	register_mtd_chip_driver(&jedec_chipdrv);
	return 0;
}

} // namespace

device_initcall(jedec_probe_init, 505);
