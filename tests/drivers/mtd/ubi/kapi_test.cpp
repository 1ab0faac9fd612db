/*
 * The UBI kernel interface over host ubinize images: descriptors and their
 * modes, opening by name and node path, the bytes of static and dynamic
 * volumes, the checks of every LEB operation, volume listeners, and
 * detaching a device whose volume is open.
 */
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/mtd/ubi.h>
#include <qarno/namei.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include "drivers/mtd/ubi/ubi.h"
#include "tests/drivers/mtd/ubi/ubi_images_fixture.h"
#include "tests/ktest/log_text.h"

namespace {

// A 65536-byte PEB less the 128 bytes in front of its data.
constexpr int LEB = 65408; /* of the 64 KiB images */
// Adding 1 overflows an int, so a range check that sums offset and length first would let such
// requests pass.
constexpr int INT_LARGEST = 0x7fffffff;

// Scratch space shared by the tests. Its old contents survive between reads, so it is cleared
// where stale bytes could make a comparison succeed.
u8 buf[2 * 65536];

/* The error of an open, 0 when it gave a descriptor (closed again at once unless kept; null kept on an error). */
int open_err(ubi_volume_desc *d, ubi_volume_desc **keep = nullptr)
{
	if (keep)
		*keep = IS_ERR(d) ? nullptr : d;
	if (IS_ERR(d))
		return int(PTR_ERR(d));
	// Closing at once means that an open expected to fail leaves no reference behind if it
	// succeeds.
	if (!keep)
		ubi_close_volume(d);
	return 0;
}

// An unknown name gives the first volume and not an error, so callers must pass a name the image
// has.
const ubi_image_volume &image_volume(const ubi_image &img, const char *name)
{
	for (u32 i = 0; i < img.volumes; i++)
		if (!strcmp(img.volume[i].name, name))
			return img.volume[i];
	return img.volume[0];
}

// An empty range counts as all 0xFF.
bool all_ff(const u8 *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i] != 0xff)
			return false;
	return true;
}

/* A listener that records what it is told. */
struct heard {
	// The callback receives only a pointer to this member and finds the enclosing record from it
	// with container_of.
	notifier_block nb = {};
	int count = 0;
	// These arrays are not initialised. An entry is meaningful only below count, which is why
	// tests check the count before they look at entries.
	unsigned long type[8];
	int ubi_num[8], vol_id[8];
	char name[8][16];
	static int call(notifier_block *nb, unsigned long ntype, void *data)
	{
		heard *h = container_of(nb, heard, nb);
		auto *nt = static_cast<ubi_notification *>(data);
		// Only the first eight notices are stored, but the count goes on, so surplus notices still
		// show in it.
		if (h->count < 8) {
			h->type[h->count] = ntype;
			h->ubi_num[h->count] = nt->vi.ubi_num;
			h->vol_id[h->count] = nt->vi.vol_id;
			// The name is copied, cut to 15 characters if need be, so the record does not depend
			// on the notification after the call.
			strlcpy(h->name[h->count], nt->vi.name, sizeof(h->name[0]));
		}
		h->count++;
		return 0;
	}
	heard() { nb.notifier_call = call; }
};

} // namespace

