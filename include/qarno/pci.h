/*
 * The PCI core: functions (pci_dev) on buses (pci_bus) behind host
 * bridges, their configuration space, the drivers that bind to them, and
 * the placement of their address ranges in the windows of the buses.
 *
 * Locks: pci_lock (masks interrupts) around every configuration access;
 * pci_bus_sem guards the bus and device lists (written while scanning and
 * removing, read by the walkers).
 */
#pragma once

#include <qarno/device.h>
#include <qarno/ioport.h>
#include <qarno/list.h>
#include <qarno/pci_ids.h>
#include <qarno/pci_regs.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>

struct pci_bus;
struct pci_dev;
struct pci_driver;

/* devfn: device (slot) in bits 3-7, function in bits 0-2. */
constexpr unsigned PCI_DEVFN(unsigned slot, unsigned fn) { return ((slot & 0x1f) << 3) | (fn & 7); }
constexpr unsigned PCI_SLOT(unsigned devfn) { return (devfn >> 3) & 0x1f; }
constexpr unsigned PCI_FUNC(unsigned devfn) { return devfn & 7; }

/* Positive answers of the configuration operations. */
#define PCIBIOS_SUCCESSFUL 0x00
#define PCIBIOS_FUNC_NOT_SUPPORTED 0x81
#define PCIBIOS_BAD_VENDOR_ID 0x83
#define PCIBIOS_DEVICE_NOT_FOUND 0x86
#define PCIBIOS_BAD_REGISTER_NUMBER 0x87
#define PCIBIOS_SET_FAILED 0x88
#define PCIBIOS_BUFFER_TOO_SMALL 0x89

/* Configuration access of a host controller: 0 or one of the codes above. */
struct pci_ops {
	int (*read)(pci_bus *bus, unsigned int devfn, int where, int size, u32 *val);
	int (*write)(pci_bus *bus, unsigned int devfn, int where, int size, u32 val);
};

/* Resources of a function: the six BARs, the ROM, the bridge windows. */
enum {
	PCI_STD_RESOURCES = 0,
	PCI_STD_RESOURCE_END = 5,
	PCI_ROM_RESOURCE = 6,
	PCI_BRIDGE_RESOURCES = 7,
	PCI_BRIDGE_RESOURCE_END = 10,
	PCI_NUM_RESOURCES = 11,
	DEVICE_COUNT_RESOURCE = PCI_NUM_RESOURCES,
};
#define PCI_BRIDGE_RESOURCE_NUM 4
#define PCI_BUS_NUM_RESOURCES 4

/* Resource flags of BARs beyond the resource tree's: the ROM's enable bit, not yet written. */
#define IORESOURCE_ROM_ENABLE 0x00000001ul
#define IORESOURCE_ROM_SHADOW 0x00000002ul /* a copy of a video ROM at 0xc0000 */
#define IORESOURCE_ROM_COPY 0x00000004ul /* a copy in memory the kernel allocated */
#define IORESOURCE_ROM_BIOS_COPY 0x00000008ul /* a copy the firmware left */
#define IORESOURCE_PCI_FIXED 0x00000010ul
#define IORESOURCE_READONLY 0x00004000ul
#define IORESOURCE_CACHEABLE 0x00008000ul
#define IORESOURCE_UNSET 0x20000000ul

/* Power states. */
typedef int pci_power_t;
#define PCI_D0 0
#define PCI_D1 1
#define PCI_D2 2
#define PCI_D3hot 3
#define PCI_D3cold 4
#define PCI_UNKNOWN 5

#define PCI_DEV_FLAGS_NO_D3 0x0002

struct pci_vpd;
struct pci_slot;
struct proc_dir_entry;

