#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/ktest.h>

#include "drivers/pci/options.h"
#include "drivers/pci/pci-sysfs.h"
#include "drivers/pci/proc.h"
#include "tests/drivers/pci/cfg_model.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"
#include "tests/ktest/test_cred.h"
#include "tests/mm/address_space_fixture.h"

#include <asm/pgtable.h>
#include <qarno/pci_vpd.h>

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
		{ "local_cpus", "1\n" },
		{ "local_cpulist", "0\n" },
		{ "modalias", "pci:v00001234d00002000sv00000000sd00000000bc02sc00i00\n" },
		{ "dma_mask_bits", "32\n" },
		{ "consistent_dma_mask_bits", "32\n" },
		{ "enable", "0\n" },
		{ "broken_parity_status", "0\n" },
		{ "msi_bus", "" },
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
	} modes[] = {
		{ "vendor", 0444 }, { "enable", 0600 }, { "remove", 0220 }, { "rescan", 0220 }, { "config", 0644 },
		{ "msi_bus", 0644 }, { "resource0", 0600 }, { "resource0_wc", -ENOENT }, { "boot_vga", -ENOENT },
		{ "vpd", -ENOENT }, { "rom", -ENOENT },
	};
	static char path[128];
	for (auto &c : modes) {
		snprintf(path, sizeof(path), "%s%s", DIR, c.name);
		KT_EXPECT_EQ(sysfst::mode_of(path), c.mode);
	}
	KT_EXPECT_EQ(write_attr("broken_parity_status", "7\n"), 2);
	KT_EXPECT_STREQ(read_attr("broken_parity_status"), "1\n");
	KT_EXPECT_EQ(write_attr("broken_parity_status", "x"), -EINVAL);
	/* No bus behind it: writes change nothing. */
	KT_EXPECT_EQ(write_attr("msi_bus", "0"), 1);
	KT_EXPECT_STREQ(read_attr("msi_bus"), "");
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
	KT_EXPECT_EQ(cfgm::get(cfgm::fns[PCI_DEVFN(2, 0)], 0x40, 4), 0x33221140u);
	/* The widest aligned accesses: a byte, a word, then a dword. */
	cfgm::nlog = 0;
	pos = 0x41;
	KT_EXPECT_EQ(vfs_write(f, "\x01\x02\x03\x04\x05\x06\x07", 7, &pos), 7);
	sysfst::close(f);
	const struct {
		u16 where;
		u8 size;
		u32 value;
	} accesses[] = { { 0x41, 1, 0x01 }, { 0x42, 2, 0x0302 }, { 0x44, 4, 0x07060504 } };
	KT_ASSERT_EQ(cfgm::nlog, 3u);
	for (unsigned int i = 0; i < 3; i++) {
		KT_EXPECT_EQ(cfgm::log[i].where, accesses[i].where);
		KT_EXPECT_EQ(cfgm::log[i].size, accesses[i].size);
		KT_EXPECT_EQ(cfgm::log[i].value, accesses[i].value);
	}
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

namespace {

constexpr const char *BRIDGE = "/sys/bus/pci/devices/0000:40:07.0/";

const char *read_path(const char *dir, const char *name)
{
	static char path[128], text[1024];
	snprintf(path, sizeof(path), "%s%s", dir, name);
	long n = sysfst::read_file(path, text, sizeof(text));
	return n < 0 ? "(error)" : text;
}

/*
 * 40:02.0 with an 8 KB prefetchable memory BAR the firmware left at
 * 0x40200000 and a 256-byte I/O BAR at 0x1000, offered to drivers.
 */
pci_dev *function_with_bars(u32 class_code = 0x020000)
{
	cfgm::reset();
	cfgm::fn &f = cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, class_code);
	cfgm::bar(f, 0, 0x2000);
	cfgm::put(f, PCI_BASE_ADDRESS_0, 4, 0x40200000 | PCI_BASE_ADDRESS_MEM_PREFETCH);
	cfgm::bar(f, 1, 0x100, true);
	cfgm::put(f, PCI_BASE_ADDRESS_1, 4, 0x1000 | PCI_BASE_ADDRESS_SPACE_IO);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	if (dev)
		pci_bus_add_device(dev);
	return dev;
}