// Follows the reader, writer and exclusive counts of one volume through successful and refused
// opens. The counts must return to zero, since a leaked reference would later keep the device from
// detaching.
KTEST(ubi_kapi, open_modes_and_the_refused_opens)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_EQ(f.attach_it(), 0);
	ubi_volume *vol = ubi_devices[0]->volumes[0];
	ubi_volume_desc *rw, *ro1, *ro2;

	KT_ASSERT_EQ(open_err(ubi_open_volume(0, 0, UBI_READWRITE), &rw), 0);
	u64 mark = ring_mark();
	// There may be one writer at a time, but readers may join it, as the two opens below show.
	KT_EXPECT_EQ(open_err(ubi_open_volume(0, 0, UBI_READWRITE)), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_open_volume: cannot open device 0, volume 0, error -16\n"));
	KT_ASSERT_EQ(open_err(ubi_open_volume(0, 0, UBI_READONLY), &ro1), 0);
	KT_ASSERT_EQ(open_err(ubi_open_volume(0, 0, UBI_READONLY), &ro2), 0);
	KT_EXPECT_EQ(open_err(ubi_open_volume(0, 0, UBI_EXCLUSIVE)), -EBUSY);
	KT_EXPECT_EQ(vol->readers, 2);
	KT_EXPECT_EQ(vol->writers, 1);
	// Two readers and one writer. The refused second writer and the refused exclusive open have
	// left no reference.
	KT_EXPECT_EQ(vol->ref_count, 3);
	ubi_close_volume(ro1);
	ubi_close_volume(ro2);
	// With both readers gone, the writer alone still keeps an exclusive open out.
	KT_EXPECT_EQ(open_err(ubi_open_volume(0, 0, UBI_EXCLUSIVE)), -EBUSY);
	ubi_close_volume(rw);
	KT_EXPECT_EQ(vol->ref_count, 0);
	KT_EXPECT_EQ(ubi_devices[0]->ref_count, 0);

	ubi_volume_desc *ex;
	KT_ASSERT_EQ(open_err(ubi_open_volume(0, 0, UBI_EXCLUSIVE), &ex), 0);
	// The exclusive holder shuts out even readers, but only from its own volume.
	KT_EXPECT_EQ(open_err(ubi_open_volume(0, 0, UBI_READONLY)), -EBUSY);
	KT_EXPECT_EQ(open_err(ubi_open_volume(0, 1, UBI_READONLY)), 0); /* another volume */
	ubi_close_volume(ex);
	KT_EXPECT_EQ(vol->exclusive, 0);

	/* Refusals before the device is taken say nothing; those after it name the open. */
	const struct {
		// The values sit just outside their ranges: -1 and 32 around device numbers 0 to 31, 128
		// as the first volume number too large, and modes 0 and 4 on either side of the defined
		// ones. Volume 5 is in range but does not exist, hence -ENODEV.
		int ubi_num, vol_id, mode, err;
		bool message;
	} refused[] = {
		{ -1, 0, UBI_READONLY, -EINVAL, false },
		{ 32, 0, UBI_READONLY, -EINVAL, false },
		{ 0, 0, 0, -EINVAL, false },
		{ 0, 0, 4, -EINVAL, false },
		{ 5, 0, UBI_READONLY, -ENODEV, false },
		{ 0, UBI_LAYOUT_VOLUME_ID, UBI_READONLY, -EINVAL, true },
		{ 0, 128, UBI_READONLY, -EINVAL, true },
		{ 0, -1, UBI_READONLY, -EINVAL, true },
		{ 0, 5, UBI_READONLY, -ENODEV, true },
	};
	for (const auto &c : refused) {
		mark = ring_mark();
		KT_EXPECT_EQ(open_err(ubi_open_volume(c.ubi_num, c.vol_id, c.mode)), c.err);
		char want[96];
		snprintf(want, sizeof(want), "UBI error: ubi_open_volume: cannot open device %d, volume %d, error %d\n",
			 c.ubi_num, c.vol_id, c.err);
		size_t n;
		// The whole text since the mark is compared, so a silent refusal must have logged nothing
		// at all and a reported one exactly one line.
		KT_EXPECT_STREQ(ring_text_since(mark, &n), c.message ? want : "");
	}
	KT_EXPECT_EQ(ubi_devices[0]->ref_count, 0);
}

