/*
 * A flash window and the chip drivers that reach chips through it.
 *
 * A map driver describes where a window lies (map_info) and asks a chip
 * driver by name (do_map_probe) to find out what sits in it; the chip
 * driver builds the flash device. Every access to the window is one bus
 * word of bankwidth bytes (1, 2 or 4) through the map's accessors, never
 * a plain load, so that the hosted build can route the window to its chip
 * models.
 */
#pragma once

#include <qarno/bug.h>
#include <qarno/list.h>
#include <qarno/string.h>
#include <qarno/types.h>
#include <asm/io.h>

struct module;
struct mtd_info;
struct mtd_chip_driver;

/* One bus access: the low bankwidth bytes (in memory order) are significant. */
struct map_word {
	u32 x;
};

struct map_info {
	const char *name;
	u32 size;
	u32 phys;
	void *virt;
	void *cached; /* a cached view for bulk reads, or null */
	int swap;     /* lane byte order: 0, 1 host; 2 little-endian; 3 big-endian */
	int bankwidth;
	void (*inval_cache)(map_info *map, unsigned long from, ssize_t len);
	void (*set_vpp)(map_info *map, int on);
	unsigned long pfow_base;
	unsigned long map_priv_1;
	unsigned long map_priv_2;
	void *fldrv_priv;
	void *chip_priv;          /* cfi_private of the probe that found the chips */
	mtd_chip_driver *chip_drv; /* the command set that drives them */
};
static_assert(sizeof(map_info) == 60 && __builtin_offsetof(map_info, chip_priv) == 52);

constexpr int MAP_SWAP_BIG = 3;

inline bool map_bankwidth_supported(int w) { return w == 1 || w == 2 || w == 4; }

inline unsigned long map_addr(const map_info *map, unsigned long ofs)
{
	return reinterpret_cast<unsigned long>(map->virt) + ofs;
}

inline map_word map_read(const map_info *map, unsigned long ofs)
{
	switch (map->bankwidth) {
	case 1: return { __raw_readb(map_addr(map, ofs)) };
	case 2: return { __raw_readw(map_addr(map, ofs)) };
	case 4: return { __raw_readl(map_addr(map, ofs)) };
	}
	BUG();
}

inline void map_write(const map_info *map, map_word w, unsigned long ofs)
{
	switch (map->bankwidth) {
	case 1: __raw_writeb(u8(w.x), map_addr(map, ofs)); break;
	case 2: __raw_writew(u16(w.x), map_addr(map, ofs)); break;
	case 4: __raw_writel(w.x, map_addr(map, ofs)); break;
	default: BUG();
	}
	__sync_synchronize();
}

/* Bulk read: from the cached view when there is one, else word by word through the window. */
void map_copy_from(const map_info *map, void *to, unsigned long from, ssize_t len);

inline u32 map_word_mask(const map_info *map) { return map->bankwidth == 4 ? ~0u : (1u << (8 * map->bankwidth)) - 1; }

inline bool map_word_equal(const map_info *map, map_word a, map_word b)
{
	return ((a.x ^ b.x) & map_word_mask(map)) == 0;
}

inline map_word map_word_ff(const map_info *map) { return { map_word_mask(map) }; }

/* A bus word from bankwidth bytes of buf, any alignment. */
inline map_word map_word_load(const map_info *map, const void *buf)
{
	map_word w = { 0 };
	memcpy(&w.x, buf, map->bankwidth);
	return w;
}

/* Bytes start to start + len of w (byte i: window offset + i) from buf. */
inline map_word map_word_load_partial(const map_info *map, map_word w, const u8 *buf, int start, int len)
{
	u8 *b = reinterpret_cast<u8 *>(&w.x);
	for (int i = 0; i < len && start + i < map->bankwidth; i++)
		b[start + i] = buf[i];
	return w;
}

inline bool map_word_bits_any(const map_info *map, map_word w, map_word bits)
{
	return (w.x & bits.x & map_word_mask(map)) != 0;
}
inline bool map_word_bits_all(const map_info *map, map_word w, map_word bits)
{
	return (w.x & bits.x & map_word_mask(map)) == (bits.x & map_word_mask(map));
}

/* Checks the bank width; the accessors need nothing more set up. */
void simple_map_init(map_info *map);

/* A chip driver (probe set) or a command set (destroy only). */
struct mtd_chip_driver {
	mtd_info *(*probe)(map_info *map);
	void (*destroy)(mtd_info *mtd);
	module *owner; /* null: part of the kernel image */
	const char *name;
	list_head list;
};

void register_mtd_chip_driver(mtd_chip_driver *drv);
void unregister_mtd_chip_driver(mtd_chip_driver *drv);
/* The flash device the named chip driver builds over the window, or null. */
mtd_info *do_map_probe(const char *name, map_info *map);
void map_destroy(mtd_info *mtd);