struct pci_dev {
	list_head bus_list; /* on bus->devices */
	pci_bus *bus;
	pci_bus *subordinate; /* the bus behind a bridge, once scanned */
	void *sysdata; /* the host controller's record */
	proc_dir_entry *procent;
	pci_slot *slot;
	unsigned int devfn;
	u16 vendor, device;
	u16 subsystem_vendor, subsystem_device;
	u32 class_code; /* base class 23-16, sub-class 15-8, interface 7-0 */
	u8 revision;
	u8 hdr_type; /* without the multi-function bit */
	u8 pcie_cap;
	u8 pcie_mpss : 3;
	u8 rom_base_reg;
	u8 pin;
	u16 pcie_flags_reg;
	pci_driver *driver;
	u64 dma_mask;
	unsigned int dma_max_seg_size, dma_seg_boundary;
	pci_power_t current_state;
	int pm_cap;
	unsigned int pme_support : 5;
	unsigned int pme_interrupt : 1, pme_poll : 1, d1_support : 1, d2_support : 1, no_d1d2 : 1;
	unsigned int no_d3cold : 1, d3cold_allowed : 1, mmio_always_on : 1, wakeup_prepared : 1;
	unsigned int runtime_d3cold : 1;
	unsigned int d3_delay, d3cold_delay;
	int error_state;
	::device dev;
	int cfg_size;
	unsigned int irq;
	::resource res[DEVICE_COUNT_RESOURCE];
	bool match_driver;
	unsigned int transparent : 1, multifunction : 1, is_added : 1, is_busmaster : 1, no_msi : 1;
	unsigned int block_cfg_access : 1, broken_parity_status : 1, irq_reroute_variant : 2;
	unsigned int msi_enabled : 1, msix_enabled : 1, ari_enabled : 1, is_managed : 1, is_pcie : 1;
	unsigned int needs_freset : 1, state_saved : 1, is_physfn : 1, is_virtfn : 1, reset_fn : 1;
	unsigned int is_hotplug_bridge : 1, aer_firmware_first : 1, aer_report : 1;
	unsigned int broken_intx_masking : 1, io_window_1k : 1;
	u16 dev_flags;
	int enable_cnt;
	u32 saved_config_space[16];
	list_head saved_cap_space;
	pci_vpd *vpd;
	void *rom;
	size_t romlen;
	struct bin_attr *rom_attr; /* the "rom" file, when the function has a ROM */
	struct bin_attr *res_attr[PCI_ROM_RESOURCE], *res_attr_wc[PCI_ROM_RESOURCE]; /* resourceN, resourceN_wc */
	unsigned int rom_attr_enabled : 1; /* reading "rom" was asked for */
};

struct pci_bus {
	list_head node; /* on the parent's children, or pci_root_buses */
	pci_bus *parent;
	list_head children;
	list_head devices;
	pci_dev *self; /* the bridge leading here; null for a root bus */
	list_head slots;
	::resource *resource[PCI_BUS_NUM_RESOURCES];
	list_head resources; /* pci_bus_resource records */
	::resource busn_res;
	pci_ops *ops;
	void *sysdata;
	proc_dir_entry *procdir;
	unsigned char number;
	unsigned char primary;
	unsigned char max_bus_speed, cur_bus_speed;
	char name[48];
	unsigned short bridge_ctl;
	unsigned short bus_flags;
	::device *bridge;
	::device dev;
	unsigned int is_added : 1;
};

/* An extra resource of a bus; PCI_SUBTRACTIVE_DECODE: forwarded by a transparent bridge. */
#define PCI_SUBTRACTIVE_DECODE 0x1
struct pci_bus_resource {
	list_head list;
	resource *res;
	unsigned int flags;
};

/* A window of a host bridge (and the element of the lists that build one). */
struct pci_host_bridge_window {
	list_head list;
	resource *res;
	resource_size_t offset; /* processor address minus bus address */
};

struct pci_host_bridge {
	device dev;
	pci_bus *bus;
	list_head windows;
	void (*release_fn)(pci_host_bridge *);
	void *release_data;
};

struct pci_bus_region {
	resource_size_t start, end;
};

/* A match of a driver's table: PCI_ANY_ID matches any value; class under class_mask. */
struct pci_device_id {
	u32 vendor, device;
	u32 subvendor, subdevice;
	u32 class_code, class_mask;
	unsigned long driver_data;
};
#define PCI_DEVICE(vend, dev) (vend), (dev), PCI_ANY_ID, PCI_ANY_ID

/* The identifiers added through "new_id"; the list's lock is interrupt masking. */
struct pci_dynids {
	list_head list;
};
static_assert(sizeof(pci_dynids) == 2 * sizeof(void *), "the lock takes no storage");

/* A function's channel after an error, and what a driver answers to each recovery step. */
enum pci_channel_state_t {
	pci_channel_io_normal = 1,
	pci_channel_io_frozen = 2,
	pci_channel_io_perm_failure = 3,
};
enum pci_ers_result_t {
	PCI_ERS_RESULT_NONE = 1,
	PCI_ERS_RESULT_CAN_RECOVER = 2,
	PCI_ERS_RESULT_NEED_RESET = 3,
	PCI_ERS_RESULT_DISCONNECT = 4,
	PCI_ERS_RESULT_RECOVERED = 5,
};
struct pci_error_handlers {
	pci_ers_result_t (*error_detected)(pci_dev *dev, pci_channel_state_t error);
	pci_ers_result_t (*slot_reset)(pci_dev *dev);
	void (*resume)(pci_dev *dev);
};

