/*
 * The architecture's share of start-up: setup_arch probes the processor,
 * lets the board read the firmware, builds the boot memory map, applies the
 * built-in command line and its early options, hands usable memory to the
 * boot-time allocator, reserves the initial RAM disk and describes RAM in
 * the I/O-memory tree. Boot task, interrupts off.
 *
 * Physical addresses below 512 MB are reached through the cached direct
 * map: kernel address = physical + 0x80000000.
 */
#include <qarno/bootmem.h>
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/kernel.h>
#include <qarno/memblock.h>
#include <qarno/mmzone.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/io.h>

extern "C" char _text[], _etext[], _edata[], __init_begin[], __init_end[], _end[];

boot_mem_map_table boot_mem_map __initdata;
int usermem __initdata;

char arcs_cmdline[COMMAND_LINE_SIZE];

static char builtin_cmdline[COMMAND_LINE_SIZE] __initdata =
	"root=/dev/mtdblock0 rootfstype=jffs2 rw console=ttyS0,115200n8 bmem=144M";
/* The architecture's working copy, handed back to start_kernel. */
static char command_line[COMMAND_LINE_SIZE] __initdata;

unsigned long initrd_start, initrd_end;
int initrd_below_start_ok;

namespace {

constexpr unsigned long PAGE_RECORD_SIZE = 32;

/* Physical address of a direct-mapped kernel address. */
unsigned long phys_of(const void *p) { return (unsigned long)p - KSEG0; }

/* The whole frames [*start, *end) of an entry; an entry ends below 2^32, so neither bound wraps. */
void entry_frames(const boot_mem_map_entry *e, unsigned long *start, unsigned long *end)
{
	*start = PFN_DOWN(e->addr) + ((e->addr & (PAGE_SIZE - 1)) != 0);
	*end = PFN_DOWN(e->addr + e->size);
}

} // namespace

void __init add_memory_region(u32 start, u32 size, u32 type)
{
	if (size == 0 || start + size < start) {
		pr_warn("Trying to add an invalid memory region, skipped\n");
		return;
	}

	/* Neither end wraps: entries are checked on the way in. */
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		boot_mem_map_entry *e = &boot_mem_map.map[i];
		if (e->type != type)
			continue;
		if (start + size < e->addr || e->addr + e->size < start)
			continue;
		u32 top = max(e->addr + e->size, start + size);
		e->addr = min(e->addr, start);
		e->size = top - e->addr;
		return;
	}

	if (boot_mem_map.nr_map == BOOT_MEM_MAP_MAX) {
		pr_err("Ooops! Too many entries in the memory map!\n");
		return;
	}
	boot_mem_map.map[boot_mem_map.nr_map++] = { start, size, type };
}

void __init print_memory_map()
{
	constexpr int field = 2 * sizeof(u32);
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		printk(KERN_INFO " memory: %0*Lx @ %0*Lx ", field, (unsigned long long)e->size, field,
		       (unsigned long long)e->addr);
		switch (e->type) {
		case BOOT_MEM_RAM: printk(KERN_CONT "(usable)\n"); break;
		case BOOT_MEM_ROM_DATA: printk(KERN_CONT "(ROM data)\n"); break;
		case BOOT_MEM_RESERVED: printk(KERN_CONT "(reserved)\n"); break;
		case BOOT_MEM_INIT_RAM: printk(KERN_CONT "(usable after init)\n"); break;
		default: printk(KERN_CONT "type %lu\n", (unsigned long)e->type); break;
		}
	}
}

/* Adds [start, end) unless it is empty or its start already lies in an entry. */
void __init arch_mem_addpart(u32 start, u32 end, u32 type)
{
	if (end <= start)
		return;
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		if (start >= e->addr && start - e->addr < e->size)
			return;
	}
	add_memory_region(start, end - start, type);
}

/* "mem=size[@start]": the first use replaces the firmware's map. */
static int __init early_parse_mem(char *p)
{
	if (!p)
		return -EINVAL;
	if (!usermem) {
		boot_mem_map.nr_map = 0;
		usermem = 1;
	}
	unsigned long long start = 0, size = memparse(p, &p);
	if (*p == '@')
		start = memparse(p + 1, &p);
	/* Cut to 32 bits a value would name other memory: refused as an empty entry is. */
	if (size >> 32 || start >> 32)
		size = 0;
	add_memory_region((u32)start, (u32)size, BOOT_MEM_RAM);
	return 0;
}

/* "rd_start" and "rd_size" add up to the end in either order. */
static int __init rd_start_early(char *p)
{
	if (!p)
		return -EINVAL;
	unsigned long start = (unsigned long)memparse(p, &p);
	initrd_start = start;
	initrd_end += start;
	return 0;
}

static int __init rd_size_early(char *p)
{
	if (!p)
		return -EINVAL;
	initrd_end += (unsigned long)memparse(p, &p);
	return 0;
}

early_param("mem", early_parse_mem, 023);
early_param("rd_size", rd_size_early, 024);
early_param("rd_start", rd_start_early, 025);

