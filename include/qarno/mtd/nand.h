/*
 * Raw NAND flash behind a controller driver. The driver zero-fills a
 * nand_chip, sets the hooks its hardware has (at least the data registers
 * or its own accessors, and hw_control), points mtd->priv at it and calls
 * nand_scan; the layer identifies the chip, installs defaults for every
 * empty hook, sets up ECC and the OOB layout, fills the device's
 * operations and builds the bad-block table. The driver then registers the
 * device and calls nand_release when it goes away.
 *
 * Every device operation owns the chip's controller (active chip, state
 * not ready) for its whole command sequence; the chip-access hooks below
 * are only called by an owner.
 */
#pragma once

#include <qarno/mtd/flashchip.h>
#include <qarno/mtd/mtd.h>
#include <qarno/mtd/nand_ecc.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct nand_chip;

/* Chip options: the driver's (upper half) and the chip table's. */
constexpr u32 NAND_OPT_BUS16 = 0x2;
constexpr u32 NAND_OPT_NO_PAD = 0x4;
constexpr u32 NAND_OPT_CACHE_PROGRAM = 0x8;
constexpr u32 NAND_OPT_COPYBACK = 0x10;
constexpr u32 NAND_OPT_AND_CHIP = 0x20;
constexpr u32 NAND_OPT_FOUR_PAGE_ARRAY = 0x40;
constexpr u32 NAND_OPT_BBT_AUTO_REFRESH = 0x80;
constexpr u32 NAND_OPT_NEED_READY_WAIT = 0x100;
constexpr u32 NAND_OPT_NO_SUBPAGE_WRITE = 0x200;
constexpr u32 NAND_OPT_BROKEN_XD = 0x400;
constexpr u32 NAND_OPT_ROM = 0x800;
constexpr u32 NAND_OPT_SUBPAGE_READ = 0x1000;
constexpr u32 NAND_OPT_SKIP_BBT_SCAN = 0x10000;
constexpr u32 NAND_OPT_OWN_BUFFERS = 0x20000;
constexpr u32 NAND_OPT_SILENT_NO_DEVICE = 0x40000;
constexpr u32 NAND_OPT_BUS_AUTO = 0x80000;
constexpr u32 NAND_OPT_LARGE_PAGE = NAND_OPT_NO_PAD | NAND_OPT_CACHE_PROGRAM | NAND_OPT_COPYBACK;

/* Bad-block table options, in descriptors and in the chip's bbt_options. */
constexpr u32 BBT_BITS_MASK = 0xf;
constexpr u32 BBT_LAST_BLOCK = 0x10;
constexpr u32 BBT_ABS_PAGE = 0x20;
constexpr u32 BBT_PER_CHIP = 0x80;
constexpr u32 BBT_VERSION = 0x100;
constexpr u32 BBT_CREATE = 0x200;
constexpr u32 BBT_CREATE_EMPTY = 0x400;
constexpr u32 BBT_SCAN_ALL_PAGES = 0x800;
constexpr u32 BBT_SCAN_EMPTY = 0x1000;
constexpr u32 BBT_WRITE = 0x2000;
constexpr u32 BBT_SAVE_CONTENT = 0x4000;
constexpr u32 BBT_SCAN_2ND_PAGE = 0x8000;
constexpr u32 BBT_SCAN_LAST_PAGE = 0x10000;
constexpr u32 BBT_USE_FLASH = 0x20000;
constexpr u32 BBT_NO_OOB = 0x40000;
constexpr u32 BBT_NO_OOB_MARKER = 0x80000;
constexpr u32 BBT_DYNAMIC = 0x80000000;

/* The 2-bit entries of the in-memory table. */
constexpr u8 BBT_ENTRY_GOOD = 0, BBT_ENTRY_MARKED = 1, BBT_ENTRY_RESERVED = 2, BBT_ENTRY_FACTORY = 3;

/* hw_control's control bits and the combinations the command functions send. */
constexpr unsigned NAND_NCE = 0x01, NAND_CLE = 0x02, NAND_ALE = 0x04, NAND_CTRL_CHANGE = 0x80;
constexpr unsigned NAND_CTRL_CMD = NAND_CTRL_CHANGE | NAND_NCE | NAND_CLE;      /* 0x83 */
constexpr unsigned NAND_CTRL_ADDR_FIRST = NAND_CTRL_CHANGE | NAND_NCE | NAND_ALE; /* 0x85 */
constexpr unsigned NAND_CTRL_ADDR = NAND_NCE | NAND_ALE;                         /* 0x05 */
constexpr unsigned NAND_CTRL_CMD_NEXT = NAND_NCE | NAND_CLE;                     /* 0x03 */
constexpr unsigned NAND_CTRL_END = NAND_CTRL_CHANGE | NAND_NCE;                  /* 0x81, with data -1 */
constexpr int NAND_CMD_NONE = -1;

