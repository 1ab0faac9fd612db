/*
 * The video drivers' support functions: sub-devices of I2C chips on the
 * EEPROM model's bus, chip identification, the control description
 * helpers, GTF and CVT detection (CVT against the host's cvt mode lines),
 * aspect ratios, presets, timing matches, sizes and alignment.
 */
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include <qarno/time.h>
#include <qarno/timekeeping.h>
#include <qarno/vidq2-common.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-device.h>
#include "tests/drivers/i2c/eeprom_model.h"
#include "tests/fs/exec_recorder.h"
#include "tests/drivers/media/vidq2-core/cvt_modes.h"
#include "tests/ktest/exported.h"

namespace {

/* A chip driver whose probe makes its client a sub-device. */
vidq2_subdev chip_sd;
// chip_registered returns this value, so 0 lets a registration through and an error refuses it. It
// outlives the test that sets it, so that test must put it back to 0 or the chips bound later are
// refused too.
int refuse_registration;
const vidq2_subdev_ops chip_ops = {};

int chip_registered(vidq2_subdev *) { return refuse_registration; }
const vidq2_subdev_internal_ops chip_internal = { .registered = chip_registered };

// Runs when the driver is matched to a client, and turns that client into chip_sd. The internal
// operations are set after the init call, which is handed only chip_ops, so that chip_registered
// has its say when the sub-device is registered.
int chip_probe(i2c_client *client, const i2c_device_id *)
{
	// One static object serves every binding, so a second probe would otherwise start from the
	// fields the previous one left.
	memset(&chip_sd, 0, sizeof(chip_sd));
	vidq2_i2c_subdev_init(&chip_sd, client, &chip_ops);
	chip_sd.internal_ops = &chip_internal;
	return 0;
}

int chip_remove(i2c_client *) { return 0; }

// The empty entry ends the table. A client is matched by its type name, so a type other than
// "qtuner" finds no driver here.
const i2c_device_id chip_ids[] = { { "qtuner", 0 }, {} };

// Keeps the driver on the I2C core for the life of the object. The tests declare it after the bus
// and before the instance, so the instance goes first, then the driver, then the bus.
struct chip_driver {
	i2c_driver drv = {};
	chip_driver(const char *name = "qtuner")
	{
		drv.probe = chip_probe;
		drv.remove = chip_remove;
		drv.driver.name = name;
		drv.id_table = chip_ids;
		i2c_add_driver(&drv);
	}
	~chip_driver() { i2c_del_driver(&drv); }
};

// A registered device without a parent; the name is written before registration.
struct instance {
	vidq2_device v = {};
	instance()
	{
		strlcpy(v.name, "bridge", sizeof(v.name));
		vidq2_device_register(nullptr, &v);
	}
	~instance() { vidq2_device_unregister(&v); }
};

} // namespace

// Binds the same chip twice, once at a given address and once through a probe list. The sub-device
// and its client are taken down in between, because both bindings use address 0x50 and chip_sd.
KTEST(vidq2_common, i2c_subdevices_bind_register_and_name_themselves)
{
	i2ct::adapter_scope bus;
	KT_ASSERT_TRUE(bus.ok());
	chip_driver drv;
	instance inst;
	exec_recorder_install();

	// Only the difference from this count matters, so program runs recorded earlier do not disturb
	// the check.
	int calls = exec_calls;
	vidq2_subdev *sd = vidq2_i2c_new_subdev(&inst.v, bus.adap(), "qtuner", 0x50, nullptr);
	// Getting chip_sd back shows that chip_probe ran and that the call found the sub-device
	// through the client.
	KT_ASSERT_EQ(sd, &chip_sd);
	/* The chip's driver module is asked for first. */
	KT_EXPECT_EQ(exec_calls - calls, 1);
	KT_EXPECT_STREQ(exec_last.argv[3], "i2c:qtuner");
	char want[32];
	// The name is the driver's name, the adapter's number and the address as four hex digits, so
	// 0x50 on adapter 3 would give "qtuner 3-0050".
	snprintf(want, sizeof(want), "qtuner %d-0050", bus.nr);
	KT_EXPECT_STREQ(sd->name, want);
	KT_EXPECT_EQ(sd->flags & VIDQ2_SUBDEV_FL_I2C, VIDQ2_SUBDEV_FL_I2C);
	KT_EXPECT_EQ(sd->vidq2_dev, &inst.v);
	// The links go both ways: the sub-device's private pointer is the client, and the client's
	// data is the sub-device.
	auto *client = static_cast<i2c_client *>(sd->driver_priv);
	KT_EXPECT_EQ(i2c_get_clientdata(client), sd);
	KT_EXPECT_EQ(vidq2_i2c_subdev_addr(sd), 0x50);
	// The sub-device goes before the client, as it still points at that client. With the client
	// gone, 0x50 is free for the second binding.
	vidq2_device_unregister_subdev(sd);
	i2c_unregister_device(client);

	/* Address 0 with a list: the first address that answers. */
	static const unsigned short probe[] = { 0x42, 0x50, I2C_CLIENT_END };
	// 0x42 comes first in the list but nothing answers there, so the client ends up at 0x50.
	sd = vidq2_i2c_new_subdev(&inst.v, bus.adap(), "qtuner", 0, probe);
	KT_ASSERT_EQ(sd, &chip_sd);
	KT_EXPECT_EQ(vidq2_i2c_subdev_addr(sd), 0x50);
	client = static_cast<i2c_client *>(sd->driver_priv);
	vidq2_device_unregister_subdev(sd);
	i2c_unregister_device(client);

	// A sub-device with no client behind it reports the list end marker as its address.
	vidq2_subdev bare = {};
	KT_EXPECT_EQ(vidq2_i2c_subdev_addr(&bare), I2C_CLIENT_END);
}