// Opens volumes by name and through device nodes, covering the name length limit, near misses, and
// nodes that are not UBI volumes.
KTEST(ubi_kapi, open_by_name_and_by_node_path)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_EQ(f.attach_it(), 0);
	ubi_volume_desc *d;
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "kernel", UBI_READONLY), &d), 0);
	KT_EXPECT_EQ(d->vol->vol_id, 1);
	ubi_close_volume(d);

	// Static storage starts zeroed and is one byte longer than the longer name needs, so both
	// lengths stay terminated. A name of 127 characters is legal and merely not found; with 128 it
	// is refused as invalid.
	static char name127[129];
	memset(name127, 'v', 127);
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(0, name127, UBI_READONLY)), -ENODEV);
	name127[127] = 'v';
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(0, name127, UBI_READONLY)), -EINVAL);
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(0, nullptr, UBI_READONLY)), -EINVAL);
	// A prefix of the name and a longer name must both miss, so the whole string has to match.
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(0, "kerne", UBI_READONLY)), -ENODEV);
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(0, "kernel2", UBI_READONLY)), -ENODEV);
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(32, "kernel", UBI_READONLY)), -EINVAL);
	KT_EXPECT_EQ(open_err(ubi_open_volume_nm(3, "kernel", UBI_READONLY)), -ENODEV);

	u32 major = MAJOR(ubi_devices[0]->cdev.dev);
	// The minor number is the volume number plus one, because minor 0 is the device itself. Minor
	// 3 therefore opens volume 2.
	KT_ASSERT_EQ(sys_mknod("/ubikv", int(S_IFCHR | 0600), new_encode_dev(MKDEV(major, 3))), 0l);
	KT_ASSERT_EQ(sys_mknod("/ubidev", int(S_IFCHR | 0600), new_encode_dev(MKDEV(major, 0))), 0l);
	// The same numbers as the good node, but a block device, so only the node type can cause the
	// refusal.
	KT_ASSERT_EQ(sys_mknod("/ubiblk", int(S_IFBLK | 0600), new_encode_dev(MKDEV(major, 3))), 0l);
	KT_ASSERT_EQ(sys_mknod("/notubi", int(S_IFCHR | 0600), new_encode_dev(MKDEV(1, 3))), 0l);
	// The open goes through this link, which shows that the path lookup follows symbolic links.
	KT_ASSERT_EQ(sys_symlinkat("/ubikv", AT_FDCWD, "/ubilink"), 0l);
	KT_ASSERT_EQ(open_err(ubi_open_volume_path("/ubilink", UBI_READONLY), &d), 0);
	KT_EXPECT_EQ(d->vol->vol_id, 2);
	ubi_close_volume(d);
	const struct {
		const char *path;
		int err;
	} paths[] = {
		{ "/ubidev", -ENODEV }, { "/ubiblk", -EINVAL }, { "/notubi", -ENODEV }, { "/nothere", -ENOENT }, { "", -EINVAL },
	};
	for (const auto &c : paths)
		KT_EXPECT_EQ(open_err(ubi_open_volume_path(c.path, UBI_READONLY)), c.err);
	KT_EXPECT_EQ(open_err(ubi_open_volume_path(nullptr, UBI_READONLY)), -EINVAL);
	static const char *const nodes[] = { "/ubikv", "/ubidev", "/ubiblk", "/notubi", "/ubilink" };
	// The nodes would outlive the test, and a later mknod of the same name would then fail.
	for (const char *p : nodes)
		sys_unlink(p);
}

