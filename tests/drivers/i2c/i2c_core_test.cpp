/*
 * Checks the I2C core's device model against the EEPROM model: adapter numbers, client creation
 * and naming, driver binding, sysfs attributes, probing, detection and removal. A test brings up
 * an adapter_scope, makes clients or registers a driver, then judges the outcome by return values,
 * the sysfs tree and the log text added since a mark taken just before the call. Driver callbacks
 * report through file-level counters and buffers; chip_register() clears the chip record, so its
 * counts start from zero in each test that calls it.
 */
#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/ktest.h>
#include <qarno/string.h>
#include "tests/drivers/base/fixture.h"
#include "tests/drivers/i2c/eeprom_model.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

using namespace i2ct;

namespace {

/* An attribute of dev, written as sysfs would: its result. */
ssize_t store(device *dev, const char *path, const char *text)
{
	sysfs_dirent *sd = sysfs_tree::node(path);
	// Calls the kobject type's store operation directly. A path with no sysfs node gives -999,
	// which none of the expected results equals, so a missing attribute cannot pass for a refused
	// write.
	if (!sd)
		return -999;
	return dev->kobj.ktype->sysfs_ops->store(&dev->kobj, sd->s_attr.attr, text, strlen(text));
}

const char *show(device *dev, const char *path)
{
	// One static page serves every call, so a result must be used before the next show(). A
	// negative result from the attribute leaves an empty string.
	static char page[4096];
	sysfs_dirent *sd = sysfs_tree::node(path);
	if (!sd)
		return "(none)";
	ssize_t n = dev->kobj.ktype->sysfs_ops->show(&dev->kobj, sd->s_attr.attr, page);
	page[n < 0 ? 0 : n] = '\0';
	return page;
}

struct chip_driver {
	i2c_driver drv;
	int probes, removes;
	// Points at the id entry the last probe was given, which shows which row of the table matched.
	const i2c_device_id *last_id;
};
chip_driver chip;

int chip_probe(i2c_client *, const i2c_device_id *id)
{
	chip.probes++;
	chip.last_id = id;
	return 0;
}

int chip_remove(i2c_client *)
{
	chip.removes++;
	return 0;
}

// Three names share the prefix "qchip" across the tests, so only an exact match gives the right
// row: "qchip" must yield 2, not the 1 of "qchip-a". The empty entry ends the table.
const i2c_device_id chip_ids[] = { { "qchip-a", 1 }, { "qchip", 2 }, {} };

int chip_register()
{
	// Clearing comes before registration because i2c_add_driver() probes clients that already
	// exist, and those probes must be counted. It also wipes the embedded i2c_driver, so an
	// earlier registration must have been undone by then.
	memset(&chip, 0, sizeof(chip));
	chip.drv.probe = chip_probe;
	chip.drv.remove = chip_remove;
	chip.drv.driver.name = "qchip";
	chip.drv.id_table = chip_ids;
	return i2c_add_driver(&chip.drv);
}

i2c_client *new_client(i2c_adapter *adap, const char *type, u16 addr, u16 flags = 0)
{
	i2c_board_info info = {};
	strlcpy(info.type, type, sizeof(info.type));
	info.addr = addr;
	info.flags = flags;
	return i2c_new_device(adap, &info);
}

/* "devices/i2c-N/N-00AA/file" for a client of adapter N at AA (file may be empty; addr 0: the adapter). */
const char *at(int nr, unsigned addr, const char *file)
{
	// The buffer is static, so each call overwrites the last path. at(1, 0x50, "name") gives
	// "devices/i2c-1/1-0050/name", and an empty file leaves off the last slash.
	static char path[96];
	if (addr)
		snprintf(path, sizeof(path), "devices/i2c-%d/%d-%04x%s%s", nr, nr, addr, *file ? "/" : "", file);
	else
		snprintf(path, sizeof(path), "devices/i2c-%d%s%s", nr, *file ? "/" : "", file);
	return path;
}

} // namespace