/* Returns the frame after the RAM disk's end, or 0 when there is none usable. */
unsigned long __init init_initrd()
{
	if (!initrd_start || initrd_end <= initrd_start)
		goto disable;
	if (initrd_start & (PAGE_SIZE - 1)) {
		pr_err("initrd start must be page aligned\n");
		goto disable;
	}
	if (initrd_start < KSEG0) {
		pr_err("initrd start < PAGE_OFFSET\n");
		goto disable;
	}
	ROOT_DEV = Root_RAM0;
	return PFN_UP(initrd_end - KSEG0);

disable:
	initrd_start = 0;
	initrd_end = 0;
	return 0;
}

/* refused: why the RAM disk cannot stay, or NULL when it can. */
static void __init finalize_initrd(const char *refused)
{
	unsigned long size = initrd_end - initrd_start;
	if (size == 0) {
		printk(KERN_INFO "Initrd not found or empty");
		goto disable;
	}
	if (refused) {
		printk(KERN_ERR "%s", refused);
		goto disable;
	}
	reserve_bootmem(initrd_start - KSEG0, size, BOOTMEM_DEFAULT);
	initrd_below_start_ok = 1;
	pr_info("Initial ramdisk at: 0x%lx (%lu bytes)\n", initrd_start, size);
	return;

disable:
	printk(KERN_CONT " - disabling initrd\n");
	initrd_start = 0;
	initrd_end = 0;
}

/* Whether frames [pfn, pfn + n) lie inside one RAM entry. */
static bool __init ram_holds(unsigned long pfn, unsigned long n)
{
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		unsigned long start, end;
		entry_frames(e, &start, &end);
		if (e->type == BOOT_MEM_RAM && pfn >= start && pfn + n <= end)
			return true;
	}
	return false;
}

/*
 * The lowest frame from `from` at which n frames of RAM below max_low_pfn
 * lie clear of [avoid_start, avoid_end) and of what the board withholds;
 * ~0ul when there is none.
 */
static unsigned long __init bitmap_place(unsigned long from, unsigned long n, unsigned long avoid_start,
					 unsigned long avoid_end)
{
	unsigned long best = ~0ul;
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		unsigned long start, end;
		entry_frames(e, &start, &end);
		if (e->type != BOOT_MEM_RAM)
			continue;
		start = max(start, from);
		end = min(end, max_low_pfn);
		/* each step moves past the RAM disk or one withheld range */
		for (;;) {
			if (start < avoid_end && start + n > avoid_start) {
				start = avoid_end;
				continue;
			}
			unsigned long withheld = start + n <= end ? brcm_withheld_end(PFN_PHYS(start), PFN_PHYS(n)) : 0;
			if (!withheld)
				break;
			start = PFN_UP(withheld);
		}
		if (start + n <= end && start < best)
			best = start;
	}
	return best;
}

/*
 * Memory from the image's end on goes to the allocator; the RAM disk's pages
 * are reserved afterwards, so the RAM below it is not lost and a disk at the
 * top of memory still leaves room for the allocator's bitmap. A RAM disk
 * that RAM does not hold, or that lies on the image, is dropped, never a
 * reason to stop.
 */
void __init bootmem_init()
{
	unsigned long initrd_end_pfn = init_initrd();
	unsigned long initrd_start_pfn = initrd_start ? PFN_DOWN(initrd_start - KSEG0) : 0;
	unsigned long reserved_end = PFN_UP(phys_of(_end));

	min_low_pfn = ~0ul;
	max_low_pfn = 0;
	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		unsigned long start, end;
		entry_frames(e, &start, &end);
		if (e->type != BOOT_MEM_RAM || start >= end)
			continue;
		if (end > max_low_pfn)
			max_low_pfn = end;
		if (start < min_low_pfn)
			min_low_pfn = start;
	}
	if (min_low_pfn >= max_low_pfn)
		panic("Incorrect memory mapping !!!");

	if (min_low_pfn > 0)
		pr_info("Wasting %lu bytes for tracking %lu unused pages\n", min_low_pfn * PAGE_RECORD_SIZE,
			min_low_pfn);
	min_low_pfn = 0;
	max_pfn = max_low_pfn;
	if (max_low_pfn > PFN_DOWN(HIGHMEM_START))
		max_low_pfn = PFN_DOWN(HIGHMEM_START);

	unsigned long map_pages = PFN_UP(bootmem_bootmap_bytes(max_low_pfn - min_low_pfn));
	/* its pages are given back after unpacking: they must not be the image's */
	bool initrd_on_image = initrd_end_pfn && initrd_start_pfn < reserved_end &&
			       initrd_end_pfn > PFN_DOWN(phys_of(_text));
	bool initrd_in_ram = initrd_end_pfn && initrd_end_pfn <= max_low_pfn &&
			     ram_holds(initrd_start_pfn, initrd_end_pfn - initrd_start_pfn);
	bool initrd_kept = initrd_in_ram && !initrd_on_image;
	unsigned long mapstart = ~0ul;
	if (initrd_kept)
		mapstart = bitmap_place(reserved_end, map_pages, initrd_start_pfn, initrd_end_pfn);
	/* a RAM disk that leaves the bitmap no room counts as beyond memory */
	if (initrd_kept && mapstart == ~0ul)
		initrd_kept = initrd_in_ram = false;
	if (mapstart == ~0ul)
		mapstart = bitmap_place(reserved_end, map_pages, 0, 0);
	if (mapstart == ~0ul)
		panic("Incorrect memory mapping !!!");

	unsigned long bootmap_size = init_bootmem_node(NODE_DATA(0), mapstart, min_low_pfn, max_low_pfn);

	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		unsigned long start, end;
		entry_frames(e, &start, &end);
		if (end > max_low_pfn)
			end = max_low_pfn;
		if (start >= end)
			continue;
		memblock_add_node(PFN_PHYS(start), PFN_PHYS(end - start), 0);
	}

	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		if (e->type != BOOT_MEM_RAM)
			continue;
		unsigned long start, end;
		entry_frames(e, &start, &end);
		if (start >= max_low_pfn)
			continue;
		if (start < reserved_end)
			start = reserved_end;
		if (end > max_low_pfn)
			end = max_low_pfn;
		if (end <= start)
			continue;
		brcm_free_bootmem(PFN_PHYS(start), PFN_PHYS(end - start));
	}

	reserve_bootmem(PFN_PHYS(mapstart), bootmap_size, BOOTMEM_DEFAULT);
	const char *refused = nullptr;
	if (!initrd_kept)
		refused = initrd_in_ram ? "Initrd overlaps the kernel image" : "Initrd extends beyond end of memory";
	finalize_initrd(refused);
}

