/*
 * The processor layer of PCI: the boards' host controllers become scanned
 * root buses, with their addresses placed and their interrupts routed.
 */
#include <asm/cpu-info.h>
#include <asm/pci.h>
#include <asm/pgtable.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>

// Host controllers are kept on a linked list, and each one is turned into a scanned root bus.
// Those registered before pcibios_init wait on the list until it scans them in order of
// registration and routes their interrupts; once it has set pci_initialized,
// register_pci_controller scans a newcomer at once. The running bus number and the domain flag
// carry over from scan to scan, so the order of scans decides the numbering. The remaining
// functions are hooks for the PCI core: they align addresses, enable devices and map device memory
// to user space.
char *(*pcibios_plat_setup)(char *str);
void (*pcibios_early_fixup)(pci_dev *dev);
int pci_initialized;
int PCI_DMA_BUS_IS_PHYS;

// hose_tail points at the next field of the last controller, or at hose_head while the list is
// empty, so appending needs no special case.
static pci_controller *hose_head, **hose_tail = &hose_head;
static DEFINE_MUTEX(pci_scan_mutex);
static int next_busno;
static int need_domain_info;

int pci_domain_nr(const pci_bus *bus)
{
	auto *hose = static_cast<const pci_controller *>(bus->sysdata);
	return hose ? hose->index : 0;
}

void pcibios_scanbus(pci_controller *hose)
{
	if (!hose->iommu)
		PCI_DMA_BUS_IS_PHYS = 1;
	// A controller that supplies its own bus number overrides the one carried over from the
	// previous scan.
	if (hose->get_busno)
		next_busno = hose->get_busno();

	LIST_HEAD(resources);
	pci_add_resource_offset(&resources, hose->mem_resource, hose->mem_offset);
	pci_add_resource_offset(&resources, hose->io_resource, hose->io_offset);
	/* Before the scan: the buses it adds take their /proc/bus/pci names from it. */
	need_domain_info = need_domain_info || hose->index;
	hose->need_domain_info = need_domain_info;
	pci_bus *bus = pci_scan_root_bus(nullptr, next_busno, hose->pci_ops, hose, &resources);
	hose->bus = bus;
	if (!bus) {
		pci_free_resource_list(&resources);
		return;
	}
	// The next controller starts one past this bus range: an end of 3 gives 4. An end of 224 gives
	// 225, which wraps to 0 and turns domain numbers on, because bus numbers then repeat.
	next_busno = bus->busn_res.end + 1;
	/* Numbers above 224 stay free for bridges found later. */
	if (next_busno > 224) {
		next_busno = 0;
		need_domain_info = 1;
	}
	// Under PCI_PROBE_ONLY the addresses already in the devices stay. Otherwise bridge windows are
	// sized before addresses are handed out, and bridges are enabled last.
	if (!(pci_flags & PCI_PROBE_ONLY)) {
		pci_bus_size_bridges(bus);
		pci_bus_assign_resources(bus);
		pci_enable_bridges(bus);
	}
}

void register_pci_controller(pci_controller *hose)
{
	resource *parent = hose->mem_resource->parent ? hose->mem_resource->parent : &iomem_resource;
	if (request_resource(parent, hose->mem_resource) < 0)
		goto out;
	parent = hose->io_resource->parent ? hose->io_resource->parent : &ioport_resource;
	if (request_resource(parent, hose->io_resource) < 0) {
		// Both windows are claimed or neither: a controller that fails here is never linked into
		// the list, so it must not keep its memory range.
		release_resource(hose->mem_resource);
		goto out;
	}
	*hose_tail = hose;
	hose_tail = &hose->next;
	if (!hose->io_map_base)
		printk(KERN_WARNING "registering PCI controller with io_map_base unset\n");
	if (pci_initialized) {
		// Late scans share next_busno and need_domain_info, so they run one at a time.
		mutex_lock(&pci_scan_mutex);
		pcibios_scanbus(hose);
		mutex_unlock(&pci_scan_mutex);
	}
	return;
out:
	printk(KERN_WARNING "Skipping PCI bus scan due to resource conflict\n");
}

// Prefers the outermost cache that reports a line size: tertiary, then secondary, then primary
// data. Zero means that none did.
static unsigned int pci_line_size()
{
	const cpuinfo_mips &c = cpu_data[0];
	if (c.tcache.linesz)
		return c.tcache.linesz;
	if (c.scache.linesz)
		return c.scache.linesz;
	return c.dcache.linesz;
}

