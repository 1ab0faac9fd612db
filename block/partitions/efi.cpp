/*
 * The GUID partition table: a header at LBA 1 and its copy at the end of
 * the disk, each with a CRC-checked array of 128-byte entries, behind a
 * protective MBR that keeps older tools off the disk.
 */
#include "check.h"

#include <qarno/crc32.h>
#include <qarno/ctype.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>

// efi_partition gets a checked header and entry array from find_valid_gpt and turns the usable
// entries into slots through put_partition. gpt_valid allocates and checks one copy of the table;
// on success its two buffers belong to the caller, who releases them with free_table. Block
// numbers in the table count logical blocks, while read_part_sector and put_partition take
// 512-byte sectors, so read_lba and efi_partition multiply by sector_factor. With force_gpt set,
// the protective MBR is not required and the disk's last block is also tried for the alternate
// header.
bool force_gpt;

static int __init force_gpt_fn(char *)
{
	force_gpt = true;
	return 1;
}
__setup("gpt", force_gpt_fn, 065);

enum {
	HDR_SIZE = 12,
	HDR_CRC = 16,
	HDR_MY_LBA = 24,
	HDR_ALT_LBA = 32,
	HDR_FIRST_LBA = 40,
	HDR_LAST_LBA = 48,
	HDR_DISK_GUID = 56,
	HDR_ENTRIES_LBA = 72,
	HDR_NUM_ENTRIES = 80,
	HDR_ENTRY_SIZE = 84,
	HDR_ENTRIES_CRC = 88,
	HDR_MIN_SIZE = 92,
	ENTRY_SIZE = 128,
	ENTRY_NAME_UNITS = 36,
	PMBR_TYPE = 0xee,
};

/* The most one allocation holds: a larger array cannot be read whole (and its size would not fit a size_t). */
static const u64 MAX_ENTRY_ARRAY = KMALLOC_MAX_SIZE;

/* a19d880f-05fc-4d3b-a006-743f0f84911e as stored. */
static const u8 raid_guid[16] = { 0x0f, 0x88, 0x9d, 0xa1, 0xfc, 0x05, 0x3b, 0x4d,
				  0xa0, 0x06, 0x74, 0x3f, 0x0f, 0x84, 0x91, 0x1e };

static u32 efi_crc32(const u8 *buf, size_t len)
{
	// crc32_le leaves the starting value and the final inversion to its caller; the table's
	// checksums use all ones for both.
	return crc32_le(~0u, buf, len) ^ ~0u;
}

static unsigned block_size(const parsed_partitions *state)
{
	return sector_factor(state) * 512;
}

static u64 last_lba(const parsed_partitions *state)
{
	// A 1 MiB device with 4096-byte blocks has 256 blocks, so the last is 255. A device smaller
	// than one block gives 0, the same as a device of exactly one.
	u64 blocks = state->bdev->bytes / block_size(state);
	return blocks ? blocks - 1 : 0;
}

/* Bytes copied from LBA lba on: fewer when a sector cannot be read. */
static size_t read_lba(parsed_partitions *state, u64 lba, u8 *buf, size_t count)
{
	// Only the starting block is checked here. A read that runs off the end stops when
	// read_part_sector refuses a sector, and the short count tells the caller.
	if (lba > last_lba(state))
		return 0;
	u64 n = lba * sector_factor(state);
	size_t total = 0;
	while (count) {
		Sector sect;
		const u8 *data = read_part_sector(state, n++, &sect);
		if (!data)
			break;
		size_t copied = min_t<size_t>(512, count);
		memcpy(buf + total, data, copied);
		put_part_sector(state, &sect);
		total += copied;
		count -= copied;
	}
	return total;
}

static bool pmbr_valid(parsed_partitions *state)
{
	u8 *mbr = (u8 *)kmalloc(512, GFP_KERNEL | __GFP_ZERO);
	if (!mbr)
		return false;
	// The count is not looked at: the buffer starts zeroed, so after a failed read the signature
	// test below refuses it.
	read_lba(state, 0, mbr, 512);
	bool ok = false;
	if (mbr[510] == 0x55 && mbr[511] == 0xaa) {
		for (int i = 0; i < 4 && !ok; i++) {
			const u8 *p = mbr + 0x1be + 16 * i;
			// One entry of the protective type is enough, but it must start at sector 1, right
			// behind the MBR.
			ok = p[4] == PMBR_TYPE && get_le32(p + 8) == 1;
		}
	}
	kfree(mbr);
	return ok;
}