struct pci_driver {
	list_head node;
	const char *name;
	const pci_device_id *id_table; /* ended by an entry with vendor, subvendor and class_mask 0 */
	int (*probe)(pci_dev *dev, const pci_device_id *id);
	void (*remove)(pci_dev *dev);
	int (*suspend)(pci_dev *dev, int state);
	int (*resume)(pci_dev *dev);
	void (*shutdown)(pci_dev *dev);
	const pci_error_handlers *err_handler; /* nothing in this system reports PCI errors */
	device_driver driver;
	pci_dynids dynids;
};

extern bus_type pci_bus_type;
extern list_head pci_root_buses;
extern rwsem pci_bus_sem;
extern resource busn_resource;
extern unsigned int pci_flags;
#define PCI_PROBE_ONLY 0x4
#define PCI_BUS_FLAGS_NO_MSI 0x1
#define PCI_SCAN_ALL_PCIE_DEVS 0x40
extern u8 pci_dfl_cache_line_size;
extern u8 pci_cache_line_size;

inline pci_dev *to_pci_dev(device *d) { return container_of(d, pci_dev, dev); }
inline pci_bus *to_pci_bus(device *d) { return container_of(d, pci_bus, dev); }
inline pci_driver *to_pci_driver(device_driver *d) { return container_of(d, pci_driver, driver); }
inline const char *pci_name(const pci_dev *pdev) { return dev_name(&pdev->dev); }
inline bool pci_is_root_bus(const pci_bus *pbus) { return !pbus->parent; }
inline bool pci_is_bridge(const pci_dev *dev)
{
	return dev->hdr_type == PCI_HEADER_TYPE_BRIDGE || dev->hdr_type == PCI_HEADER_TYPE_CARDBUS;
}
inline bool pci_is_pcie(const pci_dev *dev) { return dev->is_pcie; }
inline int pci_pcie_type(const pci_dev *dev) { return (dev->pcie_flags_reg & PCI_EXP_FLAGS_TYPE) >> 4; }

#define pci_resource_start(dev, bar) ((dev)->res[(bar)].start)
#define pci_resource_end(dev, bar) ((dev)->res[(bar)].end)
#define pci_resource_flags(dev, bar) ((dev)->res[(bar)].flags)
inline resource_size_t pci_resource_len(const pci_dev *dev, int bar)
{
	const resource *r = &dev->res[bar];
	return (r->start == 0 && r->end == r->start) ? 0 : resource_size(r);
}
#define pci_bus_for_each_resource(bus, res, i)                                                     \
	for (i = 0; (res = pci_bus_resource_n(bus, i)) || i < PCI_BUS_NUM_RESOURCES; i++)

/* The domain (controller index) of a bus. */
int pci_domain_nr(const pci_bus *bus);