static resource code_resource = { .start = 0, .end = 0, .name = "Kernel code",
				  .flags = IORESOURCE_MEM | IORESOURCE_BUSY };
static resource data_resource = { .start = 0, .end = 0, .name = "Kernel data",
				  .flags = IORESOURCE_MEM | IORESOURCE_BUSY };

void __init resource_init()
{
	code_resource.start = phys_of(_text);
	code_resource.end = phys_of(_etext) - 1;
	data_resource.start = phys_of(_etext);
	data_resource.end = phys_of(_edata) - 1;

	for (int i = 0; i < boot_mem_map.nr_map; i++) {
		const boot_mem_map_entry *e = &boot_mem_map.map[i];
		if (e->size == 0)
			continue;
		unsigned long start = e->addr, end = e->addr + e->size - 1;
		if (start >= HIGHMEM_START)
			continue;
		if (end >= HIGHMEM_START)
			end = HIGHMEM_START - 1;

		resource *res = static_cast<resource *>(__alloc_bootmem(sizeof(resource), 64, 0));
		bool ram = e->type == BOOT_MEM_RAM || e->type == BOOT_MEM_ROM_DATA || e->type == BOOT_MEM_INIT_RAM;
		res->name = ram ? "System RAM" : "reserved";
		res->start = start;
		res->end = end;
		res->flags = IORESOURCE_MEM | IORESOURCE_BUSY;

		request_resource(&iomem_resource, res);
		/* They settle in the entry that holds them. */
		request_resource(res, &code_resource);
		request_resource(res, &data_resource);
	}
}

/* A UBIFS root on the "rootfs" partition, asked for by one word of the firmware's. */
void __init ubiroot_args()
{
	if (strstr(arcs_cmdline, "ubiroot"))
		strlcat(arcs_cmdline, UBIROOT_ARGS, COMMAND_LINE_SIZE);
}

/*
 * The line built into the image replaces the firmware's, all but the UBI
 * root: without its words on the kernel's line "ubiroot" would do nothing.
 */
static void __init setup_command_line(char **cmdline_p)
{
	strlcpy(boot_command_line, builtin_cmdline, COMMAND_LINE_SIZE);
	if (strstr(arcs_cmdline, UBIROOT_ARGS))
		strlcat(boot_command_line, UBIROOT_ARGS, COMMAND_LINE_SIZE);
	strlcpy(command_line, boot_command_line, COMMAND_LINE_SIZE);
	*cmdline_p = command_line;
	parse_early_param();
}

static void __init arch_mem_init(char **cmdline_p)
{
	plat_mem_setup();

	/* The image must be in the map, whatever the firmware said. */
	arch_mem_addpart(phys_of(_text) & ~(PAGE_SIZE - 1), (phys_of(_edata) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1),
			 BOOT_MEM_RAM);
	arch_mem_addpart((phys_of(__init_begin) + PAGE_SIZE - 1) & ~(PAGE_SIZE - 1),
			 phys_of(__init_end) & ~(PAGE_SIZE - 1), BOOT_MEM_INIT_RAM);

	pr_info("Determined physical RAM map:\n");
	print_memory_map();

	setup_command_line(cmdline_p);

	if (usermem) {
		pr_info("User-defined physical RAM map:\n");
		print_memory_map();
	}

	bootmem_init();
	paging_init();
}

void __init setup_arch(char **cmdline_p)
{
	cpu_probe();
	prom_init();
	setup_early_printk();
	cpu_report();

	conswitchp = &vga_con;

	arch_mem_init(cmdline_p);
	resource_init();
	cpu_cache_init();
}