// Compares volume and device information and the data itself with the image's source bytes. The
// static volume ends at its used bytes, while the dynamic one can be read to the end of its last
// LEB.
KTEST(ubi_kapi, volumes_of_a_host_image_read_back_the_bytes_given_to_ubinize)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_EQ(f.attach_it(), 0);
	const ubi_image_volume &kernel = image_volume(ubi_img_nor64, "kernel");
	const ubi_image_volume &rootfs = image_volume(ubi_img_nor64, "rootfs");
	ubi_volume_desc *st, *dy;
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "kernel", UBI_READONLY), &st), 0);
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "rootfs", UBI_READONLY), &dy), 0);

	ubi_volume_info vi;
	ubi_get_volume_info(st, &vi);
	KT_EXPECT_EQ(vi.ubi_num, 0);
	KT_EXPECT_EQ(vi.vol_id, 1);
	// 150000 bytes take two full LEBs of 65408 and 19184 bytes of a third.
	KT_EXPECT_EQ(vi.size, 3);
	KT_EXPECT_EQ(vi.used_bytes, 150000ll);
	KT_EXPECT_EQ(vi.vol_type, UBI_VTYPE_STATIC);
	KT_EXPECT_EQ(vi.corrupted, 0);
	KT_EXPECT_EQ(vi.upd_marker, 0);
	KT_EXPECT_EQ(vi.alignment, 1);
	KT_EXPECT_EQ(vi.usable_leb_size, LEB);
	KT_EXPECT_EQ(vi.name_len, 6);
	KT_EXPECT_STREQ(vi.name, "kernel");
	KT_EXPECT_EQ(vi.cdev, MKDEV(MAJOR(ubi_devices[0]->cdev.dev), 2));
	ubi_get_volume_info(dy, &vi);
	KT_EXPECT_EQ(vi.size, 17);
	// A dynamic volume counts all its LEBs as used, although only 70000 bytes were put into this
	// one.
	KT_EXPECT_EQ(vi.used_bytes, 17ll * LEB);
	KT_EXPECT_EQ(vi.vol_type, UBI_VTYPE_DYNAMIC);

	ubi_device_info di;
	KT_ASSERT_EQ(ubi_get_device_info(0, &di), 0);
	KT_EXPECT_EQ(di.ubi_num, 0);
	KT_EXPECT_EQ(di.leb_size, LEB);
	KT_EXPECT_EQ(di.leb_start, 128);
	KT_EXPECT_EQ(di.min_io_size, 1);
	KT_EXPECT_EQ(di.max_write_size, 1);
	KT_EXPECT_EQ(di.ro_mode, 0);
	KT_EXPECT_EQ(di.cdev, ubi_devices[0]->cdev.dev);
	KT_EXPECT_EQ(ubi_get_device_info(32, &di), -EINVAL);
	KT_EXPECT_EQ(ubi_get_device_info(1, &di), -ENODEV);

	/* The static volume, every LEB with its CRC checked, and its end. */
	int last = 150000 - 2 * LEB;
	for (int lnum = 0; lnum < 3; lnum++) {
		int len = lnum == 2 ? last : LEB;
		memset(buf, 0, sizeof(buf));
		KT_EXPECT_EQ(ubi_leb_read(st, lnum, reinterpret_cast<char *>(buf), 0, len, 1), 0);
		KT_EXPECT_MEMEQ(buf, kernel.bytes + lnum * LEB, size_t(len));
	}
	// The last byte of the volume: offset 19183 in LEB 2 is byte 149999 overall. Asking for two
	// bytes there is refused, although the LEB itself is larger.
	KT_EXPECT_EQ(ubi_leb_read(st, 2, reinterpret_cast<char *>(buf), last - 1, 1, 0), 0);
	KT_EXPECT_EQ(buf[0], kernel.bytes[149999]);
	KT_EXPECT_EQ(ubi_leb_read(st, 2, reinterpret_cast<char *>(buf), last - 1, 2, 0), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_read(st, 3, reinterpret_cast<char *>(buf), 0, 1, 0), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_read(st, 1, reinterpret_cast<char *>(buf), LEB - 1, 2, 0), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_read(st, 1, reinterpret_cast<char *>(buf), -1, 2, 0), -EINVAL);
	/* An end past the LEB however far: the sum of offset and length wraps. */
	KT_EXPECT_EQ(ubi_leb_read(st, 1, reinterpret_cast<char *>(buf), INT_LARGEST, 1, 0), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_read(st, 1, reinterpret_cast<char *>(buf), 1, INT_LARGEST, 0), -EINVAL);
	// A read of no bytes inside the volume succeeds.
	KT_EXPECT_EQ(ubi_leb_read(st, 1, reinterpret_cast<char *>(buf), 0, 0, 0), 0);

	/* The dynamic volume: its data, then unmapped LEBs read as erased flash. */
	KT_EXPECT_EQ(ubi_leb_read(dy, 0, reinterpret_cast<char *>(buf), 0, LEB, 0), 0);
	KT_EXPECT_MEMEQ(buf, rootfs.bytes, size_t(LEB));
	KT_EXPECT_EQ(ubi_leb_read(dy, 1, reinterpret_cast<char *>(buf), 0, LEB, 0), 0);
	// LEB 1 holds the remaining 4592 of the 70000 bytes, and the other 60816 must read as 0xFF.
	KT_EXPECT_MEMEQ(buf, rootfs.bytes + LEB, size_t(70000 - LEB));
	KT_EXPECT_TRUE(all_ff(buf + 70000 - LEB, size_t(2 * LEB - 70000)));
	// Zeroed first, so that the 0xFF bytes checked below must have been written by the read of the
	// unmapped LEB.
	memset(buf, 0, LEB);
	KT_EXPECT_EQ(ubi_leb_read(dy, 16, reinterpret_cast<char *>(buf), 0, LEB, 0), 0);
	KT_EXPECT_TRUE(all_ff(buf, LEB));
	KT_EXPECT_EQ(ubi_leb_read(dy, 17, reinterpret_cast<char *>(buf), 0, 1, 0), -EINVAL);
	KT_EXPECT_EQ(ubi_is_mapped(dy, 1), 1);
	KT_EXPECT_EQ(ubi_is_mapped(dy, 2), 0);
	// Past the end the answer is an error and not 0, so callers cannot treat the result as a plain
	// yes or no.
	KT_EXPECT_EQ(ubi_is_mapped(dy, 17), -EINVAL);
	ubi_close_volume(st);
	ubi_close_volume(dy);
}