/* Configuration access (access.cpp). */
int pci_bus_read_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 *val);
int pci_bus_read_config_word(pci_bus *bus, unsigned int devfn, int where, u16 *val);
int pci_bus_read_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 *val);
int pci_bus_write_config_byte(pci_bus *bus, unsigned int devfn, int where, u8 val);
int pci_bus_write_config_word(pci_bus *bus, unsigned int devfn, int where, u16 val);
int pci_bus_write_config_dword(pci_bus *bus, unsigned int devfn, int where, u32 val);
pci_ops *pci_bus_set_ops(pci_bus *bus, pci_ops *ops);
inline int pci_read_config_byte(const pci_dev *dev, int where, u8 *val)
{
	return pci_bus_read_config_byte(dev->bus, dev->devfn, where, val);
}
inline int pci_read_config_word(const pci_dev *dev, int where, u16 *val)
{
	return pci_bus_read_config_word(dev->bus, dev->devfn, where, val);
}
inline int pci_read_config_dword(const pci_dev *dev, int where, u32 *val)
{
	return pci_bus_read_config_dword(dev->bus, dev->devfn, where, val);
}
inline int pci_write_config_byte(const pci_dev *dev, int where, u8 val)
{
	return pci_bus_write_config_byte(dev->bus, dev->devfn, where, val);
}
inline int pci_write_config_word(const pci_dev *dev, int where, u16 val)
{
	return pci_bus_write_config_word(dev->bus, dev->devfn, where, val);
}
inline int pci_write_config_dword(const pci_dev *dev, int where, u32 val)
{
	return pci_bus_write_config_dword(dev->bus, dev->devfn, where, val);
}
/* From user requests: -EINVAL for a misaligned offset or any controller error. */
int pci_user_read_config_byte(pci_dev *dev, int where, u8 *val);
int pci_user_read_config_word(pci_dev *dev, int where, u16 *val);
int pci_user_read_config_dword(pci_dev *dev, int where, u32 *val);
int pci_user_write_config_byte(pci_dev *dev, int where, u8 val);
int pci_user_write_config_word(pci_dev *dev, int where, u16 val);
int pci_user_write_config_dword(pci_dev *dev, int where, u32 val);
void pci_cfg_access_lock(pci_dev *dev);
bool pci_cfg_access_trylock(pci_dev *dev);
void pci_cfg_access_unlock(pci_dev *dev);
/*
 * The PCI Express capability's registers, pos from the capability: 0,
 * -EINVAL for a misaligned pos, or the controller's code. A register the
 * port type does not implement reads 0 (a downstream port's slot status
 * shows presence) and ignores writes.
 */
/* Power states and wake-up, for drivers' suspend and resume. */
int pci_set_power_state(pci_dev *dev, pci_power_t state);
pci_power_t pci_choose_state(pci_dev *dev, int event);
int pci_prepare_to_sleep(pci_dev *dev);
int pci_back_from_sleep(pci_dev *dev);
bool pci_pme_capable(pci_dev *dev, pci_power_t state);
void pci_pme_active(pci_dev *dev, bool enable);
int __pci_enable_wake(pci_dev *dev, pci_power_t state, bool runtime, bool enable);
int pci_wake_from_d3(pci_dev *dev, bool enable);

int pcie_capability_read_word(pci_dev *dev, int pos, u16 *val);
/* The bus's current speed from a link status word (a link's retraining changes it). */
void pcie_update_link_speed(pci_bus *bus, u16 linksta);
int pcie_capability_read_dword(pci_dev *dev, int pos, u32 *val);
int pcie_capability_write_word(pci_dev *dev, int pos, u16 val);
int pcie_capability_write_dword(pci_dev *dev, int pos, u32 val);
int pcie_capability_clear_and_set_word(pci_dev *dev, int pos, u16 clear, u16 set);
int pcie_capability_clear_and_set_dword(pci_dev *dev, int pos, u32 clear, u32 set);

/* For a driver whose interrupts do not arrive: a report, and what to turn off. */
enum pci_lost_interrupt_reason {
	PCI_LOST_IRQ_NO_INFORMATION = 0,
	PCI_LOST_IRQ_DISABLE_MSI,
	PCI_LOST_IRQ_DISABLE_MSIX,
	PCI_LOST_IRQ_DISABLE_ACPI,
};
pci_lost_interrupt_reason pci_lost_interrupt(pci_dev *pdev);

/* A physical slot of a bus, a directory of /sys/bus/pci/slots; the functions of its number point at it. */
struct hotplug_slot;
struct pci_slot {
	pci_bus *bus;
	list_head list; /* on bus->slots */
	hotplug_slot *hotplug;
	unsigned char number; /* 0xff: a placeholder without a device number */
	kobject kobj;
};

/* The slot of that number on the bus (a new one, or the existing one with another reference), or an error value. */
pci_slot *pci_create_slot(pci_bus *parent, int slot_nr, const char *name, hotplug_slot *hotplug);
void pci_destroy_slot(pci_slot *slot);
void pci_renumber_slot(pci_slot *slot, int slot_nr);
const char *pci_slot_name(const pci_slot *slot);

/* Discovery (probe.cpp). */
pci_dev *alloc_pci_dev();
pci_bus *pci_alloc_bus();
unsigned int pci_scan_child_bus(pci_bus *bus);
int pci_scan_slot(pci_bus *bus, int devfn);
pci_dev *pci_scan_single_device(pci_bus *bus, int devfn);
bool pci_bus_read_dev_vendor_id(pci_bus *bus, int devfn, u32 *l, int crs_timeout);
int pci_setup_device(pci_dev *dev);
enum pci_bar_type { pci_bar_unknown, pci_bar_io, pci_bar_mem32, pci_bar_mem64 };
int __pci_read_base(pci_dev *dev, pci_bar_type type, resource *res, unsigned int reg);
int pci_cfg_space_size(pci_dev *dev);
void pci_device_add(pci_dev *dev, pci_bus *bus);
/* Reorders the devices of pci_bus_type by domain, bus number and devfn. */
void pci_sort_breadthfirst();
bool no_pci_devices();