// After each of the three failures the caller holds only a null pointer and has nothing to clean
// up with, so the client must already have been removed by the call itself.
KTEST(vidq2_common, i2c_subdevices_that_fail_leave_no_client)
{
	i2ct::adapter_scope bus;
	KT_ASSERT_TRUE(bus.ok());
	chip_driver drv;
	instance inst;
	/* No driver for the type; no chip answering the list; a refused registration. */
	KT_EXPECT_NULL(vidq2_i2c_new_subdev(&inst.v, bus.adap(), "nochip", 0x50, nullptr));
	// The address being free again shows that the client made for "nochip" did not stay behind
	// when no driver took it.
	KT_EXPECT_EQ(i2c_check_addr_busy(bus.adap(), 0x50), 0);
	static const unsigned short absent[] = { 0x42, 0x43, I2C_CLIENT_END };
	KT_EXPECT_NULL(vidq2_i2c_new_subdev(&inst.v, bus.adap(), "qtuner", 0, absent));
	// Here the probe succeeds and the failure comes later, from chip_registered, so both the
	// sub-device and its client have to be undone.
	refuse_registration = -EIO;
	KT_EXPECT_NULL(vidq2_i2c_new_subdev(&inst.v, bus.adap(), "qtuner", 0x50, nullptr));
	refuse_registration = 0;
	KT_EXPECT_EQ(i2c_check_addr_busy(bus.adap(), 0x50), 0);
	KT_EXPECT_TRUE(list_empty(&inst.v.subdevs));
}

// The count in a row is the number of addresses before the end marker: the entry at that index
// must be the marker and the one before it must not. The 9 of ADDRS_TV equals the 4 of ADDRS_DEMOD
// plus the 5 of ADDRS_TV_WITH_DEMOD.
KTEST(vidq2_common, tuner_address_lists)
{
	static const struct {
		int kind;
		unsigned short first, count;
	} cases[] = { { ADDRS_RADIO, 0x10, 2 }, { ADDRS_DEMOD, 0x42, 4 }, { ADDRS_TV, 0x42, 9 },
		      { ADDRS_TV_WITH_DEMOD, 0x60, 5 } };
	for (const auto &c : cases) {
		const unsigned short *a = vidq2_i2c_tuner_addrs((vidq2_i2c_tuner_type)c.kind);
		KT_ASSERT_NOT_NULL(a);
		KT_EXPECT_EQ(a[0], c.first);
		KT_EXPECT_EQ(a[c.count], I2C_CLIENT_END);
		KT_EXPECT_NE(a[c.count - 1], I2C_CLIENT_END);
	}
	KT_EXPECT_EQ(vidq2_i2c_tuner_addrs(ADDRS_TV)[8], 0x64);
	// 4 is none of the four kinds above and gives null instead of a list.
	KT_EXPECT_NULL(vidq2_i2c_tuner_addrs((vidq2_i2c_tuner_type)4));
}