/* The entry at addr of a shared mapping of [addr, addr + pages) made by the file's mmap with page offset pgoff. */
struct mapping {
	mm_struct *mm = mm_alloc();
	vm_area_struct *vma = nullptr;
	int err = -ENOMEM;
	mapping(file *f, unsigned long pgoff, unsigned long pages)
	{
		if (!mm)
			return;
		vma = ast::add_vma(mm, 0x2aaa0000, 0x2aaa0000 + pages * PAGE_SIZE, VM_READ | VM_WRITE | VM_SHARED |
				   VM_MAYREAD | VM_MAYWRITE | VM_MAYSHARE);
		if (!vma)
			return;
		vma->vm_pgoff = pgoff;
		err = f->f_op->mmap(f, vma);
	}
	~mapping()
	{
		if (mm)
			mmput(mm);
	}
	pte_t pte(unsigned long page) const { return ast::pte_at(mm, 0x2aaa0000 + page * PAGE_SIZE); }
};

unsigned long pte_frame(pte_t pte) { return pte_pfn(pte); }
unsigned int pte_cache(pte_t pte) { return (pte >> pte_bits().cache_shift) & 7; }

} // namespace

KTEST(drivers_pci_sysfs, resource_files)
{
	kt_expect_warning("pci_mmap_resource");
	KT_ASSERT_EQ(mount_sysfs(), 0);
	KT_ASSERT_NOT_NULL(function_with_bars());
	static char path[128];
	struct {
		const char *name;
		int mode;
	} files[] = { { "resource0", 0600 }, { "resource0_wc", 0600 }, { "resource1", 0600 }, { "resource1_wc", -ENOENT },
		      { "resource2", -ENOENT } };
	for (auto &c : files) {
		snprintf(path, sizeof(path), "%s%s", DIR, c.name);
		KT_EXPECT_EQ(sysfst::mode_of(path), c.mode);
	}

	/* Port access: one access of 1, 2 or 4 bytes inside the BAR (the file's size cuts what crosses its end). */
	snprintf(path, sizeof(path), "%sresource1", DIR);
	file *io = filp_open(path, O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(io));
	static u8 buf[8];
	struct {
		loff_t off;
		size_t count;
		long want;
	} ports[] = { { 0, 3, -EINVAL }, { 0, 8, -EINVAL }, { 0x100, 1, 0 } };
	for (auto &c : ports) {
		loff_t pos = c.off;
		KT_EXPECT_EQ(vfs_read(io, (char *)buf, c.count, &pos), c.want);
	}
	/* Memory BARs have no read; I/O BARs no mapping on this platform. */
	mapping io_map(io, 0, 1);
	KT_EXPECT_EQ(io_map.err, -EINVAL);
	sysfst::close(io);

	/* A mapping takes the BAR's frames, uncached, write-combining asked for or not. */
	const char *mem_files[] = { "resource0", "resource0_wc" };
	for (const char *name : mem_files) {
		snprintf(path, sizeof(path), "%s%s", DIR, name);
		file *f = filp_open(path, O_RDWR, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		loff_t pos = 0;
		KT_EXPECT_EQ(vfs_read(f, (char *)buf, 4, &pos), -EIO);
		mapping whole(f, 0, 2);
		KT_EXPECT_EQ(whole.err, 0);
		KT_EXPECT_EQ(pte_frame(whole.pte(0)), 0x40200ul);
		KT_EXPECT_EQ(pte_frame(whole.pte(1)), 0x40201ul);
		KT_EXPECT_EQ(pte_cache(whole.pte(1)), _CACHE_UNCACHED);
		mapping second(f, 1, 1);
		KT_EXPECT_EQ(second.err, 0);
		KT_EXPECT_EQ(pte_frame(second.pte(0)), 0x40201ul);
		/* Past the BAR's end: refused with a warning naming the request. */
		u64 mark = ring_mark();
		mapping past(f, 1, 2);
		KT_EXPECT_EQ(past.err, -EINVAL);
		KT_EXPECT_TRUE(ring_logged_since(mark, "tried to map 0x00002000 bytes at page 0x00000001 on 0000:40:02.0 BAR 0 "
						       "(start 0x        40200000, size 0x            2000)\n"));
		sysfst::close(f);
	}
}

KTEST(drivers_pci_sysfs, bar_mapping_through_proc)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	KT_ASSERT_NOT_NULL(function_with_bars());
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0);
	file *f = filp_open("/proc/bus/pci/40/02.0", O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	/* The page offset is the frame itself; I/O until asked otherwise, which the platform refuses. */
	struct {
		bool as_mem, rawio;
		unsigned long pgoff, pages;
		int want;
	} cases[] = {
		{ false, true, 0x40200, 1, -EINVAL },
		{ true, false, 0x40200, 1, -EPERM },
		{ true, true, 0, 1, -ENODEV },
		{ true, true, 0x40201, 2, -ENODEV },
		{ true, true, 0x40201, 1, 0 },
	};
	kernel_cap_t saved = test_cred().cap_effective;
	for (auto &c : cases) {
		KT_EXPECT_EQ(f->f_op->unlocked_ioctl(f, c.as_mem ? PCIIOC_MMAP_IS_MEM : PCIIOC_MMAP_IS_IO, 0), 0);
		if (!c.rawio)
			test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_RAWIO);
		mapping map(f, c.pgoff, c.pages);
		test_cred().cap_effective = saved;
		KT_EXPECT_EQ(map.err, c.want);
		if (!c.want) {
			KT_EXPECT_EQ(pte_frame(map.pte(0)), 0x40201ul);
			KT_EXPECT_EQ(pte_cache(map.pte(0)), _CACHE_UNCACHED);
		}
	}
	proct::close(f);
}