int pcibios_init()
{
	unsigned int lsize = pci_line_size();
	if (!lsize)
		panic("PCI: no cache line size");
	// The PCI cache line size is counted in 32-bit words, so 32 bytes become 8.
	pci_dfl_cache_line_size = lsize >> 2;

	for (pci_controller *hose = hose_head; hose; hose = hose->next)
		pcibios_scanbus(hose);
	pci_fixup_irqs(pci_common_swizzle, pcibios_map_irq);
	pci_initialized = 1;
	return 0;
}
subsys_initcall(pcibios_init, 067);

/* The boot loader leaves no BAR addresses worth falling back on. */
resource_size_t pcibios_retrieve_fw_addr(pci_dev *, int) { return 0; }

// Raises a proposed start above the controller's reserved minimum, then steps I/O ranges out of
// the ISA aliases: 0x1100 has bit 0x100 set and moves to 0x1400, while 0x10f0 stays.
resource_size_t pcibios_align_resource(void *data, const resource *res, resource_size_t, resource_size_t)
{
	auto *dev = static_cast<pci_dev *>(data);
	auto *hose = static_cast<pci_controller *>(dev->sysdata);
	resource_size_t start = res->start;
	if (res->flags & IORESOURCE_IO) {
		if (hose && start < PCIBIOS_MIN_IO + hose->io_resource->start)
			start = PCIBIOS_MIN_IO + hose->io_resource->start;
		/* Ranges stay in the first 256 bytes of each 1 KB block (ISA aliases). */
		if (start & 0x300)
			start = (start + 0x3ff) & ~0x3ffu;
	} else if (res->flags & IORESOURCE_MEM) {
		if (hose && start < PCIBIOS_MIN_MEM + hose->mem_resource->start)
			start = PCIBIOS_MIN_MEM + hose->mem_resource->start;
	}
	return start;
}

int pcibios_enable_device(pci_dev *dev, int mask)
{
	u16 cmd, old_cmd;
	pci_read_config_word(dev, PCI_COMMAND, &cmd);
	old_cmd = cmd;
	for (int idx = 0; idx < PCI_NUM_RESOURCES; idx++) {
		if (!(mask & (1 << idx)))
			continue;
		resource *r = &dev->res[idx];
		if (!(r->flags & (IORESOURCE_IO | IORESOURCE_MEM)))
			continue;
		if (idx == PCI_ROM_RESOURCE && !(r->flags & IORESOURCE_ROM_ENABLE))
			continue;
		// A zero start with a nonzero end marks a range that has a size but no address. Returning
		// here leaves the command register unwritten.
		if (!r->start && r->end) {
			printk(KERN_ERR "PCI: Device %s not available because of resource collisions\n", pci_name(dev));
			return -EINVAL;
		}
		if (r->flags & IORESOURCE_IO)
			cmd |= PCI_COMMAND_IO;
		if (r->flags & IORESOURCE_MEM)
			cmd |= PCI_COMMAND_MEMORY;
	}
	if (cmd != old_cmd) {
		printk("PCI: Enabling device %s (%04x -> %04x)\n", pci_name(dev), old_cmd, cmd);
		pci_write_config_word(dev, PCI_COMMAND, cmd);
	}
	return pcibios_plat_dev_init(dev);
}

/* The firmware claims no bus resources to survey. */
void pcibios_resource_survey_bus(pci_bus *) {}

void pcibios_fixup_bus(pci_bus *bus)
{
	pci_dev *dev = bus->self;
	// A root bus has no bridge device, so dev may be null here.
	if ((pci_flags & PCI_PROBE_ONLY) && dev && (dev->class_code >> 8) == PCI_CLASS_BRIDGE_PCI)
		pci_read_bridge_bases(bus);
}

char *pcibios_setup(char *str)
{
	if (pcibios_plat_setup)
		return pcibios_plat_setup(str);
	return str;
}

int pci_mmap_page_range(pci_dev *, vm_area_struct *vma, pci_mmap_state mmap_state, int)
{
	if (mmap_state == pci_mmap_io)
		return -EINVAL;
	// The three cache bits are cleared before the uncached mode is put in, since OR alone would
	// mix it with the old mode.
	unsigned int shift = pte_bits().cache_shift;
	vma->vm_page_prot = (vma->vm_page_prot & ~(7u << shift)) | _CACHE_UNCACHED << shift;
	return remap_pfn_range(vma, vma->vm_start, vma->vm_pgoff, vma->vm_end - vma->vm_start, vma->vm_page_prot);
}
