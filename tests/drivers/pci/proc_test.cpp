#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/ktest.h>
#include <qarno/string.h>

#include "drivers/pci/proc.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/fs/proc/proc_fixture.h"
#include "tests/ktest/test_cred.h"

namespace {

/* Functions 40:02.0 (a 4 KB memory BAR, interrupt 9) and 40:03.0 (nothing), with a pattern in their headers. */
void two_functions()
{
	cfgm::reset();
	cfgm::fn &a = cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x020000);
	cfgm::bar(a, 0, 0x1000);
	for (int i = 0x40; i < 0x100; i++) {
		a.cfg[i] = (u8)i;
		a.ro[i] = 0;
	}
	cfgm::make(PCI_DEVFN(3, 0), 0x1234, 0x2001, 0xff0000);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	dev->irq = 9;
	cfgm::scan(PCI_DEVFN(3, 0));
}

/* A controller whose cycles fail beyond the header's first 64 bytes, as for a function that went away. */
int failing_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val)
{
	if (where < 0x40)
		return cfgm::read(bus, devfn, where, size, val);
	*val = ~0u;
	return PCIBIOS_DEVICE_NOT_FOUND;
}
pci_ops failing_ops = { failing_read, cfgm::write };

} // namespace

KTEST(drivers_pci_proc, devices_lines)
{
	two_functions();
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	static char text[4096];
	KT_ASSERT_GT(proct::read_file("/proc/bus/pci/devices", text, sizeof(text), 7), 0);
	/* Blank-padded to 16; a 4 KB BAR at 0; no driver: the line ends in a tab. */
	const char *a = "4010\t12342000\t9"
			"\t               0\t               0\t               0\t               0"
			"\t               0\t               0\t               0"
			"\t            1000\t               0\t               0\t               0"
			"\t               0\t               0\t               0\t\n";
	const char *b = "4018\t12342001\t0"
			"\t               0\t               0\t               0\t               0"
			"\t               0\t               0\t               0"
			"\t               0\t               0\t               0\t               0"
			"\t               0\t               0\t               0\t\n";
	const char *pa = strstr(text, "4010\t");
	KT_ASSERT_NOT_NULL(pa);
	KT_EXPECT_TRUE(!strncmp(pa, a, strlen(a)));
	KT_EXPECT_TRUE(!strncmp(pa + strlen(a), b, strlen(b)));

	/* Claimed without a driver (a range of it busy): "compat". */
	pci_dev *claimed = pci_get_slot(cfgm::root(), PCI_DEVFN(3, 0));
	KT_ASSERT_NOT_NULL(claimed);
	claimed->res[PCI_ROM_RESOURCE].flags |= IORESOURCE_BUSY;
	KT_ASSERT_GT(proct::read_file("/proc/bus/pci/devices", text, sizeof(text), 7), 0);
	claimed->res[PCI_ROM_RESOURCE].flags &= ~IORESOURCE_BUSY;
	pci_dev_put(claimed);
	const char *pb = strstr(text, "4018\t");
	KT_ASSERT_NOT_NULL(pb);
	KT_EXPECT_TRUE(!strncmp(pb + strlen(b) - 1, "compat\n", 7));
}

KTEST(drivers_pci_proc, function_file)
{
	two_functions();
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	file *f = filp_open("/proc/bus/pci/40/02.0", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	static u8 buf[512];

	/* The administrator reads all 256 bytes, as the function holds them. */
	loff_t pos = 0;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, sizeof(buf), &pos), 256);
	KT_EXPECT_MEMEQ(buf, cfgm::fns[PCI_DEVFN(2, 0)].cfg, 256);
	pos = 0xfe;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, 8, &pos), 2);
	KT_EXPECT_EQ(buf[0], 0xfe);
	KT_EXPECT_EQ(buf[1], 0xff);

	/* Others see the first 64 bytes. */
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	pos = 64;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, 16, &pos), 0);
	pos = 60;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, 16, &pos), 4);
	test_cred().cap_effective = saved;

	/* Three bytes at 1: a byte access at 1, then a word at 2. */
	cfgm::nlog = 0;
	pos = 0x41;
	const u8 data[3] = { 0xaa, 0xbb, 0xcc };
	KT_EXPECT_EQ(vfs_write(f, (const char *)data, 3, &pos), 3);
	KT_ASSERT_EQ(cfgm::nlog, 2u);
	KT_EXPECT_EQ(cfgm::log[0].where, 0x41);
	KT_EXPECT_EQ(cfgm::log[0].size, 1);
	KT_EXPECT_EQ(cfgm::log[1].where, 0x42);
	KT_EXPECT_EQ(cfgm::log[1].size, 2);
	KT_EXPECT_EQ(cfgm::log[1].value, 0xccbbu);
	KT_EXPECT_EQ(pos, 0x44);

	/* Seeking: the size itself is allowed, one further is not. */
	KT_EXPECT_EQ(vfs_llseek(f, 0, 2), 256);
	KT_EXPECT_EQ(vfs_llseek(f, 1, 2), -EINVAL);
	KT_EXPECT_EQ(vfs_llseek(f, -1, 0), -EINVAL);
	KT_EXPECT_EQ(vfs_llseek(f, 0, 3), -EINVAL);

	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, PCIIOC_CONTROLLER, 0), 0);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, PCIIOC_MMAP_IS_MEM, 0), 0);
	KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, PCIIOC_BASE | 4, 0), -EINVAL);

	/* Bytes whose configuration read failed read as all ones, not as what the caller's buffer held. */
	pci_ops *old = pci_bus_set_ops(cfgm::root(), &failing_ops);
	memset(buf, 0x5a, sizeof(buf));
	pos = 0x3c;
	KT_EXPECT_EQ(vfs_read(f, (char *)buf, 11, &pos), 11);
	pci_bus_set_ops(cfgm::root(), old);
	KT_EXPECT_MEMEQ(buf, cfgm::fns[PCI_DEVFN(2, 0)].cfg + 0x3c, 4);
	for (int i = 4; i < 11; i++)
		KT_EXPECT_EQ(buf[i], 0xff);
	KT_EXPECT_EQ(buf[11], 0x5a);
	proct::close(f);

	/* Removing the function removes its file. */
	pci_dev *dev = pci_get_slot(cfgm::root(), PCI_DEVFN(3, 0));
	KT_ASSERT_NOT_NULL(dev);
	pci_dev_put(dev);
	pci_stop_and_remove_bus_device(dev);
	f = filp_open("/proc/bus/pci/40/03.0", O_RDONLY, 0);
	KT_EXPECT_EQ(PTR_ERR(f), -ENOENT);
}
