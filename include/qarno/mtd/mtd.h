/*
 * Memory-technology devices: raw flash (or flash-like memory) addressed by
 * byte offset, with erase blocks, an optional out-of-band area per write
 * unit, bad blocks, locks and one-time-programmable areas.
 *
 * A chip driver fills an mtd_info and registers it (add_mtd_device, or
 * through partitions: mtd_device_parse_register); everybody else reaches
 * the driver only through the checked wrappers below. Offsets and lengths
 * are 64-bit and device-relative.
 *
 * Locks: mtd_table_mutex guards the device numbers, the user list and
 * every use_count; users' add and remove calls and the __ forms run with
 * it held. The wrappers take no lock: a device serialises itself.
 */
#pragma once

#include <qarno/device.h>
#include <qarno/mutex.h>
#include <qarno/notifier.h>
#include <qarno/types.h>

struct backing_dev_info;
struct kvec;
struct module;
struct mtd_info;

constexpr u8 MTD_TYPE_ABSENT = 0, MTD_TYPE_RAM = 1, MTD_TYPE_ROM = 2, MTD_TYPE_NOR = 3, MTD_TYPE_NAND = 4,
	     MTD_TYPE_DATAFLASH = 6, MTD_TYPE_UBI = 7;

constexpr u32 MTD_FLAG_WRITEABLE = 0x400;       /* writes, erases and bad-block marks allowed */
constexpr u32 MTD_FLAG_BIT_WRITEABLE = 0x800;   /* single bits can be programmed */
constexpr u32 MTD_FLAG_NO_ERASE = 0x1000;       /* writes need no erase first */
constexpr u32 MTD_FLAG_LOCKED_AT_POWERUP = 0x2000; /* unlocked at registration */
constexpr u32 MTD_FLAG_CAP_NORFLASH = MTD_FLAG_WRITEABLE | MTD_FLAG_BIT_WRITEABLE;

constexpr u8 MTD_ERASE_STATE_DONE = 0x08, MTD_ERASE_STATE_FAILED = 0x10;
constexpr u64 MTD_FAIL_ADDR_UNKNOWN = ~0ull;

/* Where the OOB bytes of a request go. */
constexpr u32 MTD_OOB_MODE_PLACE = 0, MTD_OOB_MODE_AUTO = 1, MTD_OOB_MODE_RAW = 2;

/* Major of the character devices: minor 2N "mtdN", 2N + 1 "mtdNro". */
constexpr unsigned MTD_CHAR_MAJOR = 90, MTD_BLOCK_MAJOR = 31;

struct mtd_erase_region {
	u64 offset; /* start of the region */
	u32 erasesize;
	u32 numblocks;
	unsigned long *lockmap; /* per-block lock bits of the chip driver */
};

/*
 * An erase request, owned by its caller. When the erase slot returns 0 the
 * driver (now or later) sets state and calls mtd_erase_callback.
 */
struct erase_info {
	mtd_info *mtd;
	u64 addr;
	u64 len;
	u64 fail_addr; /* MTD_FAIL_ADDR_UNKNOWN: no failure address */
	u32 time;
	u32 retries;
	u32 dev;
	u32 cell;
	void (*callback)(erase_info *self);
	unsigned long priv;
	u8 state; /* MTD_ERASE_STATE_*; anything else: not finished */
	erase_info *next;
};

struct mtd_oob_request {
	u32 mode; /* MTD_OOB_MODE_* */
	u32 len;  /* data bytes */
	u32 retlen;
	u32 ooblen;
	u32 oobretlen;
	u32 ooboffs; /* in the OOB area of the first page */
	u8 *datbuf;  /* or null */
	u8 *oobbuf;  /* or null */
};
static_assert(sizeof(mtd_oob_request) == 32 && __builtin_offsetof(mtd_oob_request, datbuf) == 24);

struct nand_oobfree {
	u32 offset;
	u32 length;
};

/* An OOB layout: where the ECC bytes sit and which bytes are free. */
struct nand_oob_layout {
	u32 eccbytes;
	u32 eccpos[640];
	u32 oobavail;
	nand_oobfree oobfree[32]; /* ends at the first entry of length 0 */
};

