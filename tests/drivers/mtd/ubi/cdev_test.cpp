/*
 * Drives UBI through its character devices: volume creation, rename, reads, seeks, direct writes
 * and LEB commands on an attached device, and attach and detach through the control node. A test
 * builds a request structure, passes it to an ioctl and compares the return code, then looks at
 * the kernel log, the in-memory tables or the flash for side effects. Requests that must fail are
 * otherwise valid, so the error can be put down to one field. Log checks depend on a mark taken
 * before the call.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/ktest.h>
#include <qarno/miscdevice.h>
#include <qarno/mtd/ubi-user.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "tests/drivers/mtd/ubi/vol_fixture.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"

using ubivt::LEB;

namespace {

/* The running task without the capability to manage system resources, for a scope. */
struct no_resource {
	// This initializer runs before the constructor body, so it holds the full set that the
	// destructor puts back.
	kernel_cap_t saved = test_cred().cap_effective;
	// The capability number is split into a 32-bit word index and a bit within that word; the
	// other capabilities stay as they were.
	no_resource() { test_cred().cap_effective.cap[CAP_SYS_RESOURCE / 32] &= ~(1u << (CAP_SYS_RESOURCE % 32)); }
	~no_resource() { test_cred().cap_effective = saved; }
};

// The length is passed apart from the string so that a test can make the two disagree. The copy
// leaves out the terminator, which comes from the zeroed request, and has no bound, so the name
// must fit the field.
ubi_mkvol_req mkvol_req(const char *name, int name_len)
{
	ubi_mkvol_req req = {};
	req.vol_id = UBI_VOL_NUM_AUTO;
	req.alignment = 1;
	req.bytes = LEB;
	req.vol_type = UBI_DYNAMIC_VOLUME;
	req.name_len = s16(name_len);
	memcpy(req.name, name, strlen(name));
	return req;
}

/* A rename request (too large for the test's stack). */
struct rename_list {
	// The zeroed allocation makes count start at 0, which add() relies on. The struct owns the
	// memory, so a copy of it would free the request twice.
	ubi_rename_req *req = static_cast<ubi_rename_req *>(kmalloc(sizeof(ubi_rename_req), GFP_KERNEL | __GFP_ZERO));
	~rename_list() { kfree(req); }
	rename_list &add(int vol_id, const char *name)
	{
		// Takes the next free slot and counts it in one step. Nothing checks the array's end here,
		// so callers must stay within it.
		ubi_rename_entry &e = req->ents[req->count++];
		e.vol_id = vol_id;
		e.name_len = s16(strlen(name));
		strlcpy(e.name, name, sizeof(e.name));
		return *this;
	}
};

} // namespace

KTEST(ubi_cdev, creation_requests_are_checked)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	char long_name[130];
	memset(long_name, 'n', 128);
	long_name[128] = '\0';
	// The last column is the expected result; the others are laid over a good request in the loop
	// below. The final row uses vtbl_slots, the first volume number past the table.
	struct {
		const char *name;
		int name_len;
		long long bytes;
		int alignment, type, vol_id;
		long err;
	} cases[] = {
		{ long_name, 128, LEB, 1, UBI_DYNAMIC_VOLUME, -1, -ENAMETOOLONG },
		{ "ab", 3, LEB, 1, UBI_DYNAMIC_VOLUME, -1, -EINVAL }, /* a zero byte before name_len */
		{ "abc", 2, LEB, 1, UBI_DYNAMIC_VOLUME, -1, -EINVAL }, /* none at name_len */
		{ "", 0, LEB, 1, UBI_DYNAMIC_VOLUME, -1, -EINVAL },
		{ "x", 1, 0, 1, UBI_DYNAMIC_VOLUME, -1, -EINVAL },
		{ "x", 1, -1, 1, UBI_DYNAMIC_VOLUME, -1, -EINVAL },
		{ "x", 1, LEB, 0, UBI_DYNAMIC_VOLUME, -1, -EINVAL },
		{ "x", 1, LEB, LEB + 1, UBI_DYNAMIC_VOLUME, -1, -EINVAL },
		{ "x", 1, LEB, 1, 5, -1, -EINVAL },
		{ "x", 1, LEB, 1, UBI_DYNAMIC_VOLUME, -2, -EINVAL },
		{ "x", 1, LEB, 1, UBI_DYNAMIC_VOLUME, a.ubi->vtbl_slots, -EINVAL },
	};
	for (auto &c : cases) {
		ubi_mkvol_req req = mkvol_req(c.name, c.name_len);
		req.bytes = c.bytes;
		req.alignment = c.alignment;
		req.vol_type = s8(c.type);
		req.vol_id = c.vol_id;
		// The mark is taken anew for each row, otherwise the message of an earlier row would
		// satisfy the check.
		u64 mark = ring_mark();
		KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_CREATE_VOLUME, &req), c.err);
		KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: verify_mkvol_req: bad volume creation request"));
	}
	KT_EXPECT_EQ(a.ubi->vol_count, 1); /* only the layout volume */
	ubi_mkvol_req good = mkvol_req("x", 1);
	// The request is good, so the refusal comes from the command number alone, and no volume is
	// made.
	KT_EXPECT_EQ(a.device_ioctl(0x80986F7F, &good), -ENOTTY);
	// Declared last because it holds to the end of the scope. It is destroyed before the attached
	// device, so the capability is back when that is torn down.
	no_resource nr;
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_CREATE_VOLUME, &good), -EPERM);
}