// Takes the three-LEB data volume through write, change, unmap, map and erase. Refusals are tested
// first, so the later contents also show that none of the refused calls wrote anything.
KTEST(ubi_kapi, write_side_operations_and_their_checks)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_EQ(f.attach_it(), 0);
	ubi_volume_desc *rw, *ro, *st;
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "data", UBI_READWRITE), &rw), 0);
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "rootfs", UBI_READONLY), &ro), 0);
	// Opened for writing on purpose: the refusals below then come from the volume being static and
	// not from the mode.
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "kernel", UBI_READWRITE), &st), 0);
	static const u8 pattern[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };

	/* Read-only descriptors and static volumes refuse every change. */
	ubi_volume_desc *refusing[] = { ro, st };
	for (ubi_volume_desc *d : refusing) {
		KT_EXPECT_EQ(ubi_leb_write(d, 0, pattern, 0, 8), -EROFS);
		KT_EXPECT_EQ(ubi_leb_change(d, 0, pattern, 8), -EROFS);
		KT_EXPECT_EQ(ubi_leb_erase(d, 0), -EROFS);
		KT_EXPECT_EQ(ubi_leb_unmap(d, 0), -EROFS);
		KT_EXPECT_EQ(ubi_leb_map(d, 0), -EROFS);
	}
	// Valid LEB numbers are 0 to 2, so -1 and 3 are the nearest wrong ones. Eight bytes from four
	// before the end run four bytes over, and the last two rows would overflow an int sum.
	const struct {
		int lnum, offset, len;
	} bad_ranges[] = { { -1, 0, 8 }, { 3, 0, 8 }, { 0, -1, 8 }, { 0, 0, -1 }, { 0, LEB - 4, 8 },
			 { 0, INT_LARGEST, 1 }, { 0, 1, INT_LARGEST } };
	for (const auto &c : bad_ranges)
		KT_EXPECT_EQ(ubi_leb_write(rw, c.lnum, pattern, c.offset, c.len), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_change(rw, 0, pattern, LEB + 1), -EINVAL);
	static const int outside[] = { -1, 3 };
	for (int lnum : outside) {
		KT_EXPECT_EQ(ubi_leb_erase(rw, lnum), -EINVAL);
		KT_EXPECT_EQ(ubi_leb_unmap(rw, lnum), -EINVAL);
		KT_EXPECT_EQ(ubi_leb_map(rw, lnum), -EINVAL);
	}

	/* Write size 1: any offset; what is written reads back. */
	KT_EXPECT_EQ(ubi_leb_write(rw, 0, pattern, 1, 7), 0);
	KT_EXPECT_EQ(ubi_leb_read(rw, 0, reinterpret_cast<char *>(buf), 0, 9, 0), 0);
	// Seven bytes went in at offset 1, so bytes 0 and 8 must still read as erased.
	static const u8 want_write[9] = { 0xff, 1, 2, 3, 4, 5, 6, 7, 0xff };
	KT_EXPECT_MEMEQ(buf, want_write, 9u);
	// The write above already mapped this LEB, and mapping it again is an error.
	KT_EXPECT_EQ(ubi_leb_map(rw, 0), -EBADMSG);

	/* A change of no bytes leaves the LEB as it was; a change replaces it whole. */
	KT_EXPECT_EQ(ubi_leb_change(rw, 0, pattern, 0), 0);
	KT_EXPECT_EQ(ubi_leb_read(rw, 0, reinterpret_cast<char *>(buf), 0, 9, 0), 0);
	KT_EXPECT_MEMEQ(buf, want_write, 9u);
	KT_EXPECT_EQ(ubi_leb_change(rw, 0, pattern + 4, 4), 0);
	KT_EXPECT_EQ(ubi_leb_read(rw, 0, reinterpret_cast<char *>(buf), 0, 9, 0), 0);
	// The four new bytes start at offset 0, and what the earlier write left behind them is gone.
	static const u8 want_change[9] = { 5, 6, 7, 8, 0xff, 0xff, 0xff, 0xff, 0xff };
	KT_EXPECT_MEMEQ(buf, want_change, 9u);

	/* Unmapping, mapping and erasing. */
	KT_EXPECT_EQ(ubi_leb_unmap(rw, 0), 0);
	KT_EXPECT_EQ(ubi_is_mapped(rw, 0), 0);
	// Mapping gives the LEB a PEB without data, so it counts as mapped and still reads as erased.
	KT_EXPECT_EQ(ubi_leb_map(rw, 0), 0);
	KT_EXPECT_EQ(ubi_is_mapped(rw, 0), 1);
	KT_EXPECT_EQ(ubi_leb_read(rw, 0, reinterpret_cast<char *>(buf), 0, 9, 0), 0);
	KT_EXPECT_TRUE(all_ff(buf, 9));
	KT_EXPECT_EQ(ubi_leb_write(rw, 1, pattern, 0, 8), 0);
	local_irq_enable();
	KT_EXPECT_EQ(ubi_leb_erase(rw, 1), 0);
	local_irq_disable();
	KT_EXPECT_EQ(ubi_is_mapped(rw, 1), 0);
	KT_EXPECT_EQ(ubi_leb_read(rw, 1, reinterpret_cast<char *>(buf), 0, 8, 0), 0);
	KT_EXPECT_TRUE(all_ff(buf, 8));

	/* An interrupted update makes every LEB operation fail until the volume is updated. */
	rw->vol->upd_marker = 1;
	KT_EXPECT_EQ(ubi_leb_read(rw, 0, reinterpret_cast<char *>(buf), 0, 8, 0), -EBADF);
	KT_EXPECT_EQ(ubi_leb_write(rw, 0, pattern, 0, 8), -EBADF);
	KT_EXPECT_EQ(ubi_leb_change(rw, 0, pattern, 8), -EBADF);
	KT_EXPECT_EQ(ubi_leb_erase(rw, 0), -EBADF);
	KT_EXPECT_EQ(ubi_leb_unmap(rw, 0), -EBADF);
	KT_EXPECT_EQ(ubi_leb_map(rw, 0), -EBADF);
	KT_EXPECT_EQ(ubi_is_mapped(rw, 0), -EBADF);
	rw->vol->upd_marker = 0;

	// Taken as a base because the operations above may have synced the device themselves.
	int syncs = f.d.seen.syncs;
	KT_EXPECT_EQ(ubi_sync(0), 0);
	KT_EXPECT_EQ(f.d.seen.syncs, syncs + 1);
	KT_EXPECT_EQ(ubi_sync(1), -ENODEV);
	KT_EXPECT_EQ(ubi_flush(1, -1, -1), -ENODEV);
	ubi_close_volume(rw);
	ubi_close_volume(ro);
	ubi_close_volume(st);
}

