/*
 * Drives the MTD core through its public wrappers against a RAM-backed device: range checks, erase
 * completion, ECC results, vectored writes, registration, references and the proc and sysfs texts.
 * Tests change the device's fields directly, call a wrapper, and compare the result with the bytes
 * stored or with the calls counted in seen. Fields that registration derives values from are set
 * before add_mtd_device. Callbacks and notifiers leave their trace in file-level variables, which
 * a test resets before it relies on them. Tests that count or list every registered device first
 * unregister the board's own flash.
 */
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/mtd/mtd.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uio.h>
#include "tests/block/disk_fixture.h"
#include "tests/drivers/mtd/maps/board_flash.h"
#include "tests/drivers/mtd/ram_mtd.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_module.h"

namespace {

constexpr u64 SIZE = 0x10000;
constexpr u32 BLOCK = 0x1000;

// OP_MARKBAD has no case of its own in run and is handled by the default branch.
enum op_kind { OP_READ, OP_WRITE, OP_ERASE, OP_LOCK, OP_ISBAD, OP_MARKBAD, OP_POINT, OP_PANIC, OP_READ_OOB };

// One wrapper call and the value run must return for it. For operations without a length, such as
// OP_ISBAD, len is ignored.
struct range_case {
	op_kind op;
	u64 from, len;
	bool read_only;
	int want;
};

int erased_state;
void note_erase(erase_info *instr) { erased_state = instr->state; }

// Makes the call described by c and folds the side conditions into the result. A broken one yields
// 1000, 1001 or 1002, numbers that no case expects, so comparing one value in the caller covers
// both.
int run(ramtd::dev &d, const range_case &c)
{
	// Static because 64 KiB is far too much for a kernel stack.
	static u8 buf[SIZE + 2];
	// Starts non-zero, so a wrapper that refuses without clearing the count is caught below.
	size_t retlen = 99;
	int res;
	switch (c.op) {
	case OP_READ:
		res = mtd_read(&d.mtd, c.from, size_t(c.len), &retlen, buf);
		break;
	case OP_WRITE:
		res = mtd_write(&d.mtd, c.from, size_t(c.len), &retlen, buf);
		break;
	case OP_ERASE: {
		// The request lives on the stack, so the erase has to be complete by the time mtd_erase
		// returns.
		erase_info e = {};
		e.mtd = &d.mtd;
		e.addr = c.from;
		e.len = c.len;
		e.callback = note_erase;
		return mtd_erase(&d.mtd, &e);
	}
	case OP_LOCK:
		return mtd_lock(&d.mtd, c.from, c.len);
	case OP_ISBAD:
		return mtd_block_isbad(&d.mtd, c.from);
	case OP_POINT: {
		// Starts non-null: a refused call must clear the pointer, and 1001 reports that it did
		// not.
		void *virt = buf;
		res = mtd_point(&d.mtd, c.from, size_t(c.len), &retlen, &virt, nullptr);
		return virt ? 1001 : res;
	}
	case OP_PANIC:
		res = mtd_panic_write(&d.mtd, c.from, size_t(c.len), &retlen, buf);
		break;
	case OP_READ_OOB: {
		mtd_oob_request ops = {};
		// Both counts start at 5, so 1002 shows a refusal that left either of them standing.
		ops.retlen = ops.oobretlen = 5;
		res = mtd_read_oob(&d.mtd, c.from, &ops);
		return ops.retlen || ops.oobretlen ? 1002 : res;
	}
	default:
		return mtd_block_markbad(&d.mtd, c.from);
	}
	/* The counts are 0 whenever a wrapper refuses. */
	if (res && retlen)
		return 1000;
	return res;
}

} // namespace