/* Status byte bits. */
constexpr u8 NAND_STATUS_FAIL = 0x01, NAND_STATUS_READY = 0x40, NAND_STATUS_WP = 0x80;

/* Commands. */
constexpr unsigned NAND_CMD_READ0 = 0x00, NAND_CMD_READ1 = 0x01, NAND_CMD_RNDOUT = 0x05, NAND_CMD_PAGEPROG = 0x10,
		   NAND_CMD_CACHEDPROG = 0x15, NAND_CMD_UNLOCK1 = 0x23, NAND_CMD_UNLOCK2 = 0x24,
		   NAND_CMD_LOCK = 0x2a, NAND_CMD_READSTART = 0x30, NAND_CMD_READOOB = 0x50,
		   NAND_CMD_ERASE1 = 0x60, NAND_CMD_STATUS = 0x70, NAND_CMD_STATUS_MULTI = 0x71,
		   NAND_CMD_STATUS_ERROR = 0x72, NAND_CMD_STATUS_ERROR0 = 0x73, NAND_CMD_STATUS_ERROR1 = 0x74,
		   NAND_CMD_STATUS_ERROR2 = 0x75, NAND_CMD_STATUS_ERROR3 = 0x76, NAND_CMD_SEQIN = 0x80,
		   NAND_CMD_RNDIN = 0x85, NAND_CMD_READID = 0x90, NAND_CMD_ERASE2 = 0xd0,
		   NAND_CMD_RNDOUTSTART = 0xe0, NAND_CMD_PARAM = 0xec, NAND_CMD_GET_FEATURES = 0xee,
		   NAND_CMD_SET_FEATURES = 0xef, NAND_CMD_RESET = 0xff, NAND_CMD_DEPLETE1 = 0x100;

/* ECC modes. */
constexpr int NAND_ECC_NONE = 0, NAND_ECC_SOFTWARE = 1, NAND_ECC_HARDWARE = 2, NAND_ECC_HARDWARE_SYNDROME = 3,
	      NAND_ECC_HARDWARE_OOB_FIRST = 4, NAND_ECC_SOFTWARE_BCH = 5;
/* hw_enable's modes. */
constexpr int NAND_ECC_READ = 0, NAND_ECC_WRITE = 1, NAND_ECC_READSYN = 2;

/* Limits of the working buffers: the largest page and OOB area the layer takes. */
constexpr unsigned NAND_MAX_PAGESIZE = 8192, NAND_MAX_OOBSIZE = 640;
/* Chips of one array the layer drives: its per-chip tables hold this many. */
constexpr int NAND_MAX_CHIPS = 8;