KTEST(drivers_pci_sysfs, boot_vga_only_for_vga_functions)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	pci_dev *dev = function_with_bars(0x030000);
	KT_ASSERT_NOT_NULL(dev);
	KT_EXPECT_STREQ(read_attr("boot_vga"), "0\n");
	dev->res[PCI_ROM_RESOURCE].flags |= IORESOURCE_ROM_SHADOW;
	KT_EXPECT_STREQ(read_attr("boot_vga"), "1\n");
	dev->res[PCI_ROM_RESOURCE].flags &= ~IORESOURCE_ROM_SHADOW;
}

KTEST(drivers_pci_sysfs, a_bridge_and_its_bus)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	cfgm::reset();
	pci_bus *bus = cfgm::child_bus(PCI_DEVFN(7, 0));
	KT_ASSERT_NOT_NULL(bus);
	pci_dev *bridge = bus->self;
	if (!bridge->is_added)
		pci_bus_add_device(bridge);
	if (!bus->is_added)
		pci_bus_add_devices(bus);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/pci_bus/0000:41/cpuaffinity"), 0444);
	KT_EXPECT_EQ(sysfst::mode_of("/sys/class/pci_bus/0000:41/rescan"), 0220);
	KT_EXPECT_STREQ(read_path("/sys/class/pci_bus/0000:41/", "cpuaffinity"), "1\n");
	KT_EXPECT_STREQ(read_path("/sys/class/pci_bus/0000:41/", "cpulistaffinity"), "0\n");

	/* MSI on the bus behind: turned off and on again, with a warning each time it changes. */
	KT_EXPECT_STREQ(read_path(BRIDGE, "msi_bus"), "1\n");
	static char path[128];
	snprintf(path, sizeof(path), "%smsi_bus", BRIDGE);
	u64 mark = ring_mark();
	KT_EXPECT_EQ(sysfst::write_file(path, "0\n"), 2);
	KT_EXPECT_STREQ(read_path(BRIDGE, "msi_bus"), "0\n");
	KT_EXPECT_TRUE(ring_logged_since(mark, "forced subordinate bus to not support MSI, bad things could happen\n"));
	mark = ring_mark();
	KT_EXPECT_EQ(sysfst::write_file(path, "0"), 1);
	KT_EXPECT_FALSE(ring_logged_since(mark, "forced subordinate bus"));
	KT_EXPECT_EQ(sysfst::write_file(path, "1"), 1);
	KT_EXPECT_TRUE(ring_logged_since(mark, "forced subordinate bus to support MSI, bad things could happen\n"));
	KT_EXPECT_EQ(bus->bus_flags & PCI_BUS_FLAGS_NO_MSI, 0);
	kernel_cap_t saved = test_cred().cap_effective;
	test_cred().cap_effective.cap[0] &= ~(1u << CAP_SYS_ADMIN);
	KT_EXPECT_EQ(sysfst::write_file(path, "0"), -EPERM);
	test_cred().cap_effective = saved;
	KT_EXPECT_EQ(sysfst::write_file(path, "x"), -EINVAL);

	/* A bridge lists its windows too: 11 lines. */
	const char *text = read_path(BRIDGE, "resource");
	int lines = 0;
	for (const char *p = text; *p; p++)
		lines += *p == '\n';
	KT_EXPECT_EQ(lines, 11);
}