KTEST(mtdcore, wrappers_check_ranges_before_the_driver)
{
	// No bad-block support is added to this device, which is what the OP_ISBAD and OP_MARKBAD
	// cases rely on.
	ramtd::dev d(SIZE, BLOCK);
	KT_ASSERT_TRUE(d.ok());
	d.with_locks();
	// A zero-length request may start exactly at SIZE but not beyond it. With SIZE 0x10000, 5
	// bytes from SIZE - 4 end at 0x10001 and are refused. For offset ~0 and length 1 the sum wraps
	// to 0, so a check of the end alone would let it through.
	static const range_case cases[] = {
		{ OP_READ, SIZE, 0, false, 0 },
		{ OP_READ, SIZE + 1, 0, false, -EINVAL },
		{ OP_READ, SIZE - 4, 4, false, 0 },
		{ OP_READ, SIZE - 4, 5, false, -EINVAL },
		{ OP_READ, ~0ull, 1, false, -EINVAL }, /* a negative offset */
		{ OP_WRITE, SIZE - 1, 2, false, -EINVAL },
		{ OP_WRITE, 0, 1, true, -EROFS },
		{ OP_WRITE, SIZE + 1, 1, true, -EINVAL }, /* the range comes first */
		{ OP_ERASE, SIZE - BLOCK, 2 * BLOCK, false, -EINVAL },
		{ OP_ERASE, 0x800, BLOCK, false, -EINVAL }, /* unaligned: the driver refuses */
		{ OP_ERASE, BLOCK, BLOCK, true, -EROFS },
		{ OP_ERASE, BLOCK, 0, true, -EROFS }, /* refused before the zero-length shortcut */
		{ OP_LOCK, 0, SIZE + 1, false, -EINVAL },
		{ OP_LOCK, 0, 0, false, 0 },
		{ OP_ISBAD, 0, 0, false, 0 }, /* no bad-block support: every block good */
		{ OP_MARKBAD, 0, 0, false, -EOPNOTSUPP },
		/* A missing operation is said before the range. */
		{ OP_POINT, SIZE + 1, 1, false, -EOPNOTSUPP },
		{ OP_PANIC, SIZE + 1, 1, true, -EOPNOTSUPP },
		{ OP_READ_OOB, SIZE + 1, 0, false, -EOPNOTSUPP },
	};
	for (const range_case &c : cases) {
		// The device is shared by all the cases, so the flags are set anew each time; 0 makes it
		// read-only.
		d.mtd.flags = c.read_only ? 0 : MTD_FLAG_CAP_NORFLASH;
		int got = run(d, c);
		KT_EXPECT_EQ(got, c.want);
		if (got != c.want)
			printk("case op %d from %#llx len %#llx\n", c.op, c.from, c.len);
	}
	/* Only the unaligned erase reached the driver, and no zero-length call did. */
	KT_EXPECT_EQ(d.seen.erases, 1);
	// The over-long lock is refused and the empty one returns early, so neither is counted.
	KT_EXPECT_EQ(d.seen.locks, 0);
}

KTEST(mtdcore, zero_length_erase_completes_at_once)
{
	ramtd::dev d(SIZE, BLOCK);
	erase_info e = {};
	e.mtd = &d.mtd;
	// The length stays 0 from the initialiser, and it is the length that makes this request
	// complete without the driver.
	e.addr = BLOCK;
	e.callback = note_erase;
	// note_erase is shared with other tests, so an old DONE must not be mistaken for this one.
	erased_state = 0;
	KT_EXPECT_EQ(mtd_erase(&d.mtd, &e), 0);
	KT_EXPECT_EQ(erased_state, MTD_ERASE_STATE_DONE);
	KT_EXPECT_EQ(e.fail_addr, MTD_FAIL_ADDR_UNKNOWN);
	KT_EXPECT_EQ(d.seen.erases, 0);
}