struct gpt_table {
	u8 *header;
	u8 *entries;
};

static void free_table(gpt_table *t)
{
	kfree(t->header);
	kfree(t->entries);
	t->header = t->entries = nullptr;
}

static bool header_valid(parsed_partitions *state, u8 *h, u64 lba)
{
	unsigned bs = block_size(state);
	if (read_lba(state, lba, h, bs) < bs || memcmp(h, "EFI PART", 8))
		return false;
	u32 size = get_le32(h + HDR_SIZE);
	// The upper bound keeps the checksum inside the one-block buffer; the lower one makes it cover
	// the fields read here.
	if (size > bs || size < HDR_MIN_SIZE)
		return false;
	u8 stored[4];
	memcpy(stored, h + HDR_CRC, 4);
	// The checksum was made with its own field zero, so the field is cleared for the calculation
	// and then put back.
	memset(h + HDR_CRC, 0, 4);
	u32 computed = efi_crc32(h, size);
	memcpy(h + HDR_CRC, stored, 4);
	u32 crc = get_le32(stored);
	// A sound header must also name the block it was read from, so a copy placed elsewhere is
	// refused.
	if (computed != crc || get_le64(h + HDR_MY_LBA) != lba)
		return false;
	u64 last = last_lba(state);
	return get_le64(h + HDR_FIRST_LBA) <= last && get_le64(h + HDR_LAST_LBA) <= last &&
	       get_le32(h + HDR_ENTRY_SIZE) == ENTRY_SIZE;
}

/* The header at lba with its entry array, when both are whole and sound. */
static bool gpt_valid(parsed_partitions *state, u64 lba, gpt_table *t)
{
	t->header = (u8 *)kmalloc(block_size(state), GFP_KERNEL);
	t->entries = nullptr;
	if (!t->header || !header_valid(state, t->header, lba))
		goto fail;
	{
		// Widened before multiplying: 2^25 entries of 128 bytes make 2^32, which would wrap to 0
		// in 32 bits.
		u64 bytes = (u64)get_le32(t->header + HDR_NUM_ENTRIES) * ENTRY_SIZE;
		if (!bytes || bytes > MAX_ENTRY_ARRAY)
			goto fail;
		t->entries = (u8 *)kmalloc(bytes, GFP_KERNEL | __GFP_ZERO);
		if (!t->entries || read_lba(state, get_le64(t->header + HDR_ENTRIES_LBA), t->entries, bytes) < bytes ||
		    efi_crc32(t->entries, bytes) != get_le32(t->header + HDR_ENTRIES_CRC))
			goto fail;
	}
	return true;
fail:
	// Either pointer may be null here. Both are null afterwards, so a failed call leaves the
	// caller nothing to release.
	free_table(t);
	return false;
}

static bool differ64(const u8 *p, const u8 *a, unsigned off_p, unsigned off_a, const char *what)
{
	u64 x = get_le64(p + off_p), y = get_le64(a + off_a);
	if (x == y)
		return false;
	printk(KERN_WARNING "%s", what);
	printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)x, (long long)y);
	return true;
}

static bool differ32(const u8 *p, const u8 *a, unsigned off, const char *fmt)
{
	u32 x = get_le32(p + off), y = get_le32(a + off);
	if (x == y)
		return false;
	// Unlike the text given to differ64, fmt carries its own log level and must have two
	// conversions for the values.
	printk(fmt, x, y);
	return true;
}

static bool off_end(u64 lba, u64 last, const char *what)
{
	if (lba == last)
		return false;
	printk(KERN_WARNING "%s", what);
	printk(KERN_WARNING "GPT:%lld != %lld\n", (long long)lba, (long long)last);
	return true;
}