KTEST(i2c_numbering, adapters_are_numbered_from_the_first_dynamic_number)
{
	// Members of one declaration are built left to right, so a takes 0 and b takes 1. The test
	// relies on both numbers being free when it starts.
	adapter_scope a, b;
	KT_ASSERT_TRUE(a.ok() && b.ok());
	KT_EXPECT_EQ(a.nr, 0);
	KT_EXPECT_EQ(b.nr, 1);
	KT_EXPECT_STREQ(dev_name(&b.adap()->dev), "i2c-1");
	KT_EXPECT_STREQ(show(&b.adap()->dev, "devices/i2c-1/name"), "qarno eeprom model\n");
	// A bare eeprom rather than an adapter_scope, as its registration is meant to fail and leaves
	// nothing to undo. Deleting it is refused, and the lookup below shows that b still holds
	// number 1.
	eeprom taken;
	KT_EXPECT_EQ(eeprom_up(&taken, 1), -EBUSY);
	KT_EXPECT_EQ(i2c_del_adapter(&taken.adap), -EINVAL);
	KT_EXPECT_EQ(i2c_get_adapter(1), b.adap());
	i2c_put_adapter(b.adap());
	KT_EXPECT_NULL(i2c_get_adapter(7));

	/* A board table for bus 3 moves dynamic numbers past it and fills the bus when it comes. */
	i2c_board_info info = {};
	strcpy(info.type, "qboard");
	info.addr = 0x21;
	KT_ASSERT_EQ(i2c_register_board_info(3, &info, 1), 0);
	// Number 2 is still unused, yet c gets 4: dynamic numbers start after the highest bus in a
	// board table. Number 3 goes only to an adapter that asks for it, as bus3 does.
	adapter_scope c;
	KT_EXPECT_EQ(c.nr, 4);
	adapter_scope bus3(3);
	KT_ASSERT_EQ(bus3.nr, 3);
	KT_EXPECT_TRUE(sysfs_tree::exists("devices/i2c-3/3-0021"));
	KT_EXPECT_FALSE(sysfs_tree::exists("devices/i2c-4/4-0021"));
}

KTEST(i2c_core, client_addresses_are_checked)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	// The rows run in order on one adapter and their clients stay, so the last row collides with
	// the 0x7f client made by the row before it. The ten-bit limit is tried on both sides, 0x3ff
	// accepted and 0x400 refused.
	struct {
		u16 addr, flags;
		const char *name;    /* the device's name, or null when refused */
		const char *message; /* logged when refused */
	} cases[] = {
		{ 0x00, 0, nullptr, "Invalid 7-bit I2C address 0x00\n" },
		{ 0x80, 0, nullptr, "Invalid 7-bit I2C address 0x80\n" },
		{ 0x400, I2C_CLIENT_TEN, nullptr, "Invalid 10-bit I2C address 0x400\n" },
		{ 0x3ff, I2C_CLIENT_TEN, "a3ff", nullptr },
		{ 0x7f, 0, "007f", nullptr },
		/* The stored address alone counts: a ten-bit 0x07f collides. */
		{ 0x7f, I2C_CLIENT_TEN, nullptr, "Failed to register i2c client qthing at 0x7f (-16)\n" },
	};
	// One slot for each row of cases, in the same order. made[4] below is the seven-bit 0x7f
	// client, so inserting a row means changing both the size and that index.
	i2c_client *made[6] = {};
	int i = 0;
	for (auto &c : cases) {
		u64 mark = ring_mark();
		i2c_client *cl = new_client(s.adap(), "qthing", c.addr, c.flags);
		made[i++] = cl;
		if (c.name) {
			KT_ASSERT_NOT_NULL(cl);
			char want[16];
			snprintf(want, sizeof(want), "%d-%s", s.nr, c.name);
			KT_EXPECT_STREQ(dev_name(&cl->dev), want);
		} else {
			KT_EXPECT_NULL(cl);
			KT_EXPECT_TRUE(ring_logged_since(mark, c.message));
		}
	}
	i2c_client *cl = made[4];
	KT_EXPECT_STREQ(show(&cl->dev, at(s.nr, 0x7f, "modalias")), "i2c:qthing\n");
	KT_EXPECT_STREQ(show(&cl->dev, at(s.nr, 0x7f, "name")), "qthing\n");
	/* The alias is the client's alone: once for it, none for the adapter. */
	KT_EXPECT_STREQ(show(&cl->dev, at(s.nr, 0x7f, "uevent")), "MODALIAS=i2c:qthing\n");
	KT_EXPECT_STREQ(show(&s.adap()->dev, at(s.nr, 0, "uevent")), "");
}