KTEST(mtdcore, nor_semantics_of_the_fixture)
{
	ramtd::dev d(SIZE, BLOCK);
	size_t n;
	const u8 a[2] = { 0xf0, 0x3c };
	const u8 b[2] = { 0x0f, 0xff };
	// Programming flash can clear bits but not set them, so the second write ANDs with the first:
	// 0xf0 & 0x0f = 0x00 and 0x3c & 0xff = 0x3c. An erase is needed to get the ones back.
	KT_ASSERT_EQ(mtd_write(&d.mtd, 10, 2, &n, a), 0);
	KT_ASSERT_EQ(mtd_write(&d.mtd, 10, 2, &n, b), 0);
	KT_EXPECT_EQ(d.byte(10), 0x00u);
	KT_EXPECT_EQ(d.byte(11), 0x3cu);
	erase_info e = {};
	e.mtd = &d.mtd;
	e.len = BLOCK;
	// The request carries no callback; its state is set to DONE all the same.
	KT_EXPECT_EQ(mtd_erase(&d.mtd, &e), 0);
	KT_EXPECT_EQ(e.state, MTD_ERASE_STATE_DONE);
	KT_EXPECT_EQ(d.byte(10), 0xffu);
}

KTEST(mtdcore, bit_flips_turn_into_euclean_at_the_threshold)
{
	ramtd::dev d(SIZE, BLOCK);
	// Set before registration, which takes the missing bitflip threshold from it.
	d.mtd.ecc_strength = 4;
	KT_ASSERT_EQ(add_mtd_device(&d.mtd), 0);
	KT_EXPECT_EQ(d.mtd.bitflip_threshold, 4u);
	static u8 buf[16];
	d.put(0, "corrected", 9);
	size_t n;
	// A positive flips value is the number of corrected bits the driver returns, a negative one
	// its error. With a threshold of 4, four flips give -EUCLEAN and three are reported as plain
	// success.
	struct {
		int flips, want;
	} cases[] = { { 4, -EUCLEAN }, { 3, 0 }, { -EBADMSG, -EBADMSG }, { -EIO, -EIO } };
	for (auto c : cases) {
		memset(buf, 0, sizeof(buf));
		d.read_result = c.flips;
		KT_EXPECT_EQ(mtd_read(&d.mtd, 0, 9, &n, buf), c.want);
		// The data is delivered along with an error too, so a caller that gets -EUCLEAN still has
		// its bytes.
		KT_EXPECT_MEMEQ(buf, "corrected", 9);
	}
	/* Without ECC the core never reports corrections. */
	d.mtd.ecc_strength = 0;
	// Seven is above the threshold of 4 left from registration, so it is the zero strength that
	// silences it.
	d.read_result = 7;
	KT_EXPECT_EQ(mtd_read(&d.mtd, 0, 9, &n, buf), 0);
}

KTEST(mtdcore, writev_falls_back_to_segment_writes)
{
	ramtd::dev d(SIZE, BLOCK);
	// The lengths add up to 3 + 0 + 4 + 2 = 9: "abc" goes to 100, "defg" to 103 and "hi" to 107.
	const kvec vecs[] = { { (void *)"abc", 3 }, { (void *)"zzz", 0 }, { (void *)"defg", 4 }, { (void *)"hi", 2 } };
	size_t n = 99;
	KT_EXPECT_EQ(mtd_writev(&d.mtd, vecs, 4, 100, &n), 0);
	KT_EXPECT_EQ(n, 9u);
	KT_EXPECT_EQ(d.seen.writes, 3); /* the empty segment is skipped */
	char got[9];
	for (int i = 0; i < 9; i++)
		got[i] = char(d.byte(100 + u64(i)));
	KT_EXPECT_MEMEQ(got, "abcdefghi", 9);

	/* A short write stops the loop with what was written. */
	d.seen = {};
	// The first segment gets 2 of its 3 bytes written. The result is still 0, so a caller has to
	// compare the count to notice the short write.
	d.io_limit = 2;
	KT_EXPECT_EQ(mtd_writev(&d.mtd, vecs, 4, 200, &n), 0);
	KT_EXPECT_EQ(n, 2u);
	KT_EXPECT_EQ(d.seen.writes, 1);
	d.mtd.flags = 0;
	KT_EXPECT_EQ(mtd_writev(&d.mtd, vecs, 4, 200, &n), -EROFS);
	KT_EXPECT_EQ(n, 0u);
}