// Checks the host match, then driver name and address matches against one client, and last how an
// identification is filled in when no chip, one chip or two chips claim it.
KTEST(vidq2_common, chip_matches_and_identification)
{
	i2c_driver drv = {};
	// The trailing apostrophe is part of the driver's name. A request matches with or without it,
	// but "saa711" shows that no other shortening is accepted.
	drv.driver.name = "saa7115'";
	i2c_client c = {};
	c.addr = 0x21;
	c.driver = &drv;
	vidq2_dbg_match m = {};
	// A zeroed match is a host match at address 0; any other address, such as the 1 below, is not
	// the host.
	KT_EXPECT_TRUE(vidq2_chip_match_host(&m));
	m.addr = 1;
	KT_EXPECT_FALSE(vidq2_chip_match_host(&m));
	static const struct {
		u32 type;
		const char *name; /* or null: addr */
		u32 addr;
		bool match;
	} cases[] = {
		{ VIDQ2_CHIP_MATCH_I2C_DRIVER, "saa7115", 0, true },   /* the apostrophe left out */
		{ VIDQ2_CHIP_MATCH_I2C_DRIVER, "saa7115'", 0, true },
		{ VIDQ2_CHIP_MATCH_I2C_DRIVER, "saa7114", 0, false },
		{ VIDQ2_CHIP_MATCH_I2C_DRIVER, "saa711", 0, false },
		{ VIDQ2_CHIP_MATCH_I2C_ADDR, nullptr, 0x21, true },
		{ VIDQ2_CHIP_MATCH_I2C_ADDR, nullptr, 0x22, false },
		{ VIDQ2_CHIP_MATCH_HOST, nullptr, 0, false },
	};
	for (const auto &k : cases) {
		memset(&m, 0, sizeof(m));
		m.type = k.type;
		if (k.name)
			strlcpy(m.name, k.name, sizeof(m.name));
		else
			m.addr = k.addr;
		KT_EXPECT_EQ(vidq2_chip_match_i2c_client(&c, &m), k.match);
	}
	KT_EXPECT_FALSE(vidq2_chip_match_i2c_client(nullptr, &m));
	// Without its apostrophe this name has nothing left, and m.name is all zeros after the loop's
	// last memset. The two must still not count as equal.
	drv.driver.name = "'";
	m.type = VIDQ2_CHIP_MATCH_I2C_DRIVER;
	KT_EXPECT_FALSE(vidq2_chip_match_i2c_client(&c, &m));

	vidq2_dbg_chip_ident chip = {};
	chip.match.type = VIDQ2_CHIP_MATCH_I2C_ADDR;
	chip.match.addr = 0x21;
	// The identification still holds 0, so the first matching chip writes its own ident and
	// revision.
	KT_EXPECT_EQ(vidq2_chip_ident_i2c_client(&c, &chip, 115, 3), 0);
	KT_EXPECT_EQ(chip.ident, 115u);
	KT_EXPECT_EQ(chip.revision, 3u);
	// A second chip matching the same request finds the ident taken. The result becomes 1 with
	// revision 0, belonging to neither chip, and the call still returns 0.
	KT_EXPECT_EQ(vidq2_chip_ident_i2c_client(&c, &chip, 116, 4), 0);
	KT_EXPECT_EQ(chip.ident, 1u);
	KT_EXPECT_EQ(chip.revision, 0u);
	chip.match.addr = 0x22;
	// The ident is cleared again so that the next call can be seen to leave it alone: a request
	// for another address is not an error, it is just not answered.
	chip.ident = 0;
	KT_EXPECT_EQ(vidq2_chip_ident_i2c_client(&c, &chip, 115, 3), 0);
	KT_EXPECT_EQ(chip.ident, 0u);
}

// Each row is one query description and one value. The flags come into play first: the value 5
// lies inside 0 to 10, yet a disabled control gives -EINVAL and a grabbed one -EBUSY. Strings and
// buttons take 99 whatever their limits. A bitmask's maximum is the set of allowed bits: 0x03 is
// smaller than 0x1d but has bit 1, which 0x1d lacks, so it is out of range.
KTEST(vidq2_common, control_checks)
{
	static const char *const menu[] = { "Off", "", "On", nullptr };
	static const struct {
		u32 type, flags;
		s32 min, max, value;
		bool with_menu;
		int want;
	} cases[] = {
		{ VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_DISABLED, 0, 10, 5, false, -EINVAL },
		{ VIDQ2_CTRL_TYPE_INTEGER, VIDQ2_CTRL_FLAG_GRABBED, 0, 10, 5, false, -EBUSY },
		{ VIDQ2_CTRL_TYPE_INTEGER, 0, 0, 10, 11, false, -ERANGE },
		{ VIDQ2_CTRL_TYPE_INTEGER, 0, 0, 10, -1, false, -ERANGE },
		{ VIDQ2_CTRL_TYPE_INTEGER, 0, 0, 10, 10, false, 0 },
		{ VIDQ2_CTRL_TYPE_STRING, 0, 0, 10, 99, false, 0 },
		{ VIDQ2_CTRL_TYPE_BUTTON, 0, 0, 0, 99, false, 0 },
		{ VIDQ2_CTRL_TYPE_MENU, 0, 0, 2, 1, true, -EINVAL },
		{ VIDQ2_CTRL_TYPE_MENU, 0, 0, 2, 2, true, 0 },
		{ VIDQ2_CTRL_TYPE_MENU, 0, 0, 5, 4, true, -EINVAL }, /* past the list's end */
		{ VIDQ2_CTRL_TYPE_MENU, 0, 0, 5, 4, false, 0 },
		{ VIDQ2_CTRL_TYPE_BITMASK, 0, 0, 0x0f, 0x0a, false, 0 },
		{ VIDQ2_CTRL_TYPE_BITMASK, 0, 0, 0x1d, 0x03, false, -ERANGE },
	};
	for (const auto &c : cases) {
		vidq2_query_control q = {};
		q.type = c.type;
		q.flags = c.flags;
		q.minimum = c.min;
		q.maximum = c.max;
		vidq2_ext_control ctrl = {};
		ctrl.value = c.value;
		// Without a menu only the range is checked, so 4 passes in 0 to 5. With the menu, 4 lies
		// beyond the null that ends the list at index 3, so the check must walk the list and not
		// index it directly.
		KT_EXPECT_EQ(vidq2_ctrl_check(&ctrl, &q, c.with_menu ? menu : nullptr), c.want);
	}
}