KTEST(i2c_core, drivers_bind_by_the_id_table_name)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	// Made before the driver is registered, so the single probe below comes from registration
	// looking over existing clients.
	i2c_client *before = new_client(s.adap(), "qchip", 0x20);
	KT_ASSERT_EQ(chip_register(), 0);
	KT_EXPECT_EQ(chip.probes, 1);
	KT_EXPECT_EQ(before->driver, &chip.drv);
	KT_ASSERT_NOT_NULL(chip.last_id);
	KT_EXPECT_EQ(chip.last_id->driver_data, 2ul);
	// Made after registration, with a name that starts like a table entry but equals none, so it
	// stays unbound and the probe count does not move.
	i2c_client *other = new_client(s.adap(), "qchip-b", 0x21);
	KT_EXPECT_EQ(chip.probes, 1);
	KT_EXPECT_NULL(other->driver);
	i2c_client *dummy = i2c_new_dummy(s.adap(), 0x22);
	KT_ASSERT_NOT_NULL(dummy);
	KT_EXPECT_STREQ(dummy->dev.driver ? dummy->dev.driver->name : "", "dummy");
	// Removing the driver unbinds the client but does not delete it, so before can still be read.
	i2c_del_driver(&chip.drv);
	KT_EXPECT_EQ(chip.removes, 1);
	KT_EXPECT_NULL(before->driver);
}

KTEST(i2c_core, binding_records_the_boards_wake_flag)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	i2c_client *plain = new_client(s.adap(), "qchip", 0x20);
	i2c_client *wakes = new_client(s.adap(), "qchip", 0x21, I2C_CLIENT_WAKE);
	/* A device that said it can wake but not that it may keeps its word over the board's. */
	i2c_client *told = new_client(s.adap(), "qchip", 0x22, I2C_CLIENT_WAKE);
	KT_ASSERT_TRUE(plain && wakes && told);
	// This has to happen between making the client and registering the driver, because the wake
	// flag is acted on at binding. Then wakes ends up both capable and enabled, while told stays
	// capable but not enabled.
	device_set_wakeup_capable(&told->dev, true);
	KT_ASSERT_EQ(chip_register(), 0);
	KT_EXPECT_EQ(chip.probes, 3);
	KT_EXPECT_FALSE(device_can_wakeup(&plain->dev));
	KT_EXPECT_TRUE(device_may_wakeup(&wakes->dev));
	KT_EXPECT_TRUE(device_can_wakeup(&told->dev));
	KT_EXPECT_FALSE(device_may_wakeup(&told->dev));
	i2c_del_driver(&chip.drv);
}

