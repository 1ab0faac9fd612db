/*
 * What every map shares: the bank-width check and the bulk read.
 */
#include <qarno/export.h>
#include <qarno/mtd/map.h>
#include <qarno/printk.h>

void simple_map_init(map_info *map)
{
	BUG_ON(!map_bankwidth_supported(map->bankwidth));
}
EXPORT_SYMBOL(simple_map_init);

void map_copy_from(const map_info *map, void *to, unsigned long from, ssize_t len)
{
	u8 *out = static_cast<u8 *>(to);
	if (map->cached) {
		memcpy(out, static_cast<const u8 *>(map->cached) + from, len);
		return;
	}
	/* Uncached I/O memory: bytes up to an aligned word, then whole words. */
	for (; len > 0 && ((map_addr(map, from) & 3) || len < 4); len--)
		*out++ = __raw_readb(map_addr(map, from++));
	for (; len >= 4; len -= 4, from += 4, out += 4) {
		u32 w = __raw_readl(map_addr(map, from));
		memcpy(out, &w, 4);
	}
	for (; len > 0; len--)
		*out++ = __raw_readb(map_addr(map, from++));
}
EXPORT_SYMBOL(map_copy_from);
