/*
 * BIOS geometry of SCSI disks: the partition table's end cylinder, head and
 * sector say how the disk was laid out, if they agree with its sizes; else
 * a geometry of at most 1024 cylinders and 62 sectors, and at last the
 * 64/32 or 255/63 translations.
 */
#include <qarno/block_device.h>
#include <qarno/genhd.h>
#include <qarno/scsicam.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace {

// Four 16-byte entries fill the first 64 bytes, so the two signature bytes that scsi_partsize
// checks land at buf[64] and buf[65].
constexpr unsigned MBR_TABLE_OFFSET = 0x1be, MBR_TABLE_BYTES = 66;

struct mbr_entry {
	u8 boot_ind, head, sector, cyl, sys_ind, end_head, end_sector, end_cyl;
	u8 start_sect[4], nr_sects[4];
};
static_assert(sizeof(mbr_entry) == 16);

u32 le32_at(const u8 *b) { return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24; }
// The top two bits of the sector byte are bits 8 and 9 of the cylinder: cyl 0xff with sector 0xc1
// gives 255 + 768 = 1023.
unsigned cylinder(u8 cyl, u8 sector) { return cyl + ((sector & 0xc0) << 2); }

/* At most 1024 cylinders and 62 sectors; 0 when no cylinders are left. */
bool setsize(unsigned long capacity, unsigned *cyls, unsigned *hds, unsigned *secs)
{
	// Heads and then sectors are rounded up so that cylinders stay within 1024. A capacity of
	// 2000000 gives 31 heads, raised to 32, then 61 sectors, raised to 62, and 2000000 / 1984 =
	// 1008 cylinders.
	unsigned long heads = capacity / (1024 * 62), sectors = 62, cylinders = 1024;
	if (capacity % (1024 * 62)) {
		heads++;
		unsigned long temp = 1024 * heads;
		sectors = capacity / temp;
		if (capacity % temp) {
			sectors++;
			cylinders = capacity / (heads * sectors);
		}
	}
	*cyls = unsigned(cylinders);
	*hds = unsigned(heads);
	*secs = unsigned(sectors);
	return cylinders != 0;
}

} // namespace

u8 *scsi_bios_ptable(block_device *bdev)
{
	u8 *res = static_cast<u8 *>(kmalloc(MBR_TABLE_BYTES, GFP_KERNEL));
	if (!res)
		return nullptr;
	Sector sect;
	const u8 *data = read_dev_sector(bdev->bd_whole, 0, &sect);
	if (!data) {
		kfree(res);
		return nullptr;
	}
	// The copy must be made before put_dev_sector gives the sector's page back; the caller frees
	// it with kfree.
	memcpy(res, data + MBR_TABLE_OFFSET, MBR_TABLE_BYTES);
	put_dev_sector(&sect);
	return res;
}

// Returns 0 with all three outputs set, or -1 with none of them touched.
int scsi_partsize(const u8 *buf, unsigned long capacity, unsigned *cyls, unsigned *hds, unsigned *secs)
{
	if (buf[64] != 0x55 || buf[65] != 0xaa)
		return -1;
	const mbr_entry *largest = nullptr;
	unsigned largest_cyl = 0;
	for (int i = 0; i < 4; i++) {
		const mbr_entry *p = reinterpret_cast<const mbr_entry *>(buf) + i;
		if (!p->sys_ind)
			continue;
		unsigned cyl = cylinder(p->cyl, p->sector);
		// The used entry with the highest start cylinder wins, and the earlier one on a tie; the
		// null test lets an entry at cylinder 0 in.
		if (!largest || cyl > largest_cyl) {
			largest = p;
			largest_cyl = cyl;
		}
	}
	if (!largest)
		return -1;

	u32 end_cyl = cylinder(largest->end_cyl, largest->end_sector);
	u32 end_head = largest->end_head;
	u32 end_sector = largest->end_sector & 0x3f;
	// end_sector is a divisor below, so zero has to stop here.
	if (!end_sector)
		return -1;
	u32 physical_end = (end_cyl + 1) * (end_head + 1) * end_sector;
	u32 logical_end = le32_at(largest->start_sect) + le32_at(largest->nr_sects);
	// The table cannot hold a cylinder above 1023, so for an entry at that limit the end is worked
	// out from the sector counts. With end_head 254, end_sector 63 and logical_end 32901120,
	// ext_cyl is 2047 and 2048 * 255 * 63 matches logical_end.
	u32 ext_cyl = (logical_end - (end_head + 1) * end_sector) / (end_head + 1) / end_sector;
	u32 ext_physical_end = (ext_cyl + 1) * (end_head + 1) * end_sector;
	if (logical_end != physical_end && (end_cyl != 1023 || ext_physical_end != logical_end))
		return -1;
	*secs = end_sector;
	*hds = end_head + 1;
	*cyls = unsigned(capacity / ((end_head + 1) * end_sector));
	return 0;
}

int scsicam_bios_param(block_device *bdev, u64 capacity, int *ip)
{
	u8 *p = scsi_bios_ptable(bdev);
	if (!p)
		return -1;
	unsigned cyls = 0, hds = 0, secs = 0;
	int ret = scsi_partsize(p, (unsigned long)(u32)capacity, &cyls, &hds, &secs);
	kfree(p);
	if (ret == -1 && capacity < (1ull << 32))
		ret = setsize((unsigned long)capacity, &cyls, &hds, &secs) ? 0 : -1;
	// setsize needs 256 heads or more once capacity passes 255 * 63488 = 16189440, so its answer
	// is replaced here for larger disks.
	if (ret || hds > 255 || secs > 63) {
		// A 64/32 cylinder holds 2048 sectors, hence the shift by 11; more than 65534 of them
		// switches to 255/63.
		if ((capacity >> 11) > 65534) {
			hds = 255;
			secs = 63;
		} else {
			hds = 64;
			secs = 32;
		}
		cyls = capacity > 65535ull * 63 * 255 ? 65535 : unsigned(capacity / (hds * secs));
	}
	ip[0] = int(hds);
	ip[1] = int(secs);
	ip[2] = int(cyls);
	return 0;
}