namespace {

// An entry is the device number times 10 plus 1 for user a or 2 for user b: device 3 seen by b is
// 32. The arrays are not bounds-checked, so a test must reset the counters and stay within 16
// calls.
int adds[16], removes[16], nadds, nremoves;
void add_a(mtd_info *m) { adds[nadds++] = m->index * 10 + 1; }
void add_b(mtd_info *m) { adds[nadds++] = m->index * 10 + 2; }
void remove_a(mtd_info *m) { removes[nremoves++] = m->index * 10 + 1; }
void remove_b(mtd_info *m) { removes[nremoves++] = m->index * 10 + 2; }

} // namespace

KTEST(mtdcore, numbers_users_and_references)
{
	ramtd::dev a(SIZE, BLOCK, "same"), b(SIZE, BLOCK, "same"), c(SIZE, BLOCK, "other");
	mtd_notifier na = { add_a, remove_a, {} }, nb = { add_b, remove_b, {} };
	nadds = nremoves = 0;
	KT_ASSERT_EQ(board_flash_unregister(), 0); /* users are told of every device there */
	KT_ASSERT_EQ(add_mtd_device(&a.mtd), 0);
	// Registering a user calls its add function for devices already present, so na and nb record a
	// once each. Adding b then brings the count to 4.
	register_mtd_user(&na); /* told of the device already there */
	register_mtd_user(&nb);
	KT_ASSERT_EQ(add_mtd_device(&b.mtd), 0);
	KT_EXPECT_EQ(b.mtd.index, a.mtd.index + 1);
	KT_EXPECT_EQ(nadds, 4);
	KT_EXPECT_EQ(adds[2], b.mtd.index * 10 + 2); /* newest user first */
	KT_EXPECT_EQ(adds[3], b.mtd.index * 10 + 1);

	/* The lower number wins a name; a missing name or number is -ENODEV. */
	mtd_info *got = get_mtd_device_nm("same");
	KT_ASSERT_TRUE(!IS_ERR(got));
	KT_EXPECT_TRUE(got == &a.mtd);
	KT_EXPECT_EQ(a.mtd.use_count, 1);
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device_nm("none")), -ENODEV);
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device(nullptr, b.mtd.index + 5)), -ENODEV);
	// When both a device and a number are given, they have to belong together.
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device(&a.mtd, b.mtd.index)), -ENODEV);
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device(&c.mtd, -1)), -ENODEV);
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device(nullptr, -2)), -ENODEV);
	// With a device given, -1 stands for any number and the lookup goes by pointer.
	KT_EXPECT_TRUE(get_mtd_device(&b.mtd, -1) == &b.mtd);
	put_mtd_device(&b.mtd);

	/* A referenced device stays, though its users were told it goes. */
	u64 mark = ring_mark();
	KT_EXPECT_EQ(del_mtd_device(&a.mtd), -EBUSY);
	char want[64];
	snprintf(want, sizeof(want), "Removing MTD device #%d (same) with use count 1\n", a.mtd.index);
	KT_EXPECT_TRUE(ring_logged_since(mark, want));
	// Both users had their remove function called although the removal ended in -EBUSY.
	KT_EXPECT_EQ(nremoves, 2);
	put_mtd_device(&a.mtd);
	KT_EXPECT_EQ(del_mtd_device(&c.mtd), -ENODEV); /* never registered */

	// Noted before the removal, as c is expected to take over this number while b still holds the
	// next one.
	int freed = a.mtd.index;
	KT_EXPECT_EQ(del_mtd_device(&a.mtd), 0);
	KT_ASSERT_EQ(add_mtd_device(&c.mtd), 0);
	KT_EXPECT_EQ(c.mtd.index, freed); /* numbers are reused, lowest first */
	// The notifiers are locals, so they must be off the list before the test returns.
	// Unregistering calls remove for the devices still present in ascending order, so the last
	// entry is b's.
	unregister_mtd_user(&nb);
	unregister_mtd_user(&na);
	KT_EXPECT_EQ(removes[nremoves - 1], b.mtd.index * 10 + 1);
}