KTEST(vidq2_common, control_descriptions_from_the_standard_table)
{
	vidq2_query_control q;
	// The pattern makes fields the call forgets to write visible; the reserved words checked below
	// must come back as 0.
	memset(&q, 0x55, sizeof(q));
	q.id = 0x980900; /* brightness */
	KT_EXPECT_EQ(vidq2_ctrl_query_fill(&q, 0, 255, 1, 128), 0);
	KT_EXPECT_STREQ((const char *)q.name, "Brightness");
	KT_EXPECT_EQ(q.type, VIDQ2_CTRL_TYPE_INTEGER);
	KT_EXPECT_EQ(q.minimum, 0);
	KT_EXPECT_EQ(q.maximum, 255);
	KT_EXPECT_EQ(q.step, 1);
	KT_EXPECT_EQ(q.default_value, 128);
	KT_EXPECT_EQ(q.flags, VIDQ2_CTRL_FLAG_SLIDER);
	KT_EXPECT_EQ(q.reserved[0] | q.reserved[1], 0u);
	/* A boolean's limits come from the table. */
	q.id = 0x980902 + 7; /* auto white balance */
	// The id works out as 0x980909, a boolean: the -5 to 5 by 3 asked for gives way to a maximum
	// and a step of 1.
	KT_EXPECT_EQ(vidq2_ctrl_query_fill(&q, -5, 5, 3, 1), 0);
	KT_EXPECT_EQ(q.type, VIDQ2_CTRL_TYPE_BOOLEAN);
	KT_EXPECT_EQ(q.maximum, 1);
	KT_EXPECT_EQ(q.step, 1);
	q.id = 0x98ffff;
	KT_EXPECT_EQ(vidq2_ctrl_query_fill(&q, 0, 1, 1, 0), -EINVAL);

	/* Power line frequency: "Disabled", "50 Hz", "60 Hz", "Auto". */
	vidq2_menu_item m;
	memset(&m, 0x55, sizeof(m));
	m.id = 0x980918;
	m.index = 2;
	KT_EXPECT_EQ(vidq2_ctrl_query_menu(&m, nullptr, nullptr), 0);
	KT_EXPECT_STREQ((const char *)m.name, "60 Hz");
	KT_EXPECT_EQ(m.reserved, 0u);
	vidq2_query_control range = {};
	range.minimum = 0;
	range.maximum = 1;
	// The index is still 2, which the standard menu has, but the range passed in ends at 1 and
	// takes precedence.
	KT_EXPECT_EQ(vidq2_ctrl_query_menu(&m, &range, nullptr), -EINVAL);
	m.index = 4;
	KT_EXPECT_EQ(vidq2_ctrl_query_menu(&m, nullptr, nullptr), -EINVAL);
	static const char *const own[] = { "A", "", nullptr };
	m.index = 1;
	// A list passed in replaces the standard menu of that id: index 1 is refused although the
	// standard menu has a name there, and index 0 gives "A".
	KT_EXPECT_EQ(vidq2_ctrl_query_menu(&m, nullptr, own), -EINVAL);
	m.index = 0;
	KT_EXPECT_EQ(vidq2_ctrl_query_menu(&m, nullptr, own), 0);
	KT_EXPECT_STREQ((const char *)m.name, "A");
	// Brightness is an integer and has no standard menu, so without a list of its own there is
	// nothing to name.
	m.id = 0x980900;
	KT_EXPECT_EQ(vidq2_ctrl_query_menu(&m, nullptr, nullptr), -EINVAL);

	// The list has its own end marker because 0 is an ordinary menu index. Index 3 is listed and
	// gives its standard name; 2 is not listed and is refused, and with no list at all everything
	// is.
	static const u32 valid[] = { 1, 3, VIDQ2_CTRL_MENU_IDS_END };
	m.id = 0x980918;
	m.index = 3;
	KT_EXPECT_EQ(vidq2_ctrl_query_menu_valid_items(&m, valid), 0);
	KT_EXPECT_STREQ((const char *)m.name, "Auto");
	m.index = 2;
	KT_EXPECT_EQ(vidq2_ctrl_query_menu_valid_items(&m, valid), -EINVAL);
	KT_EXPECT_EQ(vidq2_ctrl_query_menu_valid_items(&m, nullptr), -EINVAL);
}