KTEST(i2c_core, sysfs_makes_and_deletes_clients)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	device *dev = &s.adap()->dev;
	// An accepted write returns its full length: "eeprom 0x50\n" is 12 characters and "0x50\n" is
	// 5. Order matters, since the deletions need the client that an earlier row made, and the
	// refused "0x50 x" must leave it for the row after.
	struct {
		const char *file, *text;
		ssize_t result;
		const char *message;
	} cases[] = {
		{ "new_device", "eeprom", -EINVAL, "new_device: Missing parameters\n" },
		{ "new_device", "abcdefghijklmnopqrst 0x50\n", -EINVAL, "new_device: Invalid device name\n" },
		{ "new_device", "eeprom zz\n", -EINVAL, "new_device: Can't parse I2C address\n" },
		{ "new_device", "eeprom 0x50 x\n", -EINVAL, "new_device: Extra parameters\n" },
		{ "new_device", "eeprom 0x50\n", 12, "new_device: Instantiated device eeprom at 0x50\n" },
		/* Octal 0121 is 0x51. */
		{ "new_device", "eeprom 0121\n", 12, "new_device: Instantiated device eeprom at 0x51\n" },
		{ "delete_device", "0x52\n", -ENOENT, "delete_device: Can't find device in list\n" },
		{ "delete_device", "0x50 x\n", -EINVAL, "delete_device: Extra parameters\n" },
		{ "delete_device", "0x50\n", 5, "delete_device: Deleting device eeprom at 0x50\n" },
	};
	for (auto &c : cases) {
		/* Every message names the adapter it is about. */
		char line[128];
		snprintf(line, sizeof(line), "%s %s: %s", dev_driver_string(dev), dev_name(dev), c.message);
		u64 mark = ring_mark();
		KT_EXPECT_EQ(store(dev, at(s.nr, 0, c.file), c.text), c.result);
		KT_EXPECT_TRUE(ring_logged_since(mark, line));
		// Looked at inside the loop because a later row deletes this client again; after the loop
		// only 0x51 remains.
		if (!strcmp(c.text, "eeprom 0x50\n"))
			KT_EXPECT_TRUE(sysfs_tree::exists(at(s.nr, 0x50, "")));
	}
	KT_EXPECT_FALSE(sysfs_tree::exists(at(s.nr, 0x50, "")));
	KT_EXPECT_TRUE(sysfs_tree::exists(at(s.nr, 0x51, "")));
}

namespace {
u16 probed[8];
int nprobed;
int probe_50(i2c_adapter *, unsigned short addr)
{
	// Records the addresses in call order, so the test sees which ones the core passed over
	// without asking.
	probed[nprobed++] = addr;
	return addr == 0x50;
}
} // namespace

KTEST(i2c_core, probed_devices_skip_invalid_and_silent_addresses)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	// 0x08 is asked and stays silent, 0x78 is refused before the probe, 0x50 answers and ends the
	// search, and 0x51 is never reached. That makes two probe calls.
	const unsigned short list[] = { 0x08, 0x78, 0x50, 0x51, I2C_CLIENT_END };
	i2c_board_info info = {};
	strcpy(info.type, "qprobed");
	u64 mark = ring_mark();
	i2c_client *c = i2c_new_probed_device(s.adap(), &info, list, probe_50);
	KT_ASSERT_NOT_NULL(c);
	KT_EXPECT_EQ(c->addr, 0x50);
	KT_EXPECT_EQ(nprobed, 2);
	KT_EXPECT_EQ(probed[0], 0x08);
	KT_EXPECT_EQ(probed[1], 0x50);
	KT_EXPECT_TRUE(ring_logged_since(mark, "Invalid 7-bit address 0x78\n"));
	/* The default probe reads a byte in the EEPROM range: only 0x50 answers. */
	info.addr = 0;
	// 0x50 is now taken by the client made above and 0x52 gets -ENXIO from the model, so no
	// address is left to use.
	const unsigned short again[] = { 0x50, 0x52, I2C_CLIENT_END };
	KT_EXPECT_NULL(i2c_new_probed_device(s.adap(), &info, again, nullptr));
}

