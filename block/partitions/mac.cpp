/*
 * The Apple partition map: a driver descriptor in block 0 naming the
 * block size, then one map entry per block from block 1 on.
 */
#include "check.h"

#include <qarno/string.h>

static const u16 DRIVER_MAGIC = 0x4552; /* "ER" */
static const u16 MAP_MAGIC = 0x504d;	/* "PM" */
static const u32 MAX_MAP_ENTRIES = 255;

enum { MAP_COUNT = 4, MAP_START = 8, MAP_BLOCKS = 12, MAP_TYPE = 48 };

int mac_partition(parsed_partitions *state)
{
	Sector sect;
	const u8 *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;
	u16 magic = get_be16(data), secsize = get_be16(data + 2);
	put_part_sector(state, &sect);
	/* An entry must lie inside one sector: other block sizes are not believed. */
	if (magic != DRIVER_MAGIC || !secsize || secsize % 512)
		return 0;
	unsigned factor = secsize / 512;

	data = read_part_sector(state, factor, &sect);
	if (!data)
		return -1;
	magic = get_be16(data);
	u32 count = get_be32(data + MAP_COUNT);
	put_part_sector(state, &sect);
	if (magic != MAP_MAGIC || count > MAX_MAP_ENTRIES)
		return 0;
	if (count >= (u32)state->limit)
		count = state->limit - 1;

	part_log(state, " [mac]");
	for (u32 slot = 1; slot <= count; slot++) {
		data = read_part_sector(state, (u64)slot * factor, &sect);
		if (!data)
			return -1;
		if (get_be16(data) != MAP_MAGIC) {
			put_part_sector(state, &sect);
			break;
		}
		put_partition(state, slot, (u64)get_be32(data + MAP_START) * factor,
			      (u64)get_be32(data + MAP_BLOCKS) * factor);
		if (!strncasecmp((const char *)data + MAP_TYPE, "Qarno_RAID", 10))
			state->parts[slot].flags = PART_FLAG_RAID;
		put_part_sector(state, &sect);
	}
	part_log(state, "\n");
	return 1;
}