// Without the flag an id is returned if a list holds it, else 0. With the flag the answer is the
// first id above the one given: 0x980905 is the last of its list, so the walk goes on to 0x990900,
// and 0x990950, in no list, still leads to 0x990a00. Ids ascend within and across the lists; 0
// ends a list and null ends the array.
KTEST(vidq2_common, next_control_over_class_lists)
{
	static const u32 user[] = { 0x980900, 0x980901, 0x980905, 0 };
	static const u32 mpeg[] = { 0x990900, 0x990a00, 0 };
	static const u32 camera[] = { 0x9a0901, 0 };
	static const u32 *const classes[] = { user, mpeg, camera, nullptr };
	constexpr u32 N = VIDQ2_CTRL_FLAG_NEXT_CTRL;
	static const struct {
		u32 id, want;
	} cases[] = {
		{ 0x980901, 0x980901 }, { 0x980902, 0 }, { 0x9b0900, 0 },
		{ N | 0, 0x980900 }, { N | 0x980900, 0x980901 }, { N | 0x980901, 0x980905 },
		{ N | 0x980905, 0x990900 }, { N | 0x990950, 0x990a00 }, { N | 0x990a00, 0x9a0901 },
		{ N | 0x9a0901, 0 }, { N | 0x9b0000, 0 },
	};
	for (const auto &c : cases)
		KT_EXPECT_EQ(vidq2_ctrl_next(classes, c.id), c.want);
	KT_EXPECT_EQ(vidq2_ctrl_next(nullptr, N), 0u);
}

KTEST(vidq2_common, gtf_detection)
{
	/*
	 * The GTF mode 1920x1080 at 60 Hz: 172.80 MHz, 1920 2040 2248 2576, 1080 1081 1084 1118.
	 * Its blanking of 656 comes back; the sync, 8 per cent of the line rounded down to 8
	 * pixels rather than to the nearest 8, is 200 where the mode has 208.
	 */
	vidq2_dv_timings t = {};
	// Odd values in two fields that the detection should not touch; they are checked again after
	// the call.
	t.type = 7;
	t.bt.interlaced = 9;
	KT_ASSERT_TRUE(vidq2_detect_gtf(1118, 67081, 3, VIDQ2_DV_VSYNC_POS_POL, vidq2_fract{ 16, 9 }, &t));
	KT_EXPECT_EQ(t.bt.width, 1920u);
	KT_EXPECT_EQ(t.bt.height, 1080u);
	KT_EXPECT_EQ(t.bt.hfrontporch, 128u);
	KT_EXPECT_EQ(t.bt.hsync, 200u);
	// The back porch is half the blanking, 656 / 2 = 328, and the front porch is what the sync
	// leaves of the other half, 328 - 200 = 128.
	KT_EXPECT_EQ(t.bt.hbackporch, 328u);
	KT_EXPECT_EQ(t.bt.vfrontporch, 1u);
	KT_EXPECT_EQ(t.bt.vsync, 3u);
	// The vertical parts add up to the measured frame: 1080 + 1 + 3 + 34 = 1118.
	KT_EXPECT_EQ(t.bt.vbackporch, 34u);
	// 2576 pixels a line at 67081 lines a second is 172800656 Hz, rounded down to a multiple of
	// 250 kHz.
	KT_EXPECT_EQ(t.bt.pixelclock, 172750000ull);
	KT_EXPECT_EQ(t.bt.standards, VIDQ2_DV_BT_STD_GTF);
	KT_EXPECT_EQ(t.bt.flags, 0u);
	KT_EXPECT_EQ(t.bt.polarities, VIDQ2_DV_VSYNC_POS_POL);
	KT_EXPECT_EQ(t.type, 7u);
	KT_EXPECT_EQ(t.bt.interlaced, 9u);
	/* A zero aspect is 16:9; the secondary formula marks reduced blanking. */
	vidq2_dv_timings s = {};
	KT_ASSERT_TRUE(vidq2_detect_gtf(1118, 67081, 3, VIDQ2_DV_HSYNC_POS_POL, vidq2_fract{ 0, 0 }, &s));
	KT_EXPECT_EQ(s.bt.width, 1920u);
	KT_EXPECT_EQ(s.bt.flags, VIDQ2_DV_FL_REDUCED_BLANKING);
	KT_EXPECT_NE(s.bt.hsync + s.bt.hfrontporch + s.bt.hbackporch, 656u);
	KT_EXPECT_FALSE(vidq2_detect_gtf(1118, 67081, 4, VIDQ2_DV_VSYNC_POS_POL, vidq2_fract{ 16, 9 }, &s));
	// Polarities must be exactly one of the two flags; 3 and 0 are refused with figures that are
	// otherwise accepted.
	KT_EXPECT_FALSE(vidq2_detect_gtf(1118, 67081, 3, 3, vidq2_fract{ 16, 9 }, &s));
	KT_EXPECT_FALSE(vidq2_detect_gtf(1118, 67081, 3, 0, vidq2_fract{ 16, 9 }, &s));
}