KTEST(mtdcore, kmalloc_up_to_caps_and_reports_the_size)
{
	ramtd::dev d(SIZE, BLOCK, "ramtd", 2048);
	// Asks for 10 MiB. The helper may settle for less, but what it reports must stay within 4 MiB
	// and be a whole number of 2048-byte write units.
	size_t size = 10 << 20;
	void *buf = mtd_kmalloc_up_to(&d.mtd, &size);
	KT_ASSERT_NOT_NULL(buf);
	KT_EXPECT_LE(size, size_t(4 << 20));
	KT_EXPECT_EQ(size % 2048, 0u);
	KT_EXPECT_GE(ksize(buf), size);
	kfree(buf);
	// A request below one write unit is left as it is, not rounded up.
	size = 100;
	buf = mtd_kmalloc_up_to(&d.mtd, &size);
	KT_EXPECT_EQ(size, 100u);
	kfree(buf);
}

KTEST(mtdcore, proc_and_sysfs_texts)
{
	diskt::mounts m;
	ramtd::dev a(0x7800000, 0x20000, "rootfs"), b(SIZE, BLOCK, "odd");
	a.mtd.ecc_strength = 4;
	a.mtd.subpage_shift = 0;
	// A type the core has no name for, to get the "unknown" text.
	b.mtd.type = 5;
	b.mtd.writesize = 512;
	// The subpage size is the write size shifted right by this: 512 >> 2 = 128.
	b.mtd.subpage_shift = 2;
	b.mtd.oobsize = 16;
	b.mtd.flags = 0;
	KT_ASSERT_EQ(board_flash_unregister(), 0); /* /proc/mtd lists every device */
	KT_ASSERT_EQ(add_mtd_device(&a.mtd), 0);
	KT_ASSERT_EQ(add_mtd_device(&b.mtd), 0);
	char want[160];
	snprintf(want, sizeof(want),
		 "dev:    size   erasesize  name\nmtd%d: 07800000 00020000 \"rootfs\"\nmtd%d: 00010000 00001000 \"odd\"\n",
		 a.mtd.index, b.mtd.index);
	KT_EXPECT_STREQ(diskt::text("/proc/mtd"), want);

	// dev selects the device, 0 for a and 1 for b. The size is printed in decimal: 0x7800000 is
	// 125829120.
	struct {
		int dev;
		const char *file, *text;
	} files[] = {
		{ 0, "type", "nor\n" },
		{ 0, "flags", "0xc00\n" },
		{ 0, "size", "125829120\n" },
		{ 0, "erasesize", "131072\n" },
		{ 0, "writesize", "1\n" },
		{ 0, "subpagesize", "1\n" },
		{ 0, "oobsize", "0\n" },
		{ 0, "numeraseregions", "0\n" },
		{ 0, "name", "rootfs\n" },
		{ 0, "ecc_strength", "4\n" },
		{ 0, "bitflip_threshold", "4\n" },
		{ 1, "type", "unknown\n" },
		{ 1, "flags", "0x0\n" },
		{ 1, "subpagesize", "128\n" },
		{ 1, "oobsize", "16\n" },
	};
	char path[64];
	for (auto f : files) {
		snprintf(path, sizeof(path), "/sys/class/mtd/mtd%d/%s", f.dev ? b.mtd.index : a.mtd.index, f.file);
		KT_EXPECT_STREQ(diskt::text(path), f.text);
	}
	snprintf(path, sizeof(path), "/sys/class/mtd/mtd%d/bitflip_threshold", a.mtd.index);
	KT_EXPECT_EQ(sysfst::mode_of(path), 0644);
	// A store returns the number of characters taken, newline included. The prefix chooses the
	// base, so "0x10" is 16 and "010" is octal 8.
	KT_EXPECT_EQ(sysfst::write_file(path, "0x10\n"), 5);
	KT_EXPECT_EQ(a.mtd.bitflip_threshold, 16u);
	KT_EXPECT_EQ(sysfst::write_file(path, "010"), 3);
	KT_EXPECT_EQ(a.mtd.bitflip_threshold, 8u);
	KT_EXPECT_EQ(sysfst::write_file(path, "x"), -EINVAL);
	// Each device has a read-only companion with the next odd minor: device 3 would use 90:6
	// itself and 90:7 for its mtd3ro.
	snprintf(path, sizeof(path), "/sys/class/mtd/mtd%dro/dev", a.mtd.index);
	snprintf(want, sizeof(want), "90:%d\n", 2 * a.mtd.index + 1);
	KT_EXPECT_STREQ(diskt::text(path), want);

	/* Start-up registered the three backing devices of flash mappings. */
	static const char *const bdis[] = { "/sys/class/bdi/mtd-unmap", "/sys/class/bdi/mtd-romap",
					    "/sys/class/bdi/mtd-rwmap" };
	for (const char *bdi : bdis)
		KT_EXPECT_EQ(sysfst::mode_of(bdi), 0755);
	KT_EXPECT_EQ(mtd_bdi_ro_mappable.capabilities, 0x5cu);
	KT_EXPECT_EQ(mtd_bdi_rw_mappable.capabilities, 0x7cu);
	KT_EXPECT_TRUE(a.mtd.bdi == &mtd_bdi_unmappable);

	/* The companion goes with the device. */
	KT_EXPECT_EQ(del_mtd_device(&a.mtd), 0);
	// path still names the companion's dev file, and an empty text means it can no longer be read.
	KT_EXPECT_STREQ(diskt::text(path), "");
}