// The smallest write unit of this image is 2048 bytes. An offset or a length off that unit is
// refused, for a change as well as for a write, while a whole page at offset 2048 is accepted.
KTEST(ubi_kapi, writes_off_the_minimal_unit_are_refused_on_nand)
{
	ubiimg::flash f(ubi_img_nand2k);
	KT_ASSERT_EQ(f.attach_it(), 0);
	ubi_volume_desc *d;
	KT_ASSERT_EQ(open_err(ubi_open_volume(0, 0, UBI_READWRITE), &d), 0);
	static u8 page[2048];
	memset(page, 0x5a, sizeof(page));
	KT_EXPECT_EQ(ubi_leb_write(d, 3, page, 1, 2047), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_write(d, 3, page, 0, 2047), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_change(d, 3, page, 1024), -EINVAL);
	KT_EXPECT_EQ(ubi_leb_write(d, 3, page, 2048, 2048), 0);
	KT_EXPECT_EQ(ubi_leb_read(d, 3, reinterpret_cast<char *>(buf), 2048, 2048, 0), 0);
	KT_EXPECT_MEMEQ(buf, page, sizeof(page));
	ubi_close_volume(d);
}

// One listener asks to be told of existing volumes and the other does not. Attaching and detaching
// a second device then shows that both hear each later event once.
KTEST(ubi_kapi, listeners_hear_of_every_volume_once)
{
	// The second flash gets a name of its own, so that both can be present together.
	ubiimg::flash a(ubi_img_nor64), b(ubi_img_nand2k, "ubitest2");
	KT_ASSERT_EQ(a.attach_it(), 0);
	heard all, later;
	local_irq_enable();
	// The 0 asks for a replay of the volumes already there, which gives three notices at once; the
	// 1 below skips them.
	KT_EXPECT_EQ(ubi_register_volume_notifier(&all.nb, 0), 0);
	KT_EXPECT_EQ(ubi_register_volume_notifier(&later.nb, 1), 0);
	local_irq_disable();
	KT_ASSERT_EQ(all.count, 3);
	KT_EXPECT_EQ(later.count, 0);
	const char *names[] = { "rootfs", "kernel", "data" };
	for (int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(all.type[i], (unsigned long)UBI_VOLUME_ADDED);
		KT_EXPECT_EQ(all.ubi_num[i], 0);
		KT_EXPECT_EQ(all.vol_id[i], i);
		KT_EXPECT_STREQ(all.name[i], names[i]);
	}

	// The attach returns the device number, so 1 is success here.
	KT_ASSERT_EQ(b.attach_it(), 1);
	KT_ASSERT_EQ(all.count, 4);
	KT_EXPECT_EQ(later.count, 1);
	KT_EXPECT_EQ(all.type[3], (unsigned long)UBI_VOLUME_ADDED);
	KT_EXPECT_EQ(all.ubi_num[3], 1);
	KT_EXPECT_STREQ(all.name[3], "ubifs");

	KT_EXPECT_EQ(b.detach_it(), 0);
	KT_ASSERT_EQ(all.count, 5);
	KT_EXPECT_EQ(all.type[4], (unsigned long)UBI_VOLUME_REMOVED);
	KT_EXPECT_EQ(all.ubi_num[4], 1);
	// For this listener entry 0 was the addition, so the removal is entry 1, where the first
	// listener has it at 4.
	KT_EXPECT_EQ(later.type[1], (unsigned long)UBI_VOLUME_REMOVED);

	// The listeners live on the stack and must be unregistered before the test returns. Detaching
	// the first device afterwards shows that nothing more is delivered: the count stays at 5.
	KT_EXPECT_EQ(ubi_unregister_volume_notifier(&all.nb), 0);
	KT_EXPECT_EQ(ubi_unregister_volume_notifier(&later.nb), 0);
	KT_EXPECT_EQ(a.detach_it(), 0);
	KT_EXPECT_EQ(all.count, 5);
}

