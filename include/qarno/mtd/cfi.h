/*
 * The chip layer of a NOR window: the query record the chips answer, the
 * record of the chips found (cfi_private, one flash_chip per chip
 * position), their states, and the command words every probe and command
 * set sends.
 *
 * Locks: a flash_chip's mutex serialises everything done to it; the
 * command sets' chip_share lock is taken after it.
 */
#pragma once

#include <qarno/mtd/flashchip.h>
#include <qarno/mtd/map.h>
#include <qarno/mutex.h>
#include <qarno/wait.h>

struct erase_info;
struct mtd_info;

/* The query table from query address 0x10 on, as the first chip returns it. Read byte-wise. */
struct __attribute__((packed)) cfi_ident {
	u8 qry[3];
	u16 primary_id;
	u16 primary_table;
	u16 alt_id;
	u16 alt_table;
	u8 vcc_min, vcc_max, vpp_min, vpp_max;
	u8 word_write_timeout_typ, buf_write_timeout_typ, block_erase_timeout_typ, chip_erase_timeout_typ;
	u8 word_write_timeout_max, buf_write_timeout_max, block_erase_timeout_max, chip_erase_timeout_max;
	u8 dev_size;
	u16 interface_desc;
	u16 max_buf_write_size;
	u8 num_erase_regions;
	u32 erase_region_info[]; /* blocks - 1 in bits 0-15, block size / 256 in 16-31 */
};
static_assert(sizeof(cfi_ident) == 29 && __builtin_offsetof(cfi_ident, dev_size) == 23 &&
	      __builtin_offsetof(cfi_ident, num_erase_regions) == 28);


/* One chip position (an interleaved bank counts as one). */
struct flash_chip {
	u32 start; /* window offset */
	int point_count;
	int state;
	int oldstate;
	unsigned write_suspended : 1;
	unsigned erase_suspended : 1;
	u32 erase_block;
	::mutex mutex;
	wait_queue_head wq;
	int word_write_time, buffer_write_time, erase_time; /* microseconds (Intel/Sharp set) */
	int word_write_time_max, buffer_write_time_max, erase_time_max;
	void *priv; /* the command set's, per chip */
};

struct cfi_private {
	u16 reserved;
	void *cmdset_priv; /* the extended query table the command set read */
	int interleave;    /* chips side by side: 1 or 2 */
	int device_type;   /* bytes of one chip's lane: 1, 2 or 4 */
	int cfi_mode;      /* 1: answered the query; 0: built from a JEDEC table */
	int addr_unlock1, addr_unlock2;
	void *reserved_op;
	cfi_ident *ident;
	int mfr, id;
	int numchips;
	map_word sector_erase_cmd;
	u32 chipshift; /* log2 of one chip position's bytes */
	const char *reserved_name;
	flash_chip chips[];
};

constexpr int CFI_MODE_CFI = 1, CFI_MODE_JEDEC = 0;

/* The command (or a count) in each chip's lane of a bus word, in the lane's byte order. */
/* The chips' record a probe hangs on the map. */
inline cfi_private *cfi_of(const map_info *map) { return static_cast<cfi_private *>(map->chip_priv); }

map_word cfi_cmd_word(u32 cmd, const map_info *map, const cfi_private *cfi);

inline u32 cfi_cmd_offset(u32 cmd_ofs, const map_info *map, const cfi_private *cfi)
{
	u32 addr = cmd_ofs * cfi->device_type * cfi->interleave;
	if (cfi->device_type * cfi->interleave > map->bankwidth && (cmd_ofs & 0xff) == 0xaa)
		addr |= (cfi->device_type >> 1) * cfi->interleave;
	return addr;
}

inline void cfi_send_cmd(u32 cmd, u32 cmd_ofs, u32 base, const map_info *map, const cfi_private *cfi)
{
	map_write(map, cfi_cmd_word(cmd, map, cfi), base + cfi_cmd_offset(cmd_ofs, map, cfi));
}

/* The bus word as a value in the lanes' byte order. */
u32 cfi_word_value(const map_info *map, map_word w);
inline u8 cfi_query_byte(const map_info *map, u32 ofs) { return u8(cfi_word_value(map, map_read(map, ofs))); }
inline u16 cfi_query_word16(const map_info *map, u32 ofs)
{
	return u16(cfi_word_value(map, map_read(map, ofs)));
}

/* Below 1000 microseconds a busy wait then a chance to reschedule; longer, a sleep in whole milliseconds. */
void cfi_delay_us(unsigned us);
/* With the chip's mutex held: sleeps until its waiters are woken, the mutex dropped meanwhile. */
void sleep_on_chip(flash_chip *chip);

/* The query probe's steps, shared with the command sets. */
int cfi_qry_present(map_info *map, u32 base, cfi_private *cfi);
int cfi_qry_mode_on(u32 base, map_info *map, cfi_private *cfi);
void cfi_qry_mode_off(u32 base, map_info *map, cfi_private *cfi);
/* A copy (kmalloc) of size bytes of the extended table at query address adr, or null. */
void *cfi_read_pri(map_info *map, u16 adr, u16 size, const char *name);