/* Bridges and bus numbers. */
int pci_scan_bridge(pci_bus *bus, pci_dev *dev, int max, int pass);
pci_bus *pci_add_new_bus(pci_bus *parent, pci_dev *dev, int busnr);
int pci_bus_insert_busn_res(pci_bus *b, int bus, int busmax);
int pci_bus_update_busn_res_end(pci_bus *b, int busmax);
void pci_bus_release_busn_res(pci_bus *b);
void pci_read_bridge_bases(pci_bus *child);
unsigned char pci_bus_max_busnr(pci_bus *bus);
int pcibios_assign_all_busses();

/* Root buses and bus resources (probe.cpp, bus.cpp). */
void pci_add_resource(list_head *resources, resource *res);
void pci_add_resource_offset(list_head *resources, resource *res, resource_size_t offset);
void pci_free_resource_list(list_head *resources);
pci_bus *pci_create_root_bus(device *parent, int bus, pci_ops *ops, void *sysdata, list_head *resources);
pci_bus *pci_scan_root_bus(device *parent, int bus, pci_ops *ops, void *sysdata, list_head *resources);
pci_bus *pci_scan_bus_parented(device *parent, int bus, pci_ops *ops, void *sysdata);
pci_bus *pci_scan_bus(int bus, pci_ops *ops, void *sysdata);
void pci_set_host_bridge_release(pci_host_bridge *bridge, void (*release_fn)(pci_host_bridge *), void *data);
void pcibios_resource_to_bus(pci_dev *dev, pci_bus_region *region, resource *res);
void pcibios_bus_to_resource(pci_dev *dev, resource *res, pci_bus_region *region);
void pci_bus_add_resource(pci_bus *bus, resource *res, unsigned int flags);
resource *pci_bus_resource_n(const pci_bus *bus, int n);
void pci_bus_remove_resources(pci_bus *bus);
int pci_bus_alloc_resource(pci_bus *bus, resource *res, resource_size_t size, resource_size_t align,
			   resource_size_t min, unsigned int type_mask, resource_alignf alignf, void *alignf_data);
resource *pci_find_parent_resource(const pci_dev *dev, resource *res);

/* Registration, removal and rescan (bus.cpp, remove.cpp). */
int pci_bus_add_device(pci_dev *dev);
void pci_bus_add_devices(const pci_bus *bus);
void pci_enable_bridges(pci_bus *bus);
void pci_walk_bus(pci_bus *top, int (*cb)(pci_dev *, void *), void *userdata);
void pci_stop_and_remove_bus_device(pci_dev *dev);
/* A root bus's functions stopped last to first and its host bridge unregistered; then all of it removed. */
void pci_stop_root_bus(pci_bus *bus);
void pci_remove_root_bus(pci_bus *bus);
void pci_remove_bus(pci_bus *bus);
unsigned int pci_rescan_bus(pci_bus *bus);
/* As pci_rescan_bus for the bus behind bridge, whose windows may grow for what is found. */
unsigned int pci_rescan_bus_bridge_resize(pci_dev *bridge);

/* Drivers and searches (pci-driver.cpp, search.cpp). */
int __pci_register_driver(pci_driver *drv, module *owner, const char *mod_name);
#define pci_register_driver(drv) __pci_register_driver(drv, nullptr, nullptr)
void pci_unregister_driver(pci_driver *drv);
const pci_device_id *pci_match_id(const pci_device_id *ids, pci_dev *dev);
/* The bound driver; "compat" for a function some code claimed (a BAR or the ROM busy) without one. */
pci_driver *pci_dev_driver(const pci_dev *dev);
int pci_add_dynid(pci_driver *drv, unsigned int vendor, unsigned int device, unsigned int subvendor,
		  unsigned int subdevice, unsigned int class_code, unsigned int class_mask,
		  unsigned long driver_data);
