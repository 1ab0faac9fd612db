/*
 * The PC master boot record: four primary entries and the chain of
 * extended boot records holding the logical partitions, numbered from 5.
 */
#include "check.h"

#include <qarno/kernel.h>
#include <qarno/string.h>

/* Partition types (the entry's system byte). */
enum {
	EXTENDED = 0x05,
	EXTENDED_LBA = 0x0f,    /* the same, addressed by sector number only */
	SWAP = 0x82,
	DATA = 0x83,
	EXTENDED_HIDDEN = 0x85, /* an extended partition that other systems' tools leave alone */
	LVM = 0x8e,
	RAID_AUTODETECT = 0xfd,
	DM6_AUX = 0x54,
	EZD = 0x55,
	EFI_PMBR = 0xee,
};

/* Logical-partition links in a row that may add nothing before the walk gives up. */
#define MAX_BARREN_LINKS 100

static const unsigned TABLE = 0x1be;

struct dos_entry {
	u8 boot_ind;
	u8 type;
	u32 start;
	u32 size;
};

static dos_entry entry_at(const u8 *sector, int i)
{
	const u8 *p = sector + TABLE + 16 * i;
	return { p[0], p[4], get_le32(p + 8), get_le32(p + 12) };
}

static bool is_extended(u8 type)
{
	return type == EXTENDED || type == EXTENDED_LBA || type == EXTENDED_HIDDEN;
}

static bool magic_present(const u8 *sector)
{
	return sector[510] == 0x55 && sector[511] == 0xaa;
}

/* An AIX disk: its label, no PC partition kinds, and an LVM record in sector 7. */
static bool aix_magic_present(parsed_partitions *state, const u8 *sector)
{
	static const u8 aix_magic[4] = { 0xc9, 0xc2, 0xd4, 0xc1 };
	if (memcmp(sector, aix_magic, 4))
		return false;
	for (int i = 0; i < 4; i++) {
		u8 t = entry_at(sector, i).type;
		if (is_extended(t) || t == SWAP || t == DATA || t == LVM || t == RAID_AUTODETECT)
			return false;
	}
	Sector sect;
	const u8 *d = read_part_sector(state, 7, &sect);
	bool lvm = d && !memcmp(d, "_LVM", 4);
	put_part_sector(state, &sect);
	return lvm;
}

/* A FAT boot sector (a floppy-like disk without partitions). */
static bool fat_valid(const u8 *sector)
{
	u8 media = sector[0x15];
	return get_le16(sector + 0x0e) && sector[0x10] && (media == 0xf0 || media >= 0xf8);
}

static void set_info(parsed_partitions *state, int slot, u32 disksig, u8 type)
{
	if (slot >= state->limit)
		return;
	parsed_partition *p = &state->parts[slot];
	snprintf(p->info.uuid, sizeof(p->info.uuid), "%08x-%02x", disksig, slot);
	p->info.volname[0] = '\0';
	p->has_info = true;
	if (type == RAID_AUTODETECT)
		p->flags = PART_FLAG_RAID;
}

/*
 * One link of the chain at this_sector: its data entries become the next
 * slots. Returns the link entry, or an entry of size 0 when the walk ends.
 */
static dos_entry read_link(parsed_partitions *state, u64 this_sector, u64 this_size, u64 first_sector,
			   u64 first_size, u32 disksig, int *barren)
{
	unsigned sf = sector_factor(state);
	dos_entry link = {};
	Sector sect;
	const u8 *data = read_part_sector(state, this_sector, &sect);
	if (!data || !magic_present(data))
		goto out;
	for (int i = 0; i < 4; i++) {
		dos_entry e = entry_at(data, i);
		if (!e.size || is_extended(e.type))
			continue;
		u64 offs = (u64)e.start * sf, size = (u64)e.size * sf, pos = this_sector + offs;
		/* The third and fourth entries are trusted only inside the extended partition. */
		if (i >= 2 && (offs + size > this_size || pos < first_sector || pos + size > first_sector + first_size))
			continue;
		put_partition(state, state->next, pos, size);
		set_info(state, state->next, disksig, e.type);
		*barren = 0;
		if (++state->next >= state->limit)
			goto out;
	}
	for (int i = 0; i < 4; i++) {
		dos_entry e = entry_at(data, i);
		if (e.size && is_extended(e.type)) {
			link = e;
			break;
		}
	}
out:
	put_part_sector(state, &sect);
	return link;
}

/* The logical partitions of the extended partition at first_sector. */
static void parse_extended(parsed_partitions *state, u64 first_sector, u64 first_size, u32 disksig)
{
	unsigned sf = sector_factor(state);
	u64 this_sector = first_sector, this_size = first_size;
	int barren = 0;
	while (++barren <= MAX_BARREN_LINKS && state->next < state->limit) {
		dos_entry link = read_link(state, this_sector, this_size, first_sector, first_size, disksig, &barren);
		if (!link.size)
			return;
		this_sector = first_sector + (u64)link.start * sf;
		this_size = (u64)link.size * sf;
	}
}

int msdos_partition(parsed_partitions *state)
{
	unsigned sf = sector_factor(state);
	Sector sect;
	const u8 *data = read_part_sector(state, 0, &sect);
	if (!data)
		return -1;

	if (aix_magic_present(state, data)) {
		put_part_sector(state, &sect);
		part_log(state, " [AIX]");
		return 0;
	}
	if (!magic_present(data)) {
		put_part_sector(state, &sect);
		return 0;
	}
	for (int i = 0; i < 4; i++) {
		u8 boot = entry_at(data, i).boot_ind;
		if (boot && boot != 0x80) {
			bool fat = i == 0 && fat_valid(data);
			put_part_sector(state, &sect);
			if (!fat)
				return 0;
			part_log(state, "\n");
			return 1;
		}
	}
	for (int i = 0; i < 4; i++) {
		if (entry_at(data, i).type == EFI_PMBR) {
			put_part_sector(state, &sect);
			return 0;
		}
	}

	u32 disksig = get_le32(data + 0x1b8);
	state->next = 5;
	for (int slot = 1; slot <= 4; slot++) {
		dos_entry e = entry_at(data, slot - 1);
		u64 start = (u64)e.start * sf, size = (u64)e.size * sf;
		if (!size)
			continue;
		if (is_extended(e.type)) {
			/* Only the boot record itself, so that nothing writes over the chain by mistake. */
			put_partition(state, slot, start, min_t<u64>(size, max(sf, 2u)));
			part_log(state, " <");
			parse_extended(state, start, size, disksig);
			part_log(state, " >");
			continue;
		}
		put_partition(state, slot, start, size);
		set_info(state, slot, disksig, e.type);
		if (e.type == DM6_AUX)
			part_log(state, "[DM]");
		if (e.type == EZD)
			part_log(state, "[EZD]");
	}
	part_log(state, "\n");
	/* No nested label kinds (BSD, Solaris, UnixWare, Minix) are read here. */
	put_part_sector(state, &sect);
	return 1;
}