struct cfi_fixup_entry {
	u16 mfr; /* 0xffff: any */
	u16 id;  /* 0xffff: any */
	void (*fixup)(mtd_info *mtd);
};
constexpr u16 CFI_MFR_ANY = 0xffff, CFI_ID_ANY = 0xffff;
constexpr u16 CFI_MFR_INTEL = 0x0089, CFI_MFR_ATMEL = 0x001f, CFI_MFR_ST = 0x0020;
void cfi_fixup(mtd_info *mtd, const cfi_fixup_entry *fixups);

/* No operation runs: ready, status or a query mode. */
inline bool cfi_chip_idle(const flash_chip *chip) { return chip->state >= CHIP_READY && chip->state <= CHIP_ID_QUERY; }
/* Chips [0, upto] parked in state get their old state back, the last first, their waiters woken. */
void cfi_release_parked(cfi_private *cfi, int upto, int state);
/* Waits for each chip to be idle and parks it syncing, then gives them all back. */
void cfi_sync_chips(cfi_private *cfi);
/* Parks every idle chip suspended; -EAGAIN (and none parked) when one is busy. */
int cfi_suspend_chips(cfi_private *cfi);
/* Each chip parked suspended gets cmd and is ready again; the others print not_suspended, when given. */
void cfi_resume_chips(map_info *map, u32 cmd, const char *not_suspended);

/* The status bytes of all chips in a bus word, ORed. */
unsigned long cfi_merge_status(const map_info *map, map_word w);

/* A command set's chip arbitration, for the shared routines below; both run with the chip's mutex held. */
struct cfi_chip_ops {
	int (*get_chip)(map_info *map, flash_chip *chip, unsigned long adr, int mode); /* 0 or an error */
	void (*put_chip)(map_info *map, flash_chip *chip, unsigned long adr);
};
/* Every chip gets cmd (its read-array command) and is left shut down: nothing starts on it afterwards. */
void cfi_shutdown_chips(map_info *map, u32 cmd, const cfi_chip_ops *ops);
using cfi_read_onechip_t = int (*)(map_info *map, flash_chip *chip, unsigned long adr, size_t len, u8 *buf);
/* Reads [from, from + len) chip by chip with read_onechip, adding each part to *retlen; its first error. */
int cfi_read_chips(map_info *map, u64 from, size_t len, size_t *retlen, u8 *buf, cfi_read_onechip_t read_onechip);
/* Firmware-hub locks: each block's lock register, 4 MiB below it, set (lock) or cleared. */
int cfi_fwh_lock(mtd_info *mtd, u64 ofs, u64 len, bool lock, const cfi_chip_ops *ops);

/*
 * The device's size and region table, every chip's regions in turn, with a
 * lock map per region when asked, each entry logged at debug level after
 * prefix. -ENOMEM, or -EINVAL when the regions do not sum to the chip; the
 * caller frees what was made.
 */
int cfi_build_erase_regions(mtd_info *mtd, const cfi_private *cfi, bool lockmaps, const char *prefix);

using varsize_frob_t = int (*)(map_info *map, flash_chip *chip, unsigned long adr, int len, void *thunk);
/* Calls frob for each erase block of [ofs, ofs + len); -EINVAL when either end is off a block boundary. */
int cfi_varsize_frob(mtd_info *mtd, varsize_frob_t frob, u64 ofs, size_t len, void *thunk);
/* Erases the request's blocks one by one with erase_block, then completes the request. */
int cfi_erase_varsize_blocks(mtd_info *mtd, erase_info *instr, varsize_frob_t erase_block);

/* The Intel/Sharp extended query table: 19 fixed bytes, then a tail by version. */
struct __attribute__((packed)) cfi_pri_intelext {
	u8 pri[3];
	u8 major_version;
	u8 minor_version;
	u32 feature_bits;
	u8 suspend_bits;
	u16 block_status_mask;
	u8 vcc_optimum;
	u8 vpp_optimum;
	u8 num_protection_fields;
	u16 prot_reg_addr;
	u8 fact_prot_reg_size;
	u8 user_prot_reg_size;
	u8 extra[];
};
static_assert(sizeof(cfi_pri_intelext) == 19 && __builtin_offsetof(cfi_pri_intelext, suspend_bits) == 9);

/* The Intel/Sharp set; 0x0003 and 0x0200 chips are driven by the same entry. */
mtd_info *cfi_cmdset_0001(map_info *map, int primary);
mtd_info *cfi_cmdset_0003(map_info *map, int primary);
mtd_info *cfi_cmdset_0200(map_info *map, int primary);
/* The AMD/Fujitsu set, also for 0x0006 and 0x0701. */
extern "C" mtd_info *cfi_cmdset_0002(map_info *map, int primary);
/* The ST Advanced Architecture set: the same commands, a simpler driver; write unit 8 bytes. */
mtd_info *cfi_cmdset_0020(map_info *map, int primary);