/* The ECC scheme of a chip. */
struct nand_ecc {
	int mode; /* NAND_ECC_* */
	int steps;
	int size;  /* data bytes per step */
	int bytes; /* ECC bytes per step */
	int total;
	int strength; /* bits correctable per step */
	int prepad;
	int postpad;
	nand_oob_layout *layout;
	void *priv;
	void (*hw_enable)(mtd_info *mtd, int mode);
	int (*calculate)(mtd_info *mtd, const u8 *dat, u8 *ecc_code);
	/* Bit flips fixed, or -1 when uncorrectable. */
	int (*correct)(mtd_info *mtd, u8 *dat, u8 *read_ecc, u8 *calc_ecc);
	int (*read_page_raw)(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
	int (*write_page_raw)(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
	/* The largest bit-flip count of any step, or an error. */
	int (*read_page)(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
	int (*read_subpage)(mtd_info *mtd, nand_chip *chip, u32 offs, u32 len, u8 *buf);
	int (*write_page)(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
	int (*write_oob_raw)(mtd_info *mtd, nand_chip *chip, int page);
	int (*read_oob_raw)(mtd_info *mtd, nand_chip *chip, int page);
	int (*read_oob)(mtd_info *mtd, nand_chip *chip, int page);
	int (*write_oob)(mtd_info *mtd, nand_chip *chip, int page);
};

/* The working buffers: ECC computed and read, then one page and its OOB area. */
struct nand_bufs {
	u8 ecccalc[NAND_MAX_OOBSIZE];
	u8 ecccode[NAND_MAX_OOBSIZE];
	u8 databuf[NAND_MAX_PAGESIZE + NAND_MAX_OOBSIZE];
};
static_assert(sizeof(nand_bufs) == 2 * 640 + 8192 + 640);

/* One physical controller, possibly shared by several chips (its lock takes no storage here). */
struct nand_controller {
	nand_chip *active; /* the chip that owns the controller, or null */
	wait_queue_head wq; /* chips waiting for it */
};

/* A bad-block table on flash, or the factory-marker scan. */
struct bbt_descr {
	u32 options; /* BBT_* */
	int pages[NAND_MAX_CHIPS]; /* per chip: the table's first page, -1 for none */
	int pattern_offset;
	int version_offset;
	u8 version[NAND_MAX_CHIPS];
	int pattern_length;
	int max_blocks;
	int reserved_code; /* stored for reserved blocks; 0: they are stored as good */
	u8 *pattern;
};
static_assert(sizeof(bbt_descr) == 68 && __builtin_offsetof(bbt_descr, version) == 44);

struct nand_chip {
	unsigned long read_reg; /* data register read by the default accessors */
	unsigned long write_reg;

	u8 (*read_byte)(mtd_info *mtd);
	u16 (*read_word)(mtd_info *mtd);
	void (*write_buf)(mtd_info *mtd, const u8 *buf, int len);
	void (*read_buf)(mtd_info *mtd, u8 *buf, int len);
	void (*select_chip)(mtd_info *mtd, int chip); /* -1 deselects */
	int (*block_bad)(mtd_info *mtd, u64 ofs, int getchip);
	int (*block_markbad)(mtd_info *mtd, u64 ofs);
	/* Drives the latch and enable lines (NAND_CTRL_*) and writes one byte; data -1 writes none. */
	void (*hw_control)(mtd_info *mtd, int data, unsigned ctrl);
	/* Sets page, OOB and block sizes of a chip whose table row has none; the bus width. */
	int (*size_from_id)(mtd_info *mtd, nand_chip *chip, const u8 *id);
	int (*is_ready)(mtd_info *mtd);
	void (*command)(mtd_info *mtd, unsigned command, int column, int page);
	int (*wait)(mtd_info *mtd, nand_chip *chip);
	void (*erase_cmd)(mtd_info *mtd, int page);
	int (*scan_bbt)(mtd_info *mtd);
	int (*error_status)(mtd_info *mtd, nand_chip *chip, int state, int status, int page);
	int (*write_page)(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required, int page, int cached,
			  int raw);
	int (*onfi_set_features)(mtd_info *mtd, nand_chip *chip, int addr, u8 *param);
	int (*onfi_get_features)(mtd_info *mtd, nand_chip *chip, int addr, u8 *param);

	int command_delay; /* microseconds after a command when there is no is_ready */
	u32 options;       /* NAND_OPT_* */
	u32 bbt_options;   /* BBT_* */
	int page_shift;
	int erase_shift;
	int bbt_erase_shift;
	int chip_shift;
	int num_chips;
	u64 chip_size;
	int page_mask; /* pages per chip - 1 */
	int cached_page; /* page whose data is in the data buffer, -1 for none */
	u32 cached_page_bitflips;
	int subpage_size;
	u8 cell_info; /* third ID byte: bits 0x0c set for multi-level cells */
	int bad_block_pos; /* OOB offset of the factory marker */
	int bad_block_bits;
	int onfi_version;
	u8 onfi_page[256]; /* as read: multi-byte fields little-endian */
	int state; /* CHIP_READY, _READING, _WRITING, _ERASING, _SYNCING, _PM_SUSPENDED, _LOCKING, _UNLOCKING */
	u8 *oob_buf;
	nand_controller *controller;
	nand_oob_layout *layout;
	nand_ecc ecc;
	nand_bufs *bufs;
	nand_controller own_controller;
	u8 *bbt; /* 2 bits per block */
	bbt_descr *bbt_main;
	bbt_descr *bbt_mirror;
	bbt_descr *bad_block_pattern;
	void *driver_data;
};

inline nand_chip *mtd_to_nand(mtd_info *mtd) { return static_cast<nand_chip *>(mtd->priv); }

/* A row of a chip table; the table ends at the first row without a name. */
struct nand_flash_dev {
	const char *name;
	int id;
	unsigned long pagesize;  /* 0: decoded from the extended ID */
	unsigned long chipsize;  /* MiB */
	unsigned long erasesize; /* 0 with page size 0 */
	unsigned long options;
};

/* A maker; the table ends at the row of ID 0, whose name stands for any other. */
struct nand_manufacturers {
	int id;
	const char *name;
};

extern const nand_flash_dev nand_flash_ids[];
extern const nand_manufacturers nand_manuf_ids[];

/* The parameter page's fields (offsets into onfi_page). */
constexpr unsigned ONFI_REVISION = 4, ONFI_FEATURES = 6, ONFI_MANUFACTURER = 32, ONFI_MODEL = 44,
		   ONFI_BYTE_PER_PAGE = 80, ONFI_SPARE_BYTES_PER_PAGE = 84, ONFI_PAGES_PER_BLOCK = 92,
		   ONFI_BLOCKS_PER_LUN = 96, ONFI_LUN_COUNT = 100, ONFI_CRC = 254;
constexpr unsigned ONFI_MANUFACTURER_LEN = 12, ONFI_MODEL_LEN = 20;

/* Scanning: 0 or a negative error. */
int nand_scan(mtd_info *mtd, int maxchips);
int nand_scan_ident(mtd_info *mtd, int maxchips, const nand_flash_dev *table);
int nand_scan_tail(mtd_info *mtd);
void nand_release(mtd_info *mtd);

/* Default accessors, commands and waits. */
u8 nand_read_byte(mtd_info *mtd);
u8 nand_read_byte16(mtd_info *mtd);
u16 nand_read_word(mtd_info *mtd);
void nand_write_buf(mtd_info *mtd, const u8 *buf, int len);
void nand_read_buf(mtd_info *mtd, u8 *buf, int len);
void nand_write_buf16(mtd_info *mtd, const u8 *buf, int len);
void nand_read_buf16(mtd_info *mtd, u8 *buf, int len);
void nand_select_chip(mtd_info *mtd, int chipnr);
void nand_command(mtd_info *mtd, unsigned command, int column, int page);
void nand_command_lp(mtd_info *mtd, unsigned command, int column, int page);
void nand_wait_ready(mtd_info *mtd);
int nand_wait(mtd_info *mtd, nand_chip *chip);
int nand_check_wp(mtd_info *mtd);
void single_erase_cmd(mtd_info *mtd, int page);
void multi_erase_cmd(mtd_info *mtd, int page);
int nand_write_page(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required, int page, int cached, int raw);
int nand_onfi_set_features(mtd_info *mtd, nand_chip *chip, int addr, u8 *param);
int nand_onfi_get_features(mtd_info *mtd, nand_chip *chip, int addr, u8 *param);

/* Page and OOB transfer, per ECC mode. */
int nand_read_page_raw(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
int nand_write_page_raw(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
int nand_read_page_swecc(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
int nand_write_page_swecc(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
int nand_read_subpage(mtd_info *mtd, nand_chip *chip, u32 data_offs, u32 readlen, u8 *bufpoi);
int nand_read_page_hwecc(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
int nand_write_page_hwecc(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
int nand_read_page_hwecc_oob_first(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
int nand_read_page_syndrome(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
int nand_write_page_syndrome(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
int nand_read_page_raw_syndrome(mtd_info *mtd, nand_chip *chip, u8 *buf, int oob_required, int page);
int nand_write_page_raw_syndrome(mtd_info *mtd, nand_chip *chip, const u8 *buf, int oob_required);
int nand_read_oob_std(mtd_info *mtd, nand_chip *chip, int page);
int nand_write_oob_std(mtd_info *mtd, nand_chip *chip, int page);
int nand_read_oob_syndrome(mtd_info *mtd, nand_chip *chip, int page);
int nand_write_oob_syndrome(mtd_info *mtd, nand_chip *chip, int page);

/* The software Hamming code with the chip's step size. */
int nand_calculate_ecc(mtd_info *mtd, const u8 *dat, u8 *ecc_code);
int nand_correct_data(mtd_info *mtd, u8 *dat, u8 *read_ecc, u8 *calc_ecc);

/* The default OOB layouts, by OOB size. */
extern nand_oob_layout nand_oob_8, nand_oob_16, nand_oob_64, nand_oob_128;

/* Device operations. */
int nand_erase(mtd_info *mtd, erase_info *instr);
int nand_erase_nand(mtd_info *mtd, erase_info *instr, int allowbbt);
int nand_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
int nand_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
int panic_nand_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
int nand_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops);
int nand_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops);
void nand_sync(mtd_info *mtd);
int nand_suspend(mtd_info *mtd);
void nand_resume(mtd_info *mtd);
int nand_block_isbad(mtd_info *mtd, u64 offs);
int nand_block_markbad(mtd_info *mtd, u64 ofs);
int nand_lock(mtd_info *mtd, u64 ofs, u64 len);
int nand_unlock(mtd_info *mtd, u64 ofs, u64 len);
/* Default block_bad and block_markbad hooks. */
int nand_block_bad(mtd_info *mtd, u64 ofs, int getchip);
int nand_default_block_markbad(mtd_info *mtd, u64 ofs);

/* The bad-block table. */
int nand_default_bbt(mtd_info *mtd);
int nand_scan_bbt(mtd_info *mtd, bbt_descr *bd);
int nand_update_bbt(mtd_info *mtd, u64 offs);
int nand_isbad_bbt(mtd_info *mtd, u64 offs, int allowbbt);

/* The LED trigger that lights while the layer waits for a chip. */
struct led_trigger;
extern led_trigger *nand_led_trigger;