KTEST(ubi_kapi, a_device_with_an_open_volume_detaches_only_by_force)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_EQ(f.attach_it(), 0);
	ubi_volume_desc *d;
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "kernel", UBI_READONLY), &d), 0);
	// The open descriptor keeps the device attached, and the refused attempt must leave it in the
	// table.
	KT_EXPECT_EQ(ubiimg::detach(0), -EBUSY);
	KT_EXPECT_NOT_NULL(ubi_devices[0]);
	KT_EXPECT_EQ(ubiimg::detach(-1), -EINVAL);
	KT_EXPECT_EQ(ubiimg::detach(32), -EINVAL);
	// No such device is attached; detaching reports that as -EINVAL, where opening a volume gives
	// -ENODEV.
	KT_EXPECT_EQ(ubiimg::detach(1), -EINVAL);

	u64 mark = ring_mark();
	// The second argument forces the detach in spite of the reference, which is logged as an
	// error.
	KT_EXPECT_EQ(ubiimg::detach(0, 1), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: ubi_detach_mtd_dev: ubi0 reference count 1, destroy anyway\n"));
	KT_EXPECT_NULL(ubi_devices[0]);
	// New opens fail at once because the device has left the table, even while the old descriptor
	// is still held.
	KT_EXPECT_EQ(open_err(ubi_open_volume(0, 1, UBI_READONLY)), -ENODEV);
	/* The descriptor still holds its records until it is closed. */
	KT_EXPECT_STREQ(d->vol->name, "kernel");
	ubi_close_volume(d);
	// The detach went past the fixture's own detach_it, so its device number is reset by hand.
	f.ubi_num = -1;
	KT_EXPECT_EQ(f.d.mtd.use_count, 0);
}