KTEST(vidq2_common, cvt_detection_gives_the_host_cvt_mode_lines)
{
	/*
	 * The detection rebuilds the mode and its vertical timing from the
	 * measured line rate; the horizontal figures are the mode line's with
	 * reduced blanking only (with normal blanking it estimates them from
	 * the line rate where the mode line starts from the frame rate).
	 */
	for (int i = 0; i < ncvt_modes; i++) {
		const cvt_mode &m = cvt_modes[i];
		vidq2_dv_timings t = {};
		// Only the measured figures go in, with no aspect ratio, so the width checked below is
		// worked out by the detection.
		bool ok = vidq2_detect_cvt(m.frame_height, m.hfreq, m.vsync, m.polarities, &t);
		const vidq2_bt_timings &b = t.bt;
		bool reduced = m.polarities == VIDQ2_DV_HSYNC_POS_POL;
		// Printed before the checks so that a failure can be tied to its mode line, which the
		// checks do not show.
		if (!ok || b.width != m.width || b.height != m.height || b.vbackporch != m.vbackporch)
			printk("cvt: %s: got %d %ux%u vbp %u\n", m.line, ok, b.width, b.height, b.vbackporch);
		KT_EXPECT_TRUE(ok);
		KT_EXPECT_EQ(b.width, m.width);
		KT_EXPECT_EQ(b.height, m.height);
		KT_EXPECT_EQ(b.vfrontporch, m.vfrontporch);
		KT_EXPECT_EQ(b.vsync, m.vsync);
		KT_EXPECT_EQ(b.vbackporch, m.vbackporch);
		KT_EXPECT_EQ(b.standards, VIDQ2_DV_BT_STD_CVT);
		KT_EXPECT_EQ(b.flags, reduced ? VIDQ2_DV_FL_REDUCED_BLANKING : 0u);
		if (!reduced)
			continue;
		KT_EXPECT_EQ(b.hfrontporch, m.hfrontporch);
		KT_EXPECT_EQ(b.hsync, m.hsync);
		KT_EXPECT_EQ(b.hbackporch, m.hbackporch);
		/* The measured line rate is whole hertz: the clock may come out one step of 250 kHz low. */
		KT_EXPECT_GT(b.pixelclock + 250000, (u64)m.pixelclock);
		KT_EXPECT_LE(b.pixelclock, (u64)m.pixelclock);
	}
}

KTEST(vidq2_common, cvt_detection_edges)
{
	vidq2_dv_timings t = {};
	/* vsync 7 is 5:4 or 15:9 only, 1280 wide either way. */
	KT_ASSERT_TRUE(vidq2_detect_cvt(798, 47776, 7, VIDQ2_DV_VSYNC_POS_POL, &t));
	KT_EXPECT_EQ(t.bt.height, 768u);
	KT_EXPECT_EQ(t.bt.width, 1280u);
	// Vsync 7 with this taller frame fits neither of its two shapes. The next three calls fail on
	// a vsync of 3, a vsync of 8, and polarities of 3.
	KT_EXPECT_FALSE(vidq2_detect_cvt(1120, 67158, 7, VIDQ2_DV_VSYNC_POS_POL, &t));
	KT_EXPECT_FALSE(vidq2_detect_cvt(1120, 67158, 3, VIDQ2_DV_VSYNC_POS_POL, &t));
	KT_EXPECT_FALSE(vidq2_detect_cvt(1120, 67158, 8, VIDQ2_DV_VSYNC_POS_POL, &t));
	KT_EXPECT_FALSE(vidq2_detect_cvt(1120, 67158, 5, 3, &t));
	/* At 15 kHz the ideal blanking is 11 per cent: a fifth of the width, rounded up to 8, instead. */
	memset(&t, 0, sizeof(t));
	KT_ASSERT_TRUE(vidq2_detect_cvt(262, 15000, 4, VIDQ2_DV_VSYNC_POS_POL, &t));
	KT_EXPECT_EQ(t.bt.height, 248u);
	// 248 lines at 4:3 would be 330 pixels, rounded down to 328. A fifth of that is 65.6, up to
	// 72, giving a line of 400: the sync is 8 per cent, 32, the back porch half of 72, and the
	// clock 400 * 15000.
	KT_EXPECT_EQ(t.bt.width, 328u);
	KT_EXPECT_EQ(t.bt.hbackporch, 36u);
	KT_EXPECT_EQ(t.bt.hsync, 32u);
	KT_EXPECT_EQ(t.bt.hfrontporch, 4u);
	KT_EXPECT_EQ(t.bt.vbackporch, 7u);
	KT_EXPECT_EQ(t.bt.pixelclock, 6000000ull);
}