namespace {
i2c_driver det;
int detect_calls;
int qdet_detect(i2c_client *c, i2c_board_info *info)
{
	detect_calls++;
	if (c->addr != 0x50)
		return -ENODEV;
	// This name is not in det_ids, so the detected client is created but no driver binds to it.
	strcpy(info->type, "qdet");
	return 0;
}
const unsigned short det_addrs[] = { 0x50, 0x51, I2C_CLIENT_END };
const i2c_device_id det_ids[] = { { "none", 0 }, {} };

char unplugged[64];
int unplug_names(notifier_block *, unsigned long action, void *data)
{
	// The bus also carries adapters, which i2c_verify_client() filters out, so only client names
	// are gathered.
	if (action == BUS_NOTIFY_DEL_DEVICE && i2c_verify_client(static_cast<device *>(data))) {
		strlcat(unplugged, dev_name(static_cast<device *>(data)), sizeof(unplugged));
		strlcat(unplugged, " ", sizeof(unplugged));
	}
	return 0;
}
} // namespace

KTEST(i2c_core, detection_makes_clients_and_adapter_removal_takes_them)
{
	adapter_scope s;
	KT_ASSERT_TRUE(s.ok());
	// Detection needs a class bit common to adapter and driver. eeprom_up() leaves the adapter's
	// at zero, so it is set before the driver is added, which is when detection runs.
	s.adap()->cls = 1;
	det.cls = 1;
	det.detect = qdet_detect;
	det.address_list = det_addrs;
	det.id_table = det_ids;
	det.probe = chip_probe;
	det.driver.name = "qdet";
	KT_ASSERT_EQ(i2c_add_driver(&det), 0);
	/* 0x51 does not answer the default probe, so detect sees 0x50 alone. */
	KT_EXPECT_EQ(detect_calls, 1);
	KT_EXPECT_TRUE(sysfs_tree::exists(at(s.nr, 0x50, "")));
	KT_EXPECT_FALSE(list_empty(&det.clients));

	// The dummy is made before the plain client, so its place at the end of the list below cannot
	// come from creation order.
	KT_ASSERT_NOT_NULL(i2c_new_dummy(s.adap(), 0x30));
	KT_ASSERT_NOT_NULL(new_client(s.adap(), "qplain", 0x31));
	notifier_block nb = { unplug_names, nullptr, 0 };
	bus_register_notifier(&i2c_bus_type, &nb);
	int nr = s.nr;
	KT_EXPECT_EQ(i2c_del_adapter(s.adap()), 0);
	// Keeps the scope's destructor from deleting the adapter a second time; nr holds the number
	// for the checks that follow.
	s.nr = -1;
	// nb lives on this stack, so it must leave the notifier chain before the test returns.
	bus_unregister_notifier(&i2c_bus_type, &nb);
	/* Detected clients first, then ordinary ones, "dummy" ones last. */
	char want[32];
	snprintf(want, sizeof(want), "%d-0050 %d-0031 %d-0030 ", nr, nr, nr);
	KT_EXPECT_STREQ(unplugged, want);
	KT_EXPECT_TRUE(list_empty(&det.clients));
	i2c_del_driver(&det);
	KT_EXPECT_FALSE(sysfs_tree::exists(at(nr, 0, "")));
}

/* What an adapter driver or a chip driver in a module calls of the core. */
KTEST(i2c_core, the_calls_adapter_and_chip_drivers_make_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(i2c_bus_type), OFFERED(i2c_adapter_type), OFFERED(i2c_client_type),
		OFFERED(i2c_add_adapter), OFFERED(i2c_add_numbered_adapter), OFFERED(i2c_del_adapter),
		OFFERED(i2c_verify_adapter), OFFERED(i2c_verify_client), OFFERED(i2c_get_adapter),
		OFFERED(i2c_put_adapter), OFFERED(i2c_for_each_dev), OFFERED(i2c_new_device), OFFERED(i2c_new_dummy),
		OFFERED(i2c_new_probed_device), OFFERED(i2c_probe_func_quick_read), OFFERED(i2c_unregister_device),
		OFFERED(i2c_use_client), OFFERED(i2c_release_client), OFFERED(i2c_clients_command),
		OFFERED(i2c_register_driver), OFFERED(i2c_del_driver), OFFERED(i2c_lock_adapter),
		OFFERED(i2c_unlock_adapter),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