pci_dev *pci_dev_get(pci_dev *dev);
void pci_dev_put(pci_dev *dev);
pci_bus *pci_find_bus(int domain, int busnr);
pci_bus *pci_find_next_bus(const pci_bus *from);
pci_dev *pci_get_slot(pci_bus *bus, unsigned int devfn);
pci_dev *pci_get_domain_bus_and_slot(int domain, unsigned int bus, unsigned int devfn);
pci_dev *pci_get_subsys(unsigned int vendor, unsigned int device, unsigned int ss_vendor,
			unsigned int ss_device, pci_dev *from);
pci_dev *pci_get_device(unsigned int vendor, unsigned int device, pci_dev *from);
pci_dev *pci_get_class(unsigned int class_code, pci_dev *from);
int pci_dev_present(const pci_device_id *ids);
/*
 * For a conventional function, the bridge its requests reach the Express
 * fabric through: an Express-to-PCI bridge above it, or the conventional
 * bridge nearest the root; null for an Express function.
 */
pci_dev *pci_find_upstream_pcie_bridge(pci_dev *pdev);
inline void *pci_get_drvdata(pci_dev *pdev) { return dev_get_drvdata(&pdev->dev); }
inline void pci_set_drvdata(pci_dev *pdev, void *data) { dev_set_drvdata(&pdev->dev, data); }

/* The device core (pci.cpp). */
int pci_find_capability(pci_dev *dev, int cap);
int pci_find_next_capability(pci_dev *dev, u8 pos, int cap);
int pci_bus_find_capability(pci_bus *bus, unsigned int devfn, int cap);
int pci_find_ext_capability(pci_dev *dev, int cap);
/* The next extended capability cap after the one at start (0: from the first). */
int pci_find_next_ext_capability(pci_dev *dev, int start, int cap);
/* HyperTransport capabilities of a type (the first, or the next after pos). */
int pci_find_ht_capability(pci_dev *dev, int ht_cap);
int pci_find_next_ht_capability(pci_dev *dev, int pos, int ht_cap);
bool pci_ext_cfg_avail();
/* MSI and MSI-X off at the function. */
void pci_msi_off(pci_dev *dev);
/* The resources 0-10 whose flags share a bit with flags, as a mask. */
int pci_select_bars(pci_dev *dev, unsigned long flags);
/* A memory BAR mapped uncached; null, with a warning, for another kind. */
void *pci_ioremap_bar(pci_dev *pdev, int bar);
/* The pin swizzled up to the root bus, with the function there in *bridge; -1 without a pin. */
int pci_get_interrupt_pin(pci_dev *dev, pci_dev **bridge);
int pci_enable_device(pci_dev *dev);
int pci_enable_device_io(pci_dev *dev);
int pci_enable_device_mem(pci_dev *dev);
int pci_reenable_device(pci_dev *dev);
int pci_is_enabled(const pci_dev *dev);
void pci_disable_device(pci_dev *dev);
/* Bus mastering off for an enabled function, its enable count kept (for a reset path). */
void pci_disable_enabled_device(pci_dev *dev);
void pci_set_master(pci_dev *dev);
void pci_clear_master(pci_dev *dev);
int pci_resource_bar(pci_dev *dev, int resno, pci_bar_type *type);
u8 pci_common_swizzle(pci_dev *dev, u8 *pinp);
u8 pci_swizzle_interrupt_pin(const pci_dev *dev, u8 pin);
/* Reserving BARs: 0 or -EBUSY; the mask forms take BARs 0-5 all or nothing; exclusive memory is not mapped by users. */
int pci_request_region(pci_dev *pdev, int bar, const char *res_name);
int pci_request_region_exclusive(pci_dev *pdev, int bar, const char *res_name);
void pci_release_region(pci_dev *pdev, int bar);
int pci_request_selected_regions(pci_dev *pdev, int mask, const char *res_name);
int pci_request_selected_regions_exclusive(pci_dev *pdev, int mask, const char *res_name);
void pci_release_selected_regions(pci_dev *pdev, int mask);
int pci_request_regions(pci_dev *pdev, const char *res_name);
int pci_request_regions_exclusive(pci_dev *pdev, const char *res_name);
void pci_release_regions(pci_dev *pdev);
int pcim_enable_device(pci_dev *pdev);
void pcim_pin_device(pci_dev *pdev);
/* Memory-write-and-invalidate: 0, or -EINVAL when the cache line size cannot be set. */
int pci_set_mwi(pci_dev *dev);
int pci_try_set_mwi(pci_dev *dev);
void pci_clear_mwi(pci_dev *dev);
void pci_intx(pci_dev *dev, int enable);
bool pci_intx_mask_supported(pci_dev *dev);
/* For interrupt handlers: true when the mask changed (masked only while the function's interrupt is pending). */
bool pci_check_and_mask_intx(pci_dev *dev);
bool pci_check_and_unmask_intx(pci_dev *dev);
int pci_set_dma_max_seg_size(pci_dev *dev, unsigned int size);
int pci_set_dma_seg_boundary(pci_dev *dev, unsigned long mask);
/* Saved configuration: the 64-byte header and the Express and PCI-X capability registers. */
int pci_save_state(pci_dev *dev);
void pci_restore_state(pci_dev *dev);
struct pci_saved_state;
pci_saved_state *pci_store_saved_state(pci_dev *dev);
int pci_load_saved_state(pci_dev *dev, pci_saved_state *state);
int pci_load_and_free_saved_state(pci_dev *dev, pci_saved_state **state);
void pci_allocate_cap_save_buffers(pci_dev *dev);
void pci_free_cap_save_buffers(pci_dev *dev);
/* Legacy VGA routing: flags bit 0 the bridges up to the root, bit 1 the function's command bits. */
#define PCI_VGA_STATE_CHANGE_BRIDGE 0x1
#define PCI_VGA_STATE_CHANGE_DECODES 0x2
int pci_set_vga_state(pci_dev *dev, bool decode, unsigned int command_bits, u32 flags);
typedef int (*arch_set_vga_state_t)(pci_dev *pdev, bool decode, unsigned int command_bits, u32 flags);
void pci_register_set_vga_state(arch_set_vga_state_t func);
/* A cookie for ioread/iowrite over a BAR (at most maxlen bytes; 0: all), or NULL. */
void *pci_iomap(pci_dev *dev, int bar, unsigned long maxlen);
void pci_iounmap(pci_dev *dev, void *addr);
/* Managed: the six BARs' cookies, unmapped when the driver detaches. */
void **pcim_iomap_table(pci_dev *pdev);
void *pcim_iomap(pci_dev *pdev, int bar, unsigned long maxlen);
void pcim_iounmap(pci_dev *pdev, void *addr);
int pcim_iomap_regions(pci_dev *pdev, int mask, const char *name);
/* pcim_iomap_regions of mask, with the other standard BARs reserved too. */
int pcim_iomap_regions_request_all(pci_dev *pdev, int mask, const char *name);
void pcim_iounmap_regions(pci_dev *pdev, int mask);

