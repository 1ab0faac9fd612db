#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>

#include "drivers/pci/options.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/test_cred.h"

namespace {

constexpr const char *DIR = "/sys/bus/pci/devices/0000:40:02.0/";

/* 40:02.0, offered to drivers: a 4 KB memory BAR, interrupt 9, a pattern above the header. */
pci_dev *offered_function()
{
	cfgm::reset();
	cfgm::fn &f = cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x020000);
	cfgm::bar(f, 0, 0x1000);
	for (int i = 0x40; i < 0x100; i++) {
		f.cfg[i] = (u8)i;
		f.ro[i] = 0;
	}
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	if (dev) {
		dev->irq = 9;
		pci_bus_add_device(dev);
	}
	return dev;
}

const char *read_attr(const char *name)
{
	static char path[128], text[1024];
	snprintf(path, sizeof(path), "%s%s", DIR, name);
	long n = sysfst::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

long write_attr(const char *name, const char *text)
{
	static char path[128];
	snprintf(path, sizeof(path), "%s%s", DIR, name);
	return sysfst::write_file(path, text);
}

/* sysfs on /sys once for the suite, kernel buffers allowed as user addresses: 0 or the mount's error. */
long mount_sysfs()
{
	static bool mounted;
	set_addr_limit(KERNEL_ADDR_LIMIT);
	if (mounted)
		return 0;
	sys_mkdir("/sys", 0755);
	long err = do_mount("sysfs", "/sys", "sysfs", 0, nullptr);
	mounted = !err;
	return err;
}

/* Lets the sysfs callbacks run. */
void let_time_pass()
{
	local_irq_enable();
	msleep(10);
	local_irq_disable();
}

} // namespace

KTEST(drivers_pci_sysfs, text_files)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	KT_ASSERT_NOT_NULL(offered_function());
	struct {
		const char *name, *text;
	} cases[] = {
		{ "vendor", "0x1234\n" },
		{ "device", "0x2000\n" },
		{ "subsystem_vendor", "0x0000\n" },
		{ "class", "0x020000\n" },
		{ "irq", "9\n" },
		{ "modalias", "pci:v00001234d00002000sv00000000sd00000000bc02sc00i00\n" },
		{ "enable", "0\n" },
		{ "broken_parity_status", "0\n" },
		{ "resource", "0x0000000000000000 0x0000000000000fff 0x0000000000040200\n"
			      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
			      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
			      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
			      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
			      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
			      "0x0000000000000000 0x0000000000000000 0x0000000000000000\n" },
	};
	for (auto &c : cases)
		KT_EXPECT_STREQ(read_attr(c.name), c.text);
	struct {
		const char *name;
		int mode;
	} modes[] = { { "vendor", 0444 }, { "enable", 0600 }, { "remove", 0220 }, { "rescan", 0220 }, { "config", 0644 } };
	static char path[128];
	for (auto &c : modes) {
		snprintf(path, sizeof(path), "%s%s", DIR, c.name);
		KT_EXPECT_EQ(sysfst::mode_of(path), c.mode);
	}
	KT_EXPECT_EQ(write_attr("broken_parity_status", "7\n"), 2);
	KT_EXPECT_STREQ(read_attr("broken_parity_status"), "1\n");
	KT_EXPECT_EQ(write_attr("broken_parity_status", "x"), -EINVAL);
}

KTEST(drivers_pci_sysfs, enable_counts)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	cfgm::reset();
	cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x020000);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(dev);
	pci_bus_add_device(dev);
	KT_EXPECT_EQ(write_attr("enable", "0"), -EIO);
	KT_EXPECT_EQ(write_attr("enable", "1"), 1);
	KT_EXPECT_EQ(write_attr("enable", "0x1\n"), 4);
	KT_EXPECT_STREQ(read_attr("enable"), "2\n");
	KT_EXPECT_EQ(write_attr("enable", "0"), 1);
	KT_EXPECT_STREQ(read_attr("enable"), "1\n");
	KT_EXPECT_EQ(write_attr("enable", "one"), -EINVAL);
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	KT_EXPECT_EQ(write_attr("enable", "0"), -EPERM);
	test_cred().cap_effective = saved;
}

KTEST(drivers_pci_sysfs, config_file)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	KT_ASSERT_NOT_NULL(offered_function());
	static char path[128];
	snprintf(path, sizeof(path), "%sconfig", DIR);
	static u8 buf[512];
	KT_EXPECT_EQ(sysfst::read_file(path, (char *)buf, sizeof(buf)), 256);
	KT_EXPECT_MEMEQ(buf, cfgm::fns[PCI_DEVFN(2, 0)].cfg, 256);

	/* The opener's rights decide, not the reader's: a file opened without them reads 64 bytes. */
	file *f = filp_open(path, O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static cred unprivileged;
	unprivileged = test_cred();
	unprivileged.cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	const cred *opener = f->f_cred;
	f->f_cred = &unprivileged;
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, sizeof(buf), &pos), 64);
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, sizeof(buf), &pos), 0);
	f->f_cred = opener;
	sysfst::close(f);

	f = filp_open(path, O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	pos = 0x41;
	KT_EXPECT_EQ(vfs_write(f, "\x11\x22\x33", 3, &pos), 3);
	sysfst::close(f);
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[PCI_DEVFN(2, 0)], 0x40, 4), 0x33221140u);
}

KTEST(drivers_pci_sysfs, remove_and_rescan)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	KT_ASSERT_NOT_NULL(offered_function());
	KT_EXPECT_EQ(write_attr("remove", "0"), 1);
	let_time_pass();
	KT_EXPECT_STREQ(read_attr("vendor"), "0x1234\n");
	KT_EXPECT_EQ(write_attr("remove", "1"), 1);
	let_time_pass();
	KT_EXPECT_STREQ(read_attr("vendor"), "(error)");
	KT_EXPECT_NULL(pci_get_slot(cfgm::root(), PCI_DEVFN(2, 0)));

	KT_EXPECT_EQ(sysfst::write_file("/sys/bus/pci/rescan", "1"), 1);
	KT_EXPECT_STREQ(read_attr("vendor"), "0x1234\n");
	pci_dev *dev = pci_get_slot(cfgm::root(), PCI_DEVFN(2, 0));
	KT_EXPECT_NOT_NULL(dev);
	pci_dev_put(dev);
}

KTEST(drivers_pci_sysfs, resource_alignment_file)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	static char text[8192];
	KT_EXPECT_EQ(sysfst::write_file("/sys/bus/pci/resource_alignment", "12@40:02.0\n"), 11);
	KT_EXPECT_EQ(sysfst::read_file("/sys/bus/pci/resource_alignment", text, sizeof(text)), 11);
	KT_EXPECT_STREQ(text, "12@40:02.0\n");
	KT_EXPECT_EQ(pci_alignment_for(0, 0x40, PCI_DEVFN(2, 0)), 0x1000u);
	pci_set_resource_alignment_param("", 0);
}