// A single byte stands for the ratio's hundredths less 99: 50 gives 149:100. The values 34, 68 and
// 79 give the exact 4:3, 15:9 and 16:9 instead of 133, 167 and 178 hundredths. A byte in the
// second place turns the ratio over. Two bytes are used as they are, and two zeros mean 16:9.
KTEST(vidq2_common, aspect_ratios_from_display_size_bytes)
{
	static const struct {
		u8 hor, vert;
		u32 num, den;
	} cases[] = {
		{ 0, 0, 16, 9 }, { 34, 0, 4, 3 }, { 0, 34, 3, 4 }, { 79, 0, 16, 9 }, { 0, 79, 9, 16 },
		{ 68, 0, 15, 9 }, { 50, 0, 149, 100 }, { 0, 50, 100, 149 }, { 52, 29, 52, 29 },
	};
	for (const auto &c : cases) {
		vidq2_fract f = vidq2_calc_aspect_ratio(c.hor, c.vert);
		KT_EXPECT_EQ(f.numerator, c.num);
		KT_EXPECT_EQ(f.denominator, c.den);
	}
}

KTEST(vidq2_common, presets_and_timing_matches)
{
	vidq2_dv_enum_preset p;
	memset(&p, 0x55, sizeof(p));
	KT_EXPECT_EQ(vidq_fill_dv_preset_info(18, &p), 0);
	KT_EXPECT_EQ(p.preset, 18u);
	KT_EXPECT_EQ(p.width, 1920u);
	KT_EXPECT_EQ(p.height, 1080u);
	KT_EXPECT_STREQ((const char *)p.name, "1080p@60");
	// The index still has the memset pattern: filling in a preset leaves that field to the caller.
	KT_EXPECT_EQ(p.index, 0x55555555u);
	KT_EXPECT_EQ(vidq_fill_dv_preset_info(7, &p), 0);
	KT_EXPECT_STREQ((const char *)p.name, "720p@59.94");
	KT_EXPECT_EQ(vidq_fill_dv_preset_info(0, &p), 0);
	KT_EXPECT_STREQ((const char *)p.name, "Invalid");
	// 18 is the last preset, so 19 is refused, while 0 is a real entry with a name of its own.
	KT_EXPECT_EQ(vidq_fill_dv_preset_info(19, &p), -EINVAL);
	KT_EXPECT_EQ(vidq_fill_dv_preset_info(1, nullptr), -EINVAL);

	vidq2_dv_timings a = {};
	vidq2_detect_cvt(1120, 67158, 5, VIDQ2_DV_VSYNC_POS_POL, &a);
	vidq2_dv_timings b = a;
	KT_EXPECT_TRUE(vidq_match_dv_timings(&a, &b, 0));
	// Eight pixels move from the back porch to the sync, so the line keeps its length and the
	// timings still match.
	b.bt.hsync += 8;
	b.bt.hbackporch -= 8;
	KT_EXPECT_TRUE(vidq_match_dv_timings(&a, &b, 0));
	b.bt.pixelclock += 500000;
	// The tolerance is inclusive: a difference of 500000 fails at 499999 and passes at 500000.
	KT_EXPECT_FALSE(vidq_match_dv_timings(&a, &b, 499999));
	KT_EXPECT_TRUE(vidq_match_dv_timings(&a, &b, 500000));
	// The clock is now 500000 below the other instead of above, and the same limits must hold.
	b.bt.pixelclock -= 1000000;
	KT_EXPECT_TRUE(vidq_match_dv_timings(&a, &b, 500000));
	KT_EXPECT_FALSE(vidq_match_dv_timings(&a, &b, 499999));
	/* Clocks at either end of the 64-bit range, within the tolerance of each other. */
	const struct {
		u64 a, b;
		unsigned delta;
		bool match;
	} clocks[] = {
		{ 0, 100, 1000, true },
		{ 100, 0, 1000, true },
		{ 0, 1001, 1000, false },
		{ ~0ull, ~0ull - 10, 1000, true },
		{ ~0ull - 10, ~0ull, 1000, true },
	};
	for (const auto &c : clocks) {
		// Copying first drops the sync and clock edits made above, so the clocks are the only
		// difference. With unsigned numbers, 0 - 1000 or the largest value + 1000 would wrap round
		// and give the wrong answer.
		b = a;
		a.bt.pixelclock = c.a;
		b.bt.pixelclock = c.b;
		KT_EXPECT_EQ(vidq_match_dv_timings(&a, &b, c.delta), c.match);
	}
	b = a;
	b.bt.vbackporch++;
	KT_EXPECT_FALSE(vidq_match_dv_timings(&a, &b, 0));
	b = a;
	b.bt.il_vsync = 9; /* counts only for interlaced timings */
	KT_EXPECT_TRUE(vidq_match_dv_timings(&a, &b, 0));
	a.bt.interlaced = b.bt.interlaced = 1;
	KT_EXPECT_FALSE(vidq_match_dv_timings(&a, &b, 0));
	// The copy makes both sides equal again; with type 1 even equal timings do not match.
	b = a;
	a.type = b.type = 1;
	KT_EXPECT_FALSE(vidq_match_dv_timings(&a, &b, 0));
}

