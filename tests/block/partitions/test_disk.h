/*
 * A disk for the partition scanners made from a host-made image: reads
 * come from the image's stored sectors (zeros elsewhere) or from sectors a
 * test has patched; reads are counted per sector.
 */
#pragma once

#include "block/partitions/check.h"
#include "tests/block/partitions/part_images.h"

#include <qarno/crc32.h>
#include <qarno/string.h>

/* Too large for a kernel stack: tests keep theirs static. */
struct test_disk {
	part_source src;
	const part_image *img;
	static const int MAX_PATCHED = 8;
	int patched;
	u64 patch_sector[MAX_PATCHED];
	u8 patch_data[MAX_PATCHED][512];
	u64 fail_sector;   /* this sector's read fails (~0: none) */
	u64 count_sector;  /* reads of this sector are counted */
	unsigned counted;
	unsigned reads;
};

/* Beyond this many reads every read fails, so that a walk that would not end does. */
static const unsigned TEST_DISK_MAX_READS = 10000;

inline const u8 *test_disk_stored(const test_disk *d, u64 n)
{
	static const u8 zeros[512] = {};
	for (int i = 0; i < d->patched; i++)
		if (d->patch_sector[i] == n)
			return d->patch_data[i];
	for (u32 i = 0; i < d->img->stored; i++)
		if (d->img->index[i] == n)
			return d->img->data + (size_t)i * 512;
	return zeros;
}

inline u8 *test_disk_read(void *dev, u64 n, Sector *p)
{
	test_disk *d = (test_disk *)dev;
	p->v = nullptr;
	if (n == d->count_sector)
		d->counted++;
	if (n == d->fail_sector || ++d->reads > TEST_DISK_MAX_READS)
		return nullptr;
	p->v = d;
	return (u8 *)test_disk_stored(d, n);
}

inline void test_disk_put(void *, Sector *p) { p->v = nullptr; }

inline void test_disk_init(test_disk *d, const part_image *img, const char *name = "sda", int max_parts = 16)
{
	memset(d, 0, sizeof(*d));
	d->img = img;
	d->src = { name, img->sectors, img->sectors * 512, img->block_size, max_parts, d, test_disk_read, test_disk_put };
	d->fail_sector = d->count_sector = ~0ull;
}

/* A writable copy of sector n. */
inline u8 *test_disk_patch(test_disk *d, u64 n)
{
	for (int i = 0; i < d->patched; i++)
		if (d->patch_sector[i] == n)
			return d->patch_data[i];
	int i = d->patched;
	memcpy(d->patch_data[i], test_disk_stored(d, n), 512);
	d->patch_sector[i] = n;
	d->patched++;
	return d->patch_data[i];
}

inline void put_le32(u8 *p, u32 v)
{
	for (int i = 0; i < 4; i++)
		p[i] = (u8)(v >> 8 * i);
}

inline void put_le64(u8 *p, u64 v)
{
	put_le32(p, (u32)v);
	put_le32(p + 4, (u32)(v >> 32));
}

inline u32 uefi_crc(const u8 *p, size_t len) { return crc32_le(~0u, p, len) ^ ~0u; }

/* Makes the CRC of the GPT header at lba right again after a change. */
inline void gpt_fix_header_crc(test_disk *d, u64 lba)
{
	u8 *h = test_disk_patch(d, lba);
	put_le32(h + 16, 0);
	put_le32(h + 16, uefi_crc(h, get_le32(h + 12)));
}

/* Makes the array CRC in the header at lba match its entries of the first sector, then the header's. */
inline void gpt_fix_array_crc(test_disk *d, u64 lba)
{
	u8 *h = test_disk_patch(d, lba);
	u64 first = get_le64(h + 72);
	u32 len = get_le32(h + 80) * 128;
	u32 crc = ~0u;
	for (u32 done = 0; done < len; done += 512)
		crc = crc32_le(crc, test_disk_stored(d, first + done / 512), min(512u, len - done));
	put_le32(h + 88, crc ^ ~0u);
	gpt_fix_header_crc(d, lba);
}