KTEST(ubi_kapi, a_damaged_static_volume_opens_corrupted_and_still_reads)
{
	ubiimg::flash f(ubi_img_nor64);
	KT_ASSERT_EQ(f.attach_it(), 0);
	// The PEB holding LEB 1 of the kernel volume has to be looked up while the device is attached,
	// because the table belongs to the attached volume.
	int pnum = ubi_devices[0]->volumes[1]->eba_table[1];
	KT_ASSERT_GE(pnum, 0);
	KT_ASSERT_EQ(f.detach_it(), 0);
	const ubi_image_volume &kernel = image_volume(ubi_img_nor64, "kernel");
	// The complement differs from the original byte whatever that is, so the damage is certain.
	u8 wrong = u8(~kernel.bytes[LEB + 100]);
	// The address is PEB start, data offset and position in the LEB: for PEB 5 it would be 327680
	// + 128 + 100 = 327908. The byte is changed between detach and attach, so the fresh attach
	// starts from the damaged flash.
	f.d.put(u64(pnum) * 0x10000 + 128 + 100, &wrong, 1);
	KT_ASSERT_EQ(f.attach_it(), 0);

	u64 mark = ring_mark();
	ubi_volume_desc *d;
	// Damage does not stop the open; it gives a warning and sets the corrupted flag.
	KT_ASSERT_EQ(open_err(ubi_open_volume_nm(0, "kernel", UBI_READONLY), &d), 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_open_volume: volume 1 on UBI device 0 is corrupted\n"));
	ubi_volume_info vi;
	ubi_get_volume_info(d, &vi);
	KT_EXPECT_EQ(vi.corrupted, 1);
	/* Without the check the bytes come as they are; with it the read fails. */
	KT_EXPECT_EQ(ubi_leb_read(d, 1, reinterpret_cast<char *>(buf), 0, LEB, 0), 0);
	KT_EXPECT_EQ(buf[100], wrong);
	// The undamaged LEB still passes its CRC check, although the volume as a whole is marked
	// corrupted.
	KT_EXPECT_EQ(ubi_leb_read(d, 0, reinterpret_cast<char *>(buf), 0, LEB, 1), 0);
	// Cleared by hand, so that the flag found set below must come from the failed read and not
	// from the open.
	d->vol->corrupted = 0;
	mark = ring_mark();
	KT_EXPECT_EQ(ubi_leb_read(d, 1, reinterpret_cast<char *>(buf), 0, LEB, 1), -EBADMSG);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI warning: ubi_leb_read: mark volume 1 as corrupted\n"));
	KT_EXPECT_EQ(d->vol->corrupted, 1u);
	ubi_close_volume(d);
}