struct mtd_ecc_stats {
	u32 corrected;
	u32 failed;
	u32 badblocks;
	u32 bbtblocks;
};

struct mtd_info {
	u8 type;   /* MTD_TYPE_* */
	u32 flags; /* MTD_FLAG_* */
	u64 size;
	u32 erasesize;  /* the largest, with several erase regions */
	u32 writesize;  /* never 0 */
	u32 writebufsize;
	u32 oobsize;
	u32 oobavail;
	u32 erasesize_shift; /* these four: set at registration; 0 unless a power of two */
	u32 writesize_shift;
	u32 erasesize_mask;
	u32 writesize_mask;
	u32 bitflip_threshold; /* corrected flips per step from which a read says -EUCLEAN */
	const char *name;      /* not owned */
	int index;
	nand_oob_layout *ecc_layout;
	u32 ecc_strength; /* 0: no ECC */
	int numeraseregions;
	mtd_erase_region *erase_regions;

	int (*erase)(mtd_info *mtd, erase_info *instr);
	int (*point)(mtd_info *mtd, u64 from, size_t len, size_t *retlen, void **virt, u64 *phys);
	int (*unpoint)(mtd_info *mtd, u64 from, size_t len);
	unsigned long (*get_unmapped_area)(mtd_info *mtd, unsigned long len, unsigned long offset,
					   unsigned long flags);
	int (*read)(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
	int (*write)(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
	int (*panic_write)(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
	int (*read_oob)(mtd_info *mtd, u64 from, mtd_oob_request *ops);
	int (*write_oob)(mtd_info *mtd, u64 to, mtd_oob_request *ops);
	int (*get_fact_prot_info)(mtd_info *mtd, void *buf, size_t len);
	int (*read_fact_prot_reg)(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
	int (*get_user_prot_info)(mtd_info *mtd, void *buf, size_t len);
	int (*read_user_prot_reg)(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
	int (*write_user_prot_reg)(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
	int (*lock_user_prot_reg)(mtd_info *mtd, u64 from, size_t len);
	int (*writev)(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen);
	void (*sync)(mtd_info *mtd);
	int (*lock)(mtd_info *mtd, u64 ofs, u64 len);
	int (*unlock)(mtd_info *mtd, u64 ofs, u64 len);
	int (*is_locked)(mtd_info *mtd, u64 ofs, u64 len);
	int (*block_isbad)(mtd_info *mtd, u64 ofs);
	int (*block_markbad)(mtd_info *mtd, u64 ofs);
	int (*suspend)(mtd_info *mtd);
	void (*resume)(mtd_info *mtd);
	int (*get_device)(mtd_info *mtd);
	void (*put_device)(mtd_info *mtd);

	backing_dev_info *bdi; /* null: chosen by type at registration */
	notifier_block reboot_notifier;
	mtd_ecc_stats ecc_stats;
	int subpage_shift; /* log2 of write units per sub-page */
	void *priv;
	module *owner;
	::device dev; /* in class "mtd" */
	int use_count;
};
/* Drivers loaded as modules are compiled against this layout. */
static_assert(__builtin_offsetof(mtd_info, size) == 8 && __builtin_offsetof(mtd_info, name) == 56 &&
	      __builtin_offsetof(mtd_info, erase_regions) == 76 && __builtin_offsetof(mtd_info, erase) == 80 &&
	      __builtin_offsetof(mtd_info, put_device) == 180 && __builtin_offsetof(mtd_info, bdi) == 184 &&
	      __builtin_offsetof(mtd_info, ecc_stats) == 200 && __builtin_offsetof(mtd_info, priv) == 220);

/* A user of the device table, told of every device that comes and goes. */
struct mtd_notifier {
	void (*add)(mtd_info *mtd);
	void (*remove)(mtd_info *mtd);
	list_head list;
};

extern ::mutex mtd_table_mutex;
extern device_class mtd_class;
extern backing_dev_info mtd_bdi_unmappable, mtd_bdi_ro_mappable, mtd_bdi_rw_mappable;

inline mtd_info *dev_to_mtd(device *dev) { return static_cast<mtd_info *>(dev_get_drvdata(dev)); }

/* 0, or 1 (not an error) when no number or no sysfs device could be had. */
int add_mtd_device(mtd_info *mtd);
/* 0, -ENODEV when mtd is not the registered device of its number, -EBUSY while referenced. */
int del_mtd_device(mtd_info *mtd);
void register_mtd_user(mtd_notifier *n);
int unregister_mtd_user(mtd_notifier *n);
/* The registered device of the lowest number >= i, or null; the caller holds mtd_table_mutex. */
mtd_info *__mtd_next_device(int i);
#define mtd_for_each_device(mtd) for (mtd = __mtd_next_device(0); mtd; mtd = __mtd_next_device(mtd->index + 1))

/* Referenced devices, or error pointers (-ENODEV when not found). */
mtd_info *get_mtd_device(mtd_info *mtd, int num);
mtd_info *get_mtd_device_nm(const char *name);
int __get_mtd_device(mtd_info *mtd);
void put_mtd_device(mtd_info *mtd);
void __put_mtd_device(mtd_info *mtd);

int mtd_erase(mtd_info *mtd, erase_info *instr);
int mtd_point(mtd_info *mtd, u64 from, size_t len, size_t *retlen, void **virt, u64 *phys);
int mtd_unpoint(mtd_info *mtd, u64 from, size_t len);
unsigned long mtd_get_unmapped_area(mtd_info *mtd, unsigned long len, unsigned long offset, unsigned long flags);
/* 0, -EUCLEAN (data corrected near the ECC's limit), -EBADMSG (uncorrectable, delivered) or an error. */
int mtd_read(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
int mtd_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
int mtd_panic_write(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
int mtd_read_oob(mtd_info *mtd, u64 from, mtd_oob_request *ops);
int mtd_write_oob(mtd_info *mtd, u64 to, mtd_oob_request *ops);
int mtd_get_fact_prot_info(mtd_info *mtd, void *buf, size_t len);
int mtd_read_fact_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
int mtd_get_user_prot_info(mtd_info *mtd, void *buf, size_t len);
int mtd_read_user_prot_reg(mtd_info *mtd, u64 from, size_t len, size_t *retlen, u8 *buf);
int mtd_write_user_prot_reg(mtd_info *mtd, u64 to, size_t len, size_t *retlen, const u8 *buf);
int mtd_lock_user_prot_reg(mtd_info *mtd, u64 from, size_t len);
int mtd_writev(mtd_info *mtd, const kvec *vecs, unsigned long count, u64 to, size_t *retlen);
int mtd_lock(mtd_info *mtd, u64 ofs, u64 len);
int mtd_unlock(mtd_info *mtd, u64 ofs, u64 len);
int mtd_is_locked(mtd_info *mtd, u64 ofs, u64 len);
int mtd_block_isbad(mtd_info *mtd, u64 ofs);
int mtd_block_markbad(mtd_info *mtd, u64 ofs);
void mtd_sync(mtd_info *mtd);
int mtd_suspend(mtd_info *mtd);
void mtd_resume(mtd_info *mtd);
inline bool mtd_can_have_bb(const mtd_info *mtd) { return mtd->block_isbad; }

/* The completion step of every erase driver: partition offsets back, then the caller's callback. */
void mtd_erase_callback(erase_info *instr);

/* A buffer of at most *size bytes (never less than a page or a write unit); *size is what was had. */
void *mtd_kmalloc_up_to(const mtd_info *mtd, size_t *size);

inline u32 mtd_div_by_eb(u64 sz, const mtd_info *mtd)
{
	return mtd->erasesize_shift ? u32(sz >> mtd->erasesize_shift) : u32(sz / mtd->erasesize);
}
inline u32 mtd_mod_by_eb(u64 sz, const mtd_info *mtd)
{
	return mtd->erasesize_shift ? u32(sz) & mtd->erasesize_mask : u32(sz % mtd->erasesize);
}
inline u32 mtd_mod_by_ws(u64 sz, const mtd_info *mtd)
{
	return mtd->writesize_shift ? u32(sz) & mtd->writesize_mask : u32(sz % mtd->writesize);
}