namespace {

/* VPD behind the capability at 0x48: a 64-byte image the model reads and writes as a device would. */
constexpr u8 VPD = 0x48;
u8 vpd_image[64];

void vpd_hardware(cfgm::fn *f, unsigned int where, unsigned int)
{
	if (where != VPD + 2)
		return;
	u16 addr = (u16)cfgm::get(*f, VPD + 2, 2);
	unsigned int at = addr & 0x3c;
	if (addr & 0x8000) {
		memcpy(vpd_image + at, f->cfg + VPD + 4, 4);
		cfgm::put(*f, VPD + 2, 2, addr & 0x7fff);
	} else {
		memcpy(f->cfg + VPD + 4, vpd_image + at, 4);
		cfgm::put(*f, VPD + 2, 2, addr | 0x8000);
	}
}

/* 40:02.0 of that vendor, device and revision with the VPD above, offered to drivers. */
pci_dev *vpd_function(u16 vendor, u16 device, u8 rev = 0)
{
	cfgm::reset();
	cfgm::fn &f = cfgm::make(PCI_DEVFN(2, 0), vendor, device, 0x020000);
	f.cfg[PCI_REVISION_ID] = rev;
	cfgm::cap(f, VPD, PCI_CAP_ID_VPD, 8);
	f.after_write = vpd_hardware;
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	if (dev)
		pci_bus_add_device(dev);
	return dev;
}

} // namespace

KTEST(drivers_pci_sysfs, vpd_file)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	for (unsigned int i = 0; i < sizeof(vpd_image); i++)
		vpd_image[i] = (u8)(0xa0 + i);
	pci_dev *dev = vpd_function(0x1234, 0x2000);
	KT_ASSERT_NOT_NULL(dev);
	static char path[128];
	snprintf(path, sizeof(path), "%svpd", DIR);
	KT_EXPECT_EQ(sysfst::mode_of(path), 0600);
	file *v = filp_open(path, O_RDWR, 0);
	KT_ASSERT_FALSE(IS_ERR(v));
	KT_EXPECT_EQ(v->f_inode->i_size, 32768);

	/* Three bytes at 5: one address write of 4, bytes 1-3 of the data word. */
	cfgm::nlog = 0;
	static u8 buf[8];
	loff_t pos = 5;
	KT_EXPECT_EQ(vfs_read(v, (char *)buf, 3, &pos), 3);
	KT_EXPECT_EQ(cfgm::writes_to(VPD + 2, 2), 1u);
	KT_EXPECT_EQ(cfgm::log[0].value, 4u);
	const u8 want[3] = { 0xa5, 0xa6, 0xa7 };
	KT_EXPECT_MEMEQ(buf, want, 3);

	/* Writes go in whole dwords. */
	pos = 8;
	KT_EXPECT_EQ(vfs_write(v, "\x01\x02\x03\x04", 4, &pos), 4);
	const u8 stored[4] = { 1, 2, 3, 4 };
	KT_EXPECT_MEMEQ(vpd_image + 8, stored, 4);
	pos = 8;
	KT_EXPECT_EQ(vfs_write(v, "\x01\x02\x03\x04\x05\x06", 6, &pos), -EINVAL);

	/* A smaller limit cuts reads at it. */
	KT_EXPECT_EQ(pci_vpd_truncate(dev, 32), 0);
	KT_EXPECT_EQ(pci_vpd_truncate(dev, 64), -EINVAL);
	pos = 30;
	KT_EXPECT_EQ(vfs_read(v, (char *)buf, 8, &pos), 2);
	pos = 40;
	KT_EXPECT_EQ(vfs_read(v, (char *)buf, 8, &pos), 0);
	sysfst::close(v);
}

/* The Broadcom 570x functions whose VPD hangs past 128 bytes: 5709 only below revision 0x10, 163a never. */
KTEST(drivers_pci_sysfs, broadcom_570x_vpd_limited_to_128_bytes)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	struct {
		u16 device;
		u8 rev;
		unsigned int size;
	} cases[] = {
		{ 0x164a, 0, 128 },
		{ 0x164c, 0x20, 128 },
		{ 0x16aa, 0, 128 },
		{ 0x16ac, 0, 128 },
		{ 0x1639, 0x0f, 128 },
		/* Any of revision bits 4-7 lifts the limit. */
		{ 0x1639, 0x10, 32768 },
		{ 0x1639, 0x20, 32768 },
		{ 0x1639, 0x8f, 32768 },
		{ 0x163a, 0, 32768 },
	};
	static char path[128];
	snprintf(path, sizeof(path), "%svpd", DIR);
	for (auto &c : cases) {
		pci_dev *dev = vpd_function(0x14e4, c.device, c.rev);
		KT_ASSERT_NOT_NULL(dev);
		static u8 buf[8];
		KT_EXPECT_EQ(pci_read_vpd(dev, 120, 8, buf), 8);
		KT_EXPECT_EQ(pci_read_vpd(dev, 124, 8, buf), (c.size == 128 ? -EINVAL : 8));
		file *v = filp_open(path, O_RDONLY, 0);
		KT_ASSERT_FALSE(IS_ERR(v));
		KT_EXPECT_EQ(v->f_inode->i_size, (loff_t)c.size);
		sysfst::close(v);
	}
	/* Without VPD there is no limit to set. */
	cfgm::reset();
	cfgm::make(PCI_DEVFN(2, 0), 0x14e4, 0x164a, 0x020000);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(dev);
	pci_bus_add_device(dev);
	KT_EXPECT_EQ(pci_vpd_size(dev), 0u);
	KT_EXPECT_EQ(sysfst::mode_of(path), -ENOENT);
}