/*
 * A card's expansion ROM, for drivers (rom.cpp): decoding on (-1 without a
 * ROM resource) and off; the ROM mapped with its images' length in *size,
 * or null, and unmapped; the length of the image chain in a mapped window.
 */
int pci_enable_rom(pci_dev *pdev);
void pci_disable_rom(pci_dev *pdev);
void *pci_map_rom(pci_dev *pdev, size_t *size);
void pci_unmap_rom(pci_dev *pdev, void *rom);
size_t pci_get_rom_size(pci_dev *pdev, void *rom, size_t size);
/* A ROM image the platform supplied (address and length in the function's record), or null. */
void *pci_platform_rom(pci_dev *pdev, size_t *size);

/* Express and PCI-X features, and the reset of one function (pcie.cpp). */
int pcie_get_mps(pci_dev *dev);
int pcie_set_mps(pci_dev *dev, int mps);
int pcie_get_readrq(pci_dev *dev);
int pcie_set_readrq(pci_dev *dev, int rq);
/* The payload-size policy (pcie_bus_config) over the bridge of bus and everything below; mpss: the host's largest code. */
void pcie_bus_configure_settings(pci_bus *bus, u8 mpss);
/* Access control: asked for once, before the functions it is wanted on are added. */
void pci_request_acs();
bool pci_acs_enabled(pci_dev *dev, u16 acs_flags);
/* Every function from start up to end (null: up to the root bus) has the PCI_ACS_ flags on. */
bool pci_acs_path_enabled(pci_dev *start, pci_dev *end, u16 acs_flags);
/* Buffer flush/fill signalling: message variation A, or B whenever the link allows. */
enum pci_obff_signal_type { PCI_EXP_OBFF_SIGNAL_L0 = 0, PCI_EXP_OBFF_SIGNAL_ALWAYS = 1 };
int pci_enable_obff(pci_dev *dev, int type);
void pci_disable_obff(pci_dev *dev);
/* ID-based ordering of requests (bit 0) and completions (bit 1). */
#define PCI_EXP_IDO_REQUEST 0x01
#define PCI_EXP_IDO_COMPLETION 0x02
void pci_enable_ido(pci_dev *dev, unsigned long type);
void pci_disable_ido(pci_dev *dev, unsigned long type);
int pci_set_ltr(pci_dev *dev, int snoop_lat_ns, int nosnoop_lat_ns);
int pci_enable_ltr(pci_dev *dev);
int pci_disable_ltr(pci_dev *dev);
int pcix_get_max_mmrbc(pci_dev *dev);
int pcix_get_mmrbc(pci_dev *dev);
int pcix_set_mmrbc(pci_dev *dev, int mmrbc);
/* State saved and restored around the reset; 0, -ENOTTY without a method, or the method's error. */
int pci_reset_function(pci_dev *dev);
/* Without saving state: with the device lock and the configuration block taken, and with neither. */
int __pci_reset_function(pci_dev *dev);
int __pci_reset_function_locked(pci_dev *dev);
/* 0 when the function has a reset method, else -ENOTTY. */
int pci_probe_reset_function(pci_dev *dev);