KTEST(ubi_cdev, control_node_attaches_and_detaches)
{
	ubivt::flash f;
	KT_ASSERT_TRUE(f.added);
	chardevt::nodes t;
	ubivt::node ctl(t.open(MISC_MAJOR, unsigned(ubi_ctrl_cdev.minor)));
	KT_ASSERT_TRUE(ctl.ok());
	ubi_attach_req req = {};
	// Below the automatic number -1, so it names no device. The flash number is valid here, and in
	// the next attempt the roles are swapped.
	req.ubi_num = -2;
	req.mtd_num = f.mtd.index;
	KT_EXPECT_EQ(ctl.ioctl(UBI_CMD_ATTACH, &req), -EINVAL);
	req.ubi_num = UBI_DEV_NUM_AUTO;
	req.mtd_num = f.mtd.index + 40;
	KT_EXPECT_EQ(ctl.ioctl(UBI_CMD_ATTACH, &req), -ENODEV);
	// Neither refused attach may leave a reference on the flash.
	KT_EXPECT_EQ(f.mtd.use_count, 0);

	req.mtd_num = f.mtd.index;
	KT_ASSERT_EQ(ctl.ioctl(UBI_CMD_ATTACH, &req), 0);
	// The attach writes the number it chose back into the request, replacing UBI_DEV_NUM_AUTO.
	s32 num = req.ubi_num;
	KT_EXPECT_GE(num, 0);
	// This lookup takes a reference, which is given back below before the detach.
	ubi_device *ubi = ubi_get_device(num);
	KT_ASSERT_TRUE(ubi != nullptr);
	KT_EXPECT_TRUE(ubi->mtd == &f.mtd);
	ubi_put_device(ubi);
	KT_EXPECT_EQ(f.mtd.use_count, 1);
	/* A second attach of the same flash is refused and takes no reference. */
	req.ubi_num = UBI_DEV_NUM_AUTO;
	// The automatic number was restored first, so the refusal is about the flash and not about a
	// device number already in use.
	KT_EXPECT_LT(ctl.ioctl(UBI_CMD_ATTACH, &req), 0);
	KT_EXPECT_EQ(f.mtd.use_count, 1);
	KT_EXPECT_EQ(ctl.ioctl(UBI_CMD_DETACH, &num), 0);
	KT_EXPECT_TRUE(ubi_get_device(num) == nullptr);
	KT_EXPECT_EQ(f.mtd.use_count, 0);
	no_resource nr;
	// The device is already gone, yet the answer is -EPERM: permission is decided before the
	// number is looked up.
	KT_EXPECT_EQ(ctl.ioctl(UBI_CMD_DETACH, &num), -EPERM);
}