/* Shifts and masks only for power-of-two sizes; a driver's own backing device is kept. */
KTEST(mtdcore, registration_sets_shifts_and_the_backing_device)
{
	backing_dev_info own = {};
	// A power of two gives shift and mask, as 0x1000 gives 12 and 0xfff; 0x3000 and 3 are none, so
	// both values stay 0. The last case would get the RAM default if preset were empty.
	struct {
		u8 type;
		u32 erasesize, writesize;
		backing_dev_info *preset, *want_bdi;
		u32 eshift, emask, wshift, wmask;
	} cases[] = {
		{ MTD_TYPE_RAM, 0x1000, 1, nullptr, &mtd_bdi_rw_mappable, 12, 0xfff, 0, 0 },
		{ MTD_TYPE_ROM, 0x3000, 512, nullptr, &mtd_bdi_ro_mappable, 0, 0, 9, 0x1ff },
		{ MTD_TYPE_NAND, 0x20000, 2048, nullptr, &mtd_bdi_unmappable, 17, 0x1ffff, 11, 0x7ff },
		{ MTD_TYPE_RAM, 0x1000, 3, &own, &own, 12, 0xfff, 0, 0 },
	};
	for (auto c : cases) {
		ramtd::dev d(0x30000, c.erasesize, "shifts", c.writesize);
		d.mtd.type = c.type;
		d.mtd.bdi = c.preset;
		KT_ASSERT_EQ(add_mtd_device(&d.mtd), 0);
		KT_EXPECT_TRUE(d.mtd.bdi == c.want_bdi);
		KT_EXPECT_EQ(d.mtd.erasesize_shift, c.eshift);
		KT_EXPECT_EQ(d.mtd.erasesize_mask, c.emask);
		KT_EXPECT_EQ(d.mtd.writesize_shift, c.wshift);
		KT_EXPECT_EQ(d.mtd.writesize_mask, c.wmask);
	}
}