/* One last ROM image at rom: its data structure at pds, its length in 512-byte units. */
static void rom_image(u8 *rom, unsigned int pds, u8 units)
{
	rom[0] = 0x55;
	rom[1] = 0xaa;
	rom[24] = (u8)pds;
	rom[25] = (u8)(pds >> 8);
	memcpy(rom + pds, "PCIR", 4);
	rom[pds + 16] = units;
	rom[pds + 21] = 0x80;
}

/* A ROM's pointer to its data structure comes from the card: one past the window ends the walk unread. */
KTEST(drivers_pci_sysfs, a_rom_data_structure_outside_the_window_is_not_read)
{
	cfgm::reset();
	cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x030000);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(dev);
	auto *rom = static_cast<u8 *>(kmalloc(8192, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(rom);
	/* The walk reads the structure up to its byte 21: one that ends there at the window's end is read whole. */
	struct {
		unsigned int pds;
		size_t want;
	} cases[] = { { 0x1000, 0 }, { 0x100, 512 }, { 1024 - 22, 512 }, { 1024 - 21, 0 } };
	for (auto &c : cases) {
		memset(rom, 0, 8192);
		rom_image(rom, c.pds, 1);
		KT_EXPECT_EQ(pci_get_rom_size(dev, rom, 1024), c.want);
	}
	kfree(rom);
}

/* A copy of the ROM in kernel memory: read from there whole, no decoding switched, freed with the function. */
KTEST(drivers_pci_sysfs, rom_copy_in_memory)
{
	KT_ASSERT_EQ(mount_sysfs(), 0);
	cfgm::reset();
	cfgm::make(PCI_DEVFN(2, 0), 0x1234, 0x2000, 0x030000);
	pci_dev *dev = cfgm::scan(PCI_DEVFN(2, 0));
	KT_ASSERT_NOT_NULL(dev);
	/* A 4 KB copy whose first image, of 1 KB, is the last: a copy is read whole, not walked. */
	auto *copy = static_cast<u8 *>(kmalloc(4096, GFP_KERNEL | __GFP_ZERO));
	KT_ASSERT_NOT_NULL(copy);
	rom_image(copy, 0x40, 2);
	resource *rom = &dev->res[PCI_ROM_RESOURCE];
	rom->start = reinterpret_cast<unsigned long>(copy);
	rom->end = rom->start + 4095;
	rom->flags = IORESOURCE_MEM | IORESOURCE_ROM_COPY;
	pci_bus_add_device(dev);

	static char path[128];
	snprintf(path, sizeof(path), "%srom", DIR);
	KT_EXPECT_EQ(sysfst::write_file(path, "1"), 1);
	cfgm::nlog = 0;
	static u8 buf[8192];
	KT_EXPECT_EQ(sysfst::read_file(path, (char *)buf, sizeof(buf)), 4096);
	KT_EXPECT_MEMEQ(buf, copy, 4096);
	KT_EXPECT_EQ(cfgm::nlog, 0u);

	pci_dev_get(dev); /* its resources are looked at after the removal */
	pci_stop_and_remove_bus_device(dev);
	KT_EXPECT_EQ(rom->flags & IORESOURCE_ROM_COPY, 0ul);
	KT_EXPECT_EQ(rom->start, 0u);
	pci_dev_put(dev);
}

/* A driver reads its card's option ROM through these: a module calling them must link. */
KTEST(drivers_pci_sysfs, rom_calls_are_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(pci_enable_rom), OFFERED(pci_disable_rom),  OFFERED(pci_map_rom),
		OFFERED(pci_unmap_rom),  OFFERED(pci_get_rom_size), OFFERED(pci_platform_rom),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