KTEST(ubi_cdev, renames)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("a", LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	KT_ASSERT_EQ(a.mkvol("b", LEB, UBI_DYNAMIC_VOLUME, 1), 1);
	KT_ASSERT_EQ(a.mkvol("c", LEB, UBI_DYNAMIC_VOLUME, 2), 2);

	rename_list too_many;
	// One more than UBI's limit of 32 entries. The count is set directly because add() would have
	// to write past the array to reach it.
	too_many.req->count = 33;
	rename_list twice;
	twice.add(0, "x").add(0, "y");
	rename_list same_name;
	same_name.add(0, "x").add(1, "x");
	// One mark serves both log checks, since the two messages differ in their text.
	u64 mark = ring_mark();
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_RENAME_VOLUMES, too_many.req), -EINVAL);
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_RENAME_VOLUMES, twice.req), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: rename_volumes: duplicated volume id 0"));
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_RENAME_VOLUMES, same_name.req), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: rename_volumes: duplicated volume name \"x\""));

	/* A swap: both names change, nothing is removed, the table is written once (two LEB copies). */
	u64 sqnum = a.ubi->global_sqnum;
	rename_list swap;
	swap.add(0, "b").add(1, "a");
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_RENAME_VOLUMES, swap.req), 0);
	KT_EXPECT_STREQ(a.attr(0, "name"), "b\n");
	KT_EXPECT_STREQ(a.attr(1, "name"), "a\n");
	KT_EXPECT_EQ(a.ubi->vol_count, 4);
	KT_EXPECT_EQ(a.ubi->global_sqnum - sqnum, 2u);
	// Comparing two bytes takes in the terminator, so a longer name starting with "b" would not
	// pass.
	KT_EXPECT_EQ(memcmp(a.ubi->vtbl[0].name, "b", 2), 0);

	/* Taking the name of a volume that keeps it removes that volume. */
	rename_list take;
	// After the swap volume 0 is "b", 1 is "a" and 2 is "c". Giving "c" to volume 0 without
	// renaming volume 2 costs volume 2 its place.
	take.add(0, "c");
	KT_EXPECT_EQ(a.device_ioctl(UBI_CMD_RENAME_VOLUMES, take.req), 0);
	KT_EXPECT_STREQ(a.attr(0, "name"), "c\n");
	KT_EXPECT_TRUE(a.vol(2) == nullptr);
	// A record with no reserved PEBs is how the volume table marks an empty slot.
	KT_EXPECT_EQ(a.ubi->vtbl[2].reserved_pebs.get(), 0u);

	/* What the flash says after a re-attach. */
	a.detach();
	KT_ASSERT_EQ(a.attach(), 0);
	KT_EXPECT_STREQ(a.vol(0)->name, "c");
	KT_EXPECT_STREQ(a.vol(1)->name, "a");
	KT_EXPECT_TRUE(a.vol(2) == nullptr);
}

KTEST(ubi_cdev, volume_reads_and_seeks)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("st", 3 * LEB, UBI_STATIC_VOLUME, 0), 0);
	// The data end 100 bytes into the third LEB, so the end of the data and the end of the volume
	// are different positions.
	const size_t n = 2 * LEB + 100;
	u8 *data = static_cast<u8 *>(vmalloc(n + 10));
	// A period of 253 does not line up with power-of-two sizes, so bytes read from a wrong offset
	// are likely to differ.
	for (size_t i = 0; i < n; i++)
		data[i] = u8(i % 253);
	{
		// The inner scope closes the writing descriptor before the volume is opened again for
		// reading.
		ubivt::node v(a.vol_node(0));
		KT_ASSERT_EQ(v.update(data, n, n), 0);
	}
	ubivt::node v(a.vol_node(0, O_RDONLY));
	u8 *got = static_cast<u8 *>(vmalloc(n + 10));
	KT_EXPECT_EQ(v.seek(LEB - 3, 0), LEB - 3);
	KT_EXPECT_EQ(v.read(got, 6), 6); /* across a LEB boundary */
	KT_EXPECT_EQ(memcmp(got, data + LEB - 3, 6), 0);
	// Seeking from the end counts from the bytes stored, not from the volume's size, so only 10 of
	// the next 100 bytes asked for exist.
	KT_EXPECT_EQ(v.seek(-10, 2), long(n - 10));
	KT_EXPECT_EQ(v.read(got, 100), 10);
	KT_EXPECT_EQ(memcmp(got, data + n - 10, 10), 0);
	KT_EXPECT_EQ(v.read(got, 100), 0); /* at used_bytes */
	u64 mark = ring_mark();
	// The position is n, so one further is 2 * LEB + 101. With a LEB of 16256 bytes that is the
	// 32613 in the message; it is refused although the volume itself is larger.
	KT_EXPECT_EQ(v.seek(1, 1), -EINVAL);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: vol_cdev_llseek: bad seek 32613"));
	KT_EXPECT_EQ(v.seek(-1, 0), -EINVAL);
	KT_EXPECT_EQ(v.seek(0, 3), -EINVAL);
	KT_EXPECT_EQ(v.seek(0x7fffffffffffffffll, 2), -EINVAL); /* no wrap to a valid position */

	/* A read that fails part-way returns the bytes it delivered; the position is after them. */
	KT_ASSERT_EQ(v.seek(0, 0), 0);
	// Lets the first LEB through and fails the next one; -1 below lifts the limit again.
	a.good_calls = 1;
	KT_EXPECT_EQ(v.read(got, n), long(LEB));
	a.good_calls = -1;
	KT_EXPECT_EQ(v.f->f_pos, loff_t(LEB));
	KT_EXPECT_EQ(memcmp(got, data, LEB), 0);
	vfree(got);
	vfree(data);
}

