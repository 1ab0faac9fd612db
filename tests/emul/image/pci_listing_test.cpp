/*
 * The functions the boot scan found, each enabled (but the host bridge)
 * and checked against its own registers, then listed on the console for tests/emul/pci.test to
 * compare with what the emulator's monitor reports ("pcilist" lines; with
 * "pcilist.hold" on the monitor's line the test then waits for the host).
 */
#include <qarno/ktest.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include <asm/processor.h>

namespace {

void list_window(const char *kind, const resource *r)
{
	if (r && r->flags && r->parent)
		printk(" %s %x-%x", kind, r->start, r->end);
	else
		printk(" %s -", kind);
}

void list_function(pci_dev *dev)
{
	const char *name = pci_name(dev) + 5; /* without the domain */
	printk(KERN_INFO "pcilist %s id %04x:%04x class %06x pin %u irq %u\n", name, dev->vendor, dev->device,
	       dev->class_code, dev->pin, dev->pin ? dev->irq : 0);
	for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++) {
		const resource &r = dev->res[i];
		if (!r.flags || (r.flags & IORESOURCE_PCI_FIXED))
			continue;
		printk(KERN_INFO "pcilist %s bar %d %s %x %x%s\n", name, i, (r.flags & IORESOURCE_IO) ? "io" : "mem",
		       r.start, resource_size(&r), (r.flags & IORESOURCE_PREFETCH) ? " pref" : "");
	}
	if (pci_bus *b = dev->subordinate) {
		printk(KERN_INFO "pcilist %s bridge %u %u", name, (unsigned)b->number, (unsigned)b->busn_res.end);
		list_window("io", b->resource[0]);
		list_window("mem", b->resource[1]);
		list_window("pref", b->resource[2]);
		printk("\n");
	}
}

} // namespace

KTEST(pci_listing, every_function_matches_its_registers)
{
	int n = 0;
	for (pci_dev *dev = nullptr; (dev = pci_get_device(PCI_ANY_ID, PCI_ANY_ID, dev));) {
		n++;
		u32 id;
		pci_read_config_dword(dev, PCI_VENDOR_ID, &id);
		KT_EXPECT_EQ(id, (u32)dev->device << 16 | dev->vendor);
		u8 line;
		pci_read_config_byte(dev, PCI_INTERRUPT_LINE, &line);
		if (dev->pin)
			KT_EXPECT_EQ((unsigned)line, dev->irq);
		list_function(dev);
		/* The host bridge's own BARs face the processor's memory: never placed, never enabled. */
		if ((dev->class_code >> 8) == PCI_CLASS_BRIDGE_HOST)
			continue;
		KT_EXPECT_EQ(pci_enable_device(dev), 0);
		for (int i = 0; i < PCI_ROM_RESOURCE; i++) {
			const resource &r = dev->res[i];
			if (!r.flags || (r.flags & IORESOURCE_PCI_FIXED))
				continue;
			u32 bar;
			pci_read_config_dword(dev, PCI_BASE_ADDRESS_0 + 4 * i, &bar);
			u32 mask = (r.flags & IORESOURCE_IO) ? ~3u : ~0xfu;
			KT_EXPECT_EQ(bar & mask, r.start);
			KT_EXPECT_TRUE(r.parent != nullptr);
		}
		if (dev->subordinate) {
			u32 buses;
			pci_read_config_dword(dev, PCI_PRIMARY_BUS, &buses);
			KT_EXPECT_EQ((buses >> 8) & 0xff, (u32)dev->subordinate->number);
			KT_EXPECT_EQ((buses >> 16) & 0xff, (u32)dev->subordinate->busn_res.end);
		}
	}
	KT_EXPECT_GT(n, 0);
	printk(KERN_INFO "pcilist end %d\n", n);
	if (strstr(arcs_cmdline, "pcilist.hold"))
		for (;;)
			cpu_relax();
}