// The distance is the sum of the differences in width and height. For 400x300 that is 80 + 60 =
// 140 to 320x240 and 240 + 180 = 420 to 640x480. The count of 2 hides the other sizes at first;
// the fourth repeats the second, so an exact hit must return the earlier one. A count of 0 or
// below, or no probe, gives null.
KTEST(vidq2_common, nearest_frame_size)
{
	static const vidq2_frmsize_discrete sizes[] = { { 640, 480 }, { 320, 240 }, { 352, 288 }, { 320, 240 } };
	vidq2_discrete_probe probe = { sizes, 2 };
	KT_EXPECT_EQ(vidq2_find_nearest_format(&probe, 400, 300), &sizes[1]);
	KT_EXPECT_EQ(vidq2_find_nearest_format(&probe, 1000, 1000), &sizes[0]);
	probe.num_sizes = 4;
	KT_EXPECT_EQ(vidq2_find_nearest_format(&probe, 320, 240), &sizes[1]);
	/* 336x264 is 40 from both 320x240 and 352x288: the first wins. */
	KT_EXPECT_EQ(vidq2_find_nearest_format(&probe, 336, 264), &sizes[1]);
	probe.num_sizes = 0;
	KT_EXPECT_NULL(vidq2_find_nearest_format(&probe, 320, 240));
	probe.num_sizes = -1;
	KT_EXPECT_NULL(vidq2_find_nearest_format(&probe, 320, 240));
	KT_EXPECT_NULL(vidq2_find_nearest_format(nullptr, 320, 240));
}

// Alignments are powers of two: 3 means multiples of 8, so 645 goes to the nearer 648. The limits
// are aligned inwards too: with 5 the least width 48 becomes 64, and with 7 the greatest height
// 576 becomes 512. The last figure is for the product: with 4, 644 * 484 is a multiple of 16, and
// 640 * 480 already is one of 4096, so it stays.
KTEST(vidq2_common, image_bounds_and_alignment)
{
	static const struct {
		u32 w, h;
		unsigned walign, halign, salign;
		u32 want_w, want_h;
	} cases[] = {
		{ 641, 100, 3, 0, 0, 640, 100 }, { 3, 100, 3, 0, 0, 48, 100 }, { 721, 100, 3, 0, 0, 720, 100 },
		{ 645, 100, 3, 0, 0, 648, 100 }, { 20, 1000, 5, 7, 0, 64, 512 }, { 641, 481, 0, 0, 4, 644, 484 }, { 641, 481, 0, 0, 3, 644, 482 },
		{ 640, 480, 0, 0, 12, 640, 480 },
	};
	for (const auto &c : cases) {
		u32 w = c.w, h = c.h;
		vidq_bound_align_image(&w, 48, 720, c.walign, &h, 32, 576, c.halign, c.salign);
		KT_EXPECT_EQ(w, c.want_w);
		KT_EXPECT_EQ(h, c.want_h);
	}
}

KTEST(vidq2_common, timestamps_from_the_monotonic_clock)
{
	timespec before, after;
	timeval tv;
	ktime_get_ts(&before);
	vidq2_get_timestamp(&tv);
	ktime_get_ts(&after);
	u64 us = (u64)tv.tv_sec * 1000000 + tv.tv_usec;
	// The timestamp must lie between two readings of the clock. Those are cut down to whole
	// microseconds, as otherwise the first could come out later than a timestamp taken within the
	// same microsecond.
	KT_EXPECT_GE(us, ((u64)before.tv_sec * 1000000000 + before.tv_nsec) / 1000);
	KT_EXPECT_LE(us, ((u64)after.tv_sec * 1000000000 + after.tv_nsec) / 1000);
	KT_EXPECT_LT(tv.tv_usec, 1000000);
}

KTEST(vidq2_common, the_support_functions_are_exported_for_modules)
{
	// The check covers just the functions listed, so a newly exported one needs its own entry.
	static const offered_symbol calls[] = {
		OFFERED(vidq2_i2c_subdev_init),	    OFFERED(vidq2_i2c_new_subdev_board),
		OFFERED(vidq2_i2c_new_subdev),	    OFFERED(vidq2_i2c_subdev_addr),
		OFFERED(vidq2_i2c_tuner_addrs),	    OFFERED(vidq2_chip_match_host),
		OFFERED(vidq2_chip_match_i2c_client), OFFERED(vidq2_chip_ident_i2c_client),
		OFFERED(vidq2_ctrl_check),	    OFFERED(vidq2_ctrl_query_fill),
		OFFERED(vidq2_ctrl_query_menu),	    OFFERED(vidq2_ctrl_query_menu_valid_items),
		OFFERED(vidq2_ctrl_next),	    OFFERED(vidq2_detect_gtf),
		OFFERED(vidq2_detect_cvt),	    OFFERED(vidq2_calc_aspect_ratio),
		OFFERED(vidq_fill_dv_preset_info),  OFFERED(vidq_match_dv_timings),
		OFFERED(vidq2_find_nearest_format), OFFERED(vidq_bound_align_image),
		OFFERED(vidq2_get_timestamp),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