KTEST(ubi_cdev, direct_writes_and_leb_commands)
{
	ubivt::attached a;
	KT_ASSERT_TRUE(a.ok());
	KT_ASSERT_EQ(a.mkvol("dyn", 3 * LEB, UBI_DYNAMIC_VOLUME, 0), 0);
	ubivt::node v(a.vol_node(0));
	char text[] = "direct bytes";
	KT_EXPECT_EQ(v.write(text, sizeof(text)), -EPERM);
	ubi_prop_req prop = {};
	// A property number the driver does not accept, tried before the real one to show that it
	// enables nothing by mistake.
	prop.property = 2;
	prop.value = 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_SET_PROPERTY, &prop), -EINVAL);
	prop.property = UBI_PROP_DIRECT_WRITE;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_SET_PROPERTY, &prop), 0);
	// Lands 7 bytes into LEB 1, so the write maps that LEB and leaves LEB 2 unmapped, as the two
	// queries below expect.
	KT_EXPECT_EQ(v.seek(LEB + 7, 0), LEB + 7);
	KT_EXPECT_EQ(v.write(text, sizeof(text)), long(sizeof(text)));
	s32 lnum = 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 1);
	lnum = 2;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 0);
	char got[sizeof(text)];
	// The write moved the position past the text, so it has to be set back before reading.
	KT_EXPECT_EQ(v.seek(LEB + 7, 0), LEB + 7);
	KT_EXPECT_EQ(v.read(got, sizeof(got)), long(sizeof(got)));
	KT_EXPECT_STREQ(got, text);

	ubi_map_req map = {};
	map.lnum = 2;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_MAP, &map), 0);
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 1);
	// Mapping a LEB that is already mapped is an error, not a no-op.
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_MAP, &map), -EBADMSG);
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_UNMAP, &lnum), 0);
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_IS_MAPPED, &lnum), 0);
	lnum = 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_ERASE, &lnum), 0);
	KT_EXPECT_EQ(a.holders(0, 1), 0); /* erased before the command returned */
	// The volume has LEBs 0 to 2, so 3 is the first one outside.
	lnum = 3;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_ERASE, &lnum), -EINVAL);

	ubi_change_req ch = {};
	ch.lnum = 0;
	// One byte too many for a valid LEB; afterwards the size is valid and the LEB number is not.
	ch.bytes = LEB + 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_CHANGE, &ch), -EINVAL);
	ch.bytes = 1;
	ch.lnum = 3;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_CHANGE, &ch), -EINVAL);

	/* Commands that need the volume alone refuse while another descriptor is open. */
	ubivt::node r(a.vol_node(0, O_RDONLY));
	u64 mark = ring_mark();
	// A size that fits, so that only the second open descriptor can be the reason for the refusal.
	long long bytes = 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_VOLUME_UPDATE, &bytes), -EBUSY);
	KT_EXPECT_TRUE(ring_logged_since(mark, "UBI error: get_exclusive: 2 users for volume 0"));
	ch.lnum = 0;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_LEB_CHANGE, &ch), -EBUSY);
	/* A read-only descriptor may not write. */
	lnum = 0;
	KT_EXPECT_EQ(r.ioctl(UBI_CMD_LEB_ERASE, &lnum), -EROFS);
	// Two descriptors are open here as well, but the read-only mode is reported ahead of -EBUSY.
	KT_EXPECT_EQ(r.ioctl(UBI_CMD_VOLUME_UPDATE, &bytes), -EROFS);
	// One byte more than three LEBs hold. The size is judged before exclusive use, hence -EINVAL
	// although the other descriptor is still open.
	bytes = 3 * LEB + 1;
	KT_EXPECT_EQ(v.ioctl(UBI_CMD_VOLUME_UPDATE, &bytes), -EINVAL);
}