/* Warns of every way the two headers disagree. */
static void compare_gpts(const u8 *p, const u8 *a, u64 last)
{
	// The count only decides whether the closing hint is printed; a mismatch does not reject
	// either table.
	int diff = 0;
	diff += differ64(p, a, HDR_MY_LBA, HDR_ALT_LBA, "GPT:Primary header LBA != Alt. header alternate_lba\n");
	diff += differ64(p, a, HDR_ALT_LBA, HDR_MY_LBA, "GPT:Primary header alternate_lba != Alt. header my_lba\n");
	diff += differ64(p, a, HDR_FIRST_LBA, HDR_FIRST_LBA, "GPT:first_usable_lbas don't match.\n");
	diff += differ64(p, a, HDR_LAST_LBA, HDR_LAST_LBA, "GPT:last_usable_lbas don't match.\n");
	if (memcmp(p + HDR_DISK_GUID, a + HDR_DISK_GUID, 16)) {
		printk(KERN_WARNING "GPT:disk_guids don't match.\n");
		diff++;
	}
	diff += differ32(p, a, HDR_NUM_ENTRIES, KERN_WARNING "GPT:num_partition_entries don't match: 0x%x != 0x%x\n");
	diff += differ32(p, a, HDR_ENTRY_SIZE,
			 KERN_WARNING "GPT:sizeof_partition_entry values don't match: 0x%x != 0x%x\n");
	diff += differ32(p, a, HDR_ENTRIES_CRC,
			 KERN_WARNING "GPT:partition_entry_array_crc32 values don't match: 0x%x != 0x%x\n");
	diff += off_end(get_le64(p + HDR_ALT_LBA), last,
			"GPT:Primary header thinks Alt. header is not at the end of the disk.\n");
	diff += off_end(get_le64(a + HDR_MY_LBA), last, "GPT:Alternate GPT header not at the end of the disk.\n");
	if (diff)
		printk(KERN_WARNING "GPT: Use GNU Parted to correct GPT errors.\n");
}

static bool find_valid_gpt(parsed_partitions *state, gpt_table *use)
{
	if (!force_gpt && !pmbr_valid(state))
		return false;
	gpt_table pt = {}, at = {};
	bool good_p = gpt_valid(state, 1, &pt);
	// The alternate's place is known only from a good primary header. Without one, the forced try
	// at the last block is the only way to reach it.
	bool good_a = good_p && gpt_valid(state, get_le64(pt.header + HDR_ALT_LBA), &at);
	if (!good_a && force_gpt)
		good_a = gpt_valid(state, last_lba(state), &at);

	if (good_p && good_a) {
		compare_gpts(pt.header, at.header, last_lba(state));
		free_table(&at);
	} else if (good_p) {
		printk(KERN_WARNING "Alternate GPT is invalid, using primary GPT.\n");
	} else if (good_a) {
		printk(KERN_WARNING "Primary GPT is invalid, using alternate GPT.\n");
		// The buffers change owner here, so at is not freed. The primary's own were released when
		// gpt_valid failed.
		pt = at;
	} else {
		return false;
	}
	*use = pt;
	return true;
}

static void entry_info(parsed_partition *p, const u8 *e)
{
	// The partition's own GUID follows the 16-byte type GUID; %pUl prints it in the little-endian
	// order used on disk.
	snprintf(p->info.uuid, sizeof(p->info.uuid), "%pUl", e + 16);
	/* Only the low byte of each UTF-16 unit; what would not print is shown as '!'. */
	int n = min_t<int>(ENTRY_NAME_UNITS, sizeof(p->info.volname) - 1);
	for (int i = 0; i < n; i++) {
		u8 c = e[56 + 2 * i];
		// A zero is kept as it is, so a short name ends there.
		p->info.volname[i] = c && !isprint(c) ? '!' : c;
	}
	p->info.volname[n] = '\0';
	p->has_info = true;
}

int efi_partition(parsed_partitions *state)
{
	gpt_table t;
	if (!find_valid_gpt(state, &t))
		return 0;
	unsigned sf = sector_factor(state);
	u64 last = last_lba(state);
	u32 count = get_le32(t.header + HDR_NUM_ENTRIES);
	static const u8 unused[16] = {};
	// Entry i becomes slot i + 1 and skipped entries keep their number: with entries 0 and 2 in
	// use, the slots are 1 and 3. The limit also keeps the direct access to parts below in range.
	for (u32 i = 0; i < count && (int)i < state->limit - 1; i++) {
		const u8 *e = t.entries + (size_t)i * ENTRY_SIZE;
		u64 start = get_le64(e + 32), end = get_le64(e + 40);
		/* An end more than one block before the start would make a size near 2^64. */
		if (!memcmp(e, unused, 16) || start > last || end > last || end + 1 < start)
			continue;
		// The end block is inclusive. With 4096-byte blocks, 256 to 511 becomes sector 2048 with a
		// size of 256 * 8 = 2048.
		put_partition(state, i + 1, start * sf, (end - start + 1) * sf);
		parsed_partition *p = &state->parts[i + 1];
		if (!memcmp(e, raid_guid, 16))
			p->flags = PART_FLAG_RAID;
		entry_info(p, e);
	}
	free_table(&t);
	part_log(state, "\n");
	return 1;
}