namespace {

// hook_result is what the next get_hook call returns; the two counters show which hooks ran.
int hook_result, hook_gets, hook_puts;
int get_hook(mtd_info *)
{
	hook_gets++;
	return hook_result;
}
void put_hook(mtd_info *) { hook_puts++; }

} // namespace

KTEST(mtdcore, references_pin_the_owner_and_call_the_driver_hooks)
{
	ramtd::dev d(SIZE, BLOCK, "owned");
	ktmod::counted owner;
	d.mtd.owner = owner.live();
	d.mtd.get_device = get_hook;
	d.mtd.put_device = put_hook;
	KT_ASSERT_EQ(add_mtd_device(&d.mtd), 0);
	hook_gets = hook_puts = 0;
	hook_result = 0;
	// Taking a reference pins the owner module and then runs the driver's hook; putting it undoes
	// both.
	KT_ASSERT_TRUE(get_mtd_device(nullptr, d.mtd.index) == &d.mtd);
	KT_EXPECT_EQ(owner.refs(), 1);
	KT_EXPECT_EQ(hook_gets, 1);
	put_mtd_device(&d.mtd);
	KT_EXPECT_EQ(owner.refs(), 0);
	KT_EXPECT_EQ(hook_puts, 1);

	/* A failing hook gives the module reference back; a going module gives none. */
	hook_result = -EAGAIN;
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device_nm("owned")), -EAGAIN);
	KT_EXPECT_EQ(owner.refs(), 0);
	hook_result = 0;
	owner.going(true);
	KT_EXPECT_EQ(PTR_ERR(get_mtd_device_nm("owned")), -ENODEV);
	// The count is 2 from the successful and the failing call. With the module going, the lookup
	// stopped before the hook.
	KT_EXPECT_EQ(hook_gets, 2);
	KT_EXPECT_EQ(d.mtd.use_count, 0);
	owner.going(false);
}

KTEST(mtdcore, chips_locked_at_power_up_are_unlocked_at_registration)
{
	// Unlocking needs both the power-up flag and a writeable device. A chip that has no unlock
	// operation is no reason for a warning, while a real error is.
	struct {
		u32 flags;
		int result;
		int unlocks;
		bool warned;
	} cases[] = {
		{ MTD_FLAG_CAP_NORFLASH | MTD_FLAG_LOCKED_AT_POWERUP, 0, 1, false },
		{ MTD_FLAG_CAP_NORFLASH | MTD_FLAG_LOCKED_AT_POWERUP, -EIO, 1, true },
		{ MTD_FLAG_CAP_NORFLASH | MTD_FLAG_LOCKED_AT_POWERUP, -EOPNOTSUPP, 1, false },
		{ MTD_FLAG_LOCKED_AT_POWERUP, 0, 0, false }, /* read-only: left locked */
		{ MTD_FLAG_CAP_NORFLASH, 0, 0, false },
	};
	for (auto c : cases) {
		ramtd::dev d(SIZE, BLOCK, "locked");
		d.with_locks();
		d.mtd.flags = c.flags;
		d.unlock_result = c.result;
		u64 mark = ring_mark();
		KT_ASSERT_EQ(add_mtd_device(&d.mtd), 0); /* registered whatever the unlock said */
		KT_EXPECT_EQ(d.seen.unlocks, c.unlocks);
		// last_len is meaningful only after an unlock took place; the whole device must be covered
		// by that one call.
		if (c.unlocks)
			KT_EXPECT_EQ(d.seen.last_len, SIZE);
		KT_EXPECT_EQ(ring_logged_since(mark, "locked: unlock failed, writes may not work\n"), c.warned);
	}
}