/* BAR placement and window sizing (setup-res.cpp, setup-bus.cpp). */
int pci_claim_resource(pci_dev *dev, int resource);
int pci_assign_resource(pci_dev *dev, int resno);
int pci_reassign_resource(pci_dev *dev, int resno, resource_size_t addsize, resource_size_t min_align);
void pci_update_resource(pci_dev *dev, int resno);
void pci_disable_bridge_window(pci_dev *dev);
int pci_enable_resources(pci_dev *dev, int mask);
void pci_bus_size_bridges(pci_bus *bus);
void pci_bus_assign_resources(const pci_bus *bus);
void pci_setup_bridge(pci_bus *bus);
void pci_setup_cardbus(pci_bus *bus);
/* 0 for a bus without bridges below it, else 1 + the deepest bus behind it. */
unsigned int pci_bus_get_depth(pci_bus *bus);
/* Logs (debug) every bus resource of the tree below bus. */
void pci_bus_dump_resources(pci_bus *bus);
void pci_assign_unassigned_bus_resources(pci_bus *bus);
/* Placement with retries: failed resources give back the windows above them first. */
void pci_assign_unassigned_resources();
void pci_assign_unassigned_bridge_resources(pci_dev *bridge);
enum pci_release_kind { leaf_only, whole_subtree };
void pci_bus_release_bridge_resources(pci_bus *bus, unsigned long type, pci_release_kind rel_type);
/* -1 undecided, 0 off, 2 on: whether placement may retry as deep as the buses go. */
extern int pci_realloc_enable;
/* Routes every function's pin (swizzled to the root bus) through map_irq into irq and its line register. */
void pci_fixup_irqs(u8 (*swizzle)(pci_dev *, u8 *), int (*map_irq)(const pci_dev *, u8, u8));
void pcibios_update_irq(pci_dev *dev, int irq);
resource_size_t pci_resource_alignment(pci_dev *dev, resource *res);

/* Platform hooks (arch/mips/pci). */
void pcibios_fixup_bus(pci_bus *bus);
void pcibios_resource_survey_bus(pci_bus *bus);
int pcibios_enable_device(pci_dev *dev, int mask);
resource_size_t pcibios_align_resource(void *data, const resource *res, resource_size_t size,
				       resource_size_t align);
resource_size_t pcibios_retrieve_fw_addr(pci_dev *dev, int idx);
char *pcibios_setup(char *str);
int pcibios_add_device(pci_dev *dev);
/* After a function's last disable; nothing on this board. */
void pcibios_disable_device(pci_dev *dev);
/* For a bus behind a CardBus bridge; nothing on this board. */
void pci_fixup_cardbus(pci_bus *bus);
int pcibios_root_bridge_prepare(pci_host_bridge *bridge);
extern unsigned long PCIBIOS_MIN_IO, PCIBIOS_MIN_MEM;

/* The board's answers (its bridge layer). */
int pcibios_map_irq(const pci_dev *dev, u8 slot, u8 pin);
int pcibios_plat_dev_init(pci_dev *dev);
/* The board's fix-up of every function found, the first early quirk (before its BARs are sized); null: none. */
extern void (*pcibios_early_fixup)(pci_dev *dev);
