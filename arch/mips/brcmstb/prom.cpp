/*
 * The board's start-up with the boot firmware: prom_init connects to the
 * firmware, refuses the wrong chip, reads the firmware's environment into
 * the board record, starts the early serial console and enters main memory
 * into the boot memory map. Also the small board services used for the
 * system's life: system type, Ethernet addresses, exception base, flash
 * partitions, and the fatal start-up path back to the firmware.
 */
#include <qarno/console.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/kernel.h>
#include <qarno/mtd/partitions.h>
#include <qarno/printk.h>
#include <qarno/root_dev.h>
#include <qarno/serial.h>
#include <qarno/slab.h>
#include <qarno/start_kernel.h>
#include <qarno/string.h>
#include <qarno/bug.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include <asm/traps.h>
#include <asm/cfe.h>
#include <asm/io.h>
#include <asm/board.h>
#include <asm/r4kcache.h>
#include <asm/tlbflush.h>

int brcm_enet_enabled, brcm_pci_enabled, brcm_pm_enabled, brcm_usb_enabled;
int brcm_sata_enabled, brcm_pcie_enabled, brcm_enet1_enabled, brcm_moca_enabled;
int brcm_smp_enabled, brcm_enet_no_mdio, brcm_docsis_platform;

constinit u8 brcm_primary_macaddr[6] = { 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef };
unsigned long brcm_dram0_size_mb, brcm_dram1_size_mb;
char brcm_cfe_boardname[64];
unsigned long brcm_mtd_rootfs_start, brcm_mtd_rootfs_len;
unsigned long brcm_mtd_kernel_start, brcm_mtd_kernel_len;
unsigned long brcm_mtd_ocap_start, brcm_mtd_ocap_len;
unsigned long brcm_mtd_flash_size_mb;
char brcm_mtd_flash_type[64];

char cfe_buf[CFE_BUF_SIZE] __initdata;

/* The chip's UARTs run from an 81 MHz clock (baud base 5,062,500). */
constinit const unsigned int early_uart_clock = 81000000;
/* Set by the PCI bridge, which maps the PCI I/O window. */
constinit unsigned long mips_io_port_base;

namespace {

constexpr unsigned long MAX_DRAM0_MB = 256; /* what the direct map reaches */
/* Syncs that keep the firmware console's output draining: the firmware's need, not ours. */
constexpr unsigned long DRAIN_SPINS = 0x7fffffff;

char brcm_system_type[64];

u32 family_word() { return __raw_readl(KSEG1ADDR(BCHIP_FAMILY_ID)); }

/* The chip number: bits 31..16 on new-style family words, else 23..8. */
u32 chip_number(u32 w) { return (w >> 28) ? w >> 16 : (w >> 8) & 0xffff; }

bool cfe_present() { return cfe_seal == CFE_EPTSEAL; }

/* The value of name in cfe_buf; true when the firmware has the variable. */
bool __init fetch(const char *name, int *found)
{
	if (cfe_getenv(name, cfe_buf, CFE_BUF_SIZE) != 0)
		return false;
	(*found)++;
	return true;
}

/* Only a value that is wholly a number is taken. */
void __init fetch_number(const char *name, unsigned int base, unsigned long *dest, int *found)
{
	unsigned long v;
	if (fetch(name, found) && kstrtoul(cfe_buf, base, &v) == 0)
		*dest = v;
}

void __init fetch_text(const char *name, char *dest, size_t size, int *found)
{
	if (fetch(name, found))
		strlcpy(dest, cfe_buf, size);
}

/*
 * Six two-digit bytes at offsets 0, 3, ... 15, any separator. The text must
 * reach the last digit: bytes past its end are stale, not the firmware's.
 */
void __init parse_macaddr(const char *s)
{
	u8 mac[6];
	if (strnlen(s, 17) < 17)
		return;
	for (int i = 0; i < 6; i++) {
		int hi = hex(s[i * 3]), lo = hex(s[i * 3 + 1]);
		if (hi < 0 || lo < 0)
			return;
		mac[i] = (u8)(hi * 16 + lo);
	}
	memcpy(brcm_primary_macaddr, mac, sizeof(mac));
}

int __init read_firmware_vars()
{
	int found = 0;
	if (fetch("ETH0_HWADDR", &found))
		parse_macaddr(cfe_buf);
	fetch_number("DRAM0_SIZE", 0, &brcm_dram0_size_mb, &found);
	fetch_number("DRAM1_SIZE", 0, &brcm_dram1_size_mb, &found);
	fetch_text("CFE_BOARDNAME", brcm_cfe_boardname, sizeof(brcm_cfe_boardname), &found);
	fetch_text("BOOT_FLAGS", arcs_cmdline, COMMAND_LINE_SIZE, &found);
	fetch_number("QARNO_FFS_STARTAD", 16, &brcm_mtd_rootfs_start, &found);
	fetch_number("QARNO_FFS_SIZE", 16, &brcm_mtd_rootfs_len, &found);
	fetch_number("QARNO_PART_STARTAD", 16, &brcm_mtd_kernel_start, &found);
	fetch_number("QARNO_PART_SIZE", 16, &brcm_mtd_kernel_len, &found);
	fetch_number("OCAP_PART_STARTAD", 16, &brcm_mtd_ocap_start, &found);
	fetch_number("OCAP_PART_SIZE", 16, &brcm_mtd_ocap_len, &found);
	fetch_number("FLASH_SIZE", 0, &brcm_mtd_flash_size_mb, &found);
	fetch_text("FLASH_TYPE", brcm_mtd_flash_type, sizeof(brcm_mtd_flash_type), &found);
	return found;
}

/*
 * The UART the firmware line's console option names: the first digit 0-3
 * in the option (other digits are passed over); 2 and 3 have no UART here.
 */
unsigned long __init early_console_uart()
{
	const char *p = strstr(arcs_cmdline, "console=");
	if (!p)
		return BCHIP_UART0;
	for (; *p && *p != ' '; p++) {
		if (*p >= '0' && *p <= '3')
			return *p == '1' ? BCHIP_UART1 : BCHIP_UART0;
	}
	return BCHIP_UART0;
}

void early_console_write(console *, const char *s, unsigned n)
{
	for (unsigned i = 0; i < n && s[i]; i++) {
		if (s[i] == '\n')
			prom_putchar('\r');
		prom_putchar(s[i]);
	}
}

constinit console early_console = {
	.name = "early",
	.write = early_console_write,
	.flags = CONSOLE_REPLAY | CONSOLE_BOOT,
	.index = -1,
	.next = nullptr,
};

} // namespace

bool early_console_initialized;

int hex(char c)
{
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

void cfe_die(const char *fmt, ...)
{
	char msg[128];
	va_list args;
	va_start(args, fmt);
	vscnprintf(msg, sizeof(msg) - 2, fmt, args); /* room for the line end */
	va_end(args);
	strcat(msg, "\r\n");

	if (cfe_present()) {
		int handle = cfe_getstdhandle(CFE_STDHANDLE_CONSOLE);
		if (handle >= 0) {
			cfe_write(handle, (const unsigned char *)msg, (int)strlen(msg));
			__sync_loop(DRAIN_SPINS);
			cfe_exit(0, 1);
			for (;;)
				__sync();
		}
	}
	printk(KERN_ERR "%s", msg);
	BUG();
}

void __init bchip_check_compat()
{
	u32 w = family_word();
	u32 chip = chip_number(w);
	if (chip != 0x7324 && chip != 0x7325)
		cfe_die("PANIC: BCM%04x kernel cannot boot on BCM%04x chip.\n", 0x7325, chip);
	if (((w >> 4) & 0xf) == 0)
		cfe_die("PANIC: This kernel requires BCM%04x rev >= %02X (P%02x)\n", chip, 0xb0, 0x20);
}

void __init board_pinmux_setup()
{
	const unsigned long reg = KSEG1ADDR(BCHIP_PIN_MUX_CTRL);
	__raw_writel(__raw_readl(reg) & ~0x30u, reg);
	__raw_writel(__raw_readl(reg) & ~0x0cu, reg);
}

void __init bchip_mips_setup() {}
void bchip_sata3_init() {}

void __init bchip_set_features()
{
	brcm_enet_enabled = 1;
	brcm_pci_enabled = 1;
	brcm_pm_enabled = 1;
	brcm_usb_enabled = 1;
}

/* PCI Express needs no early set-up on this chip. */
void __init bchip_early_setup() {}

unsigned long __init bchip_strap_ram_size()
{
	static const unsigned long table[] = { 32, 64, 128, 256 };
	u32 strap = __raw_readl(KSEG1ADDR(BCHIP_STRAP));
	return table[(strap >> 23) & 3] * 2;
}

void __init board_get_ram_size(unsigned long *dram0_mb, unsigned long *dram1_mb)
{
	if (*dram0_mb) {
		pr_info("Using %lu MB + %lu MB RAM (from CFE)\n", *dram0_mb, *dram1_mb);
		return;
	}
	*dram0_mb = bchip_strap_ram_size();
	pr_info("Using %lu MB RAM (from straps)\n", *dram0_mb);
}

void __init prom_init()
{
	cfe_init(cfe_handle, cfe_entry);
	bchip_check_compat();
	board_pinmux_setup();
	bchip_mips_setup();

	ROOT_DEV = MKDEV(31, 0);
	root_mountflags &= ~MS_RDONLY;

	bchip_set_features();

	pr_info("Fetching vars from bootloader... ");
	if (!cfe_present())
		printk(KERN_CONT "none present, using defaults.\n");
	else
		printk(KERN_CONT "found %d vars.\n", read_firmware_vars());
	ubiroot_args();

	char opt[64];
	snprintf(opt, sizeof(opt), "uart,mmio32,0x%08lx,115200n8", early_console_uart());
	setup_early_serial8250_console(opt);

	pr_info("Options: sata=%d enet=%d emac_1=%d no_mdio=%d docsis=%d pci=%d smp=%d moca=%d usb=%d\n",
		brcm_sata_enabled, brcm_enet_enabled, brcm_enet1_enabled, brcm_enet_no_mdio,
		brcm_docsis_platform, brcm_pci_enabled, brcm_smp_enabled, brcm_moca_enabled,
		brcm_usb_enabled);

	bchip_early_setup();
	board_get_ram_size(&brcm_dram0_size_mb, &brcm_dram1_size_mb);

	unsigned long mb = min(brcm_dram0_size_mb, MAX_DRAM0_MB);
	add_memory_region(0, mb << 20, BOOT_MEM_RAM);
	if (brcm_dram0_size_mb > MAX_DRAM0_MB)
		pr_warn("Reducing DRAM0 to %lu MB; consider using BRCM_UPPER_MEMORY or HIGHMEM\n",
			MAX_DRAM0_MB);
}

void __init setup_early_printk()
{
	if (early_console_initialized)
		return;
	early_console_initialized = true;
	register_console(&early_console);
}

/* The early console's output has nowhere to go on this board. */
void prom_putchar(char) {}

/* The firmware's memory is not given back. */
void __init prom_free_prom_memory() {}

const char *get_system_type()
{
	u32 w = family_word();
	u32 chip, cls;
	if (w >> 28) {
		chip = w >> 16;
		cls = w >> 24;
	} else if (w >> 24) {
		chip = w >> 8;
		cls = w >> 20;
	} else {
		chip = w >> 8;
		cls = w >> 16;
	}
	const char *name;
	switch (cls & 0xff) {
	case 0x35: name = "DTV"; break;
	case 0x76: name = "DVD"; break;
	default: name = "STB"; break;
	}
	snprintf(brcm_system_type, sizeof(brcm_system_type), "BCM%04x%02X %s platform", chip,
		 (w & 0xff) + 0xa0, name);
	return brcm_system_type;
}

int brcm_alloc_macaddr(u8 *buf)
{
	memcpy(buf, brcm_primary_macaddr, 6);
	brcm_primary_macaddr[4]++;
	return 0;
}

unsigned long brcm_setup_ebase() { return KSEG0; }

void brcm_tlb_init() { tlb_init(); }

void (*brcm_nmi_handler)(ptregs *regs) = nmi_exception_handler;

void brcm_set_nmi_handler(void (*fn)(ptregs *regs)) { brcm_nmi_handler = fn; }

int brcm_get_ocap_info(brcm_ocap_info *info)
{
	info->ocap_part_start = brcm_mtd_ocap_start;
	info->ocap_part_len = brcm_mtd_ocap_len;
	info->docsis_platform = brcm_docsis_platform;
	return brcm_docsis_platform;
}

int board_get_partition_map(mtd_partition **parts)
{
	if (!brcm_mtd_rootfs_len)
		return -ENODEV;
	int nr = brcm_mtd_kernel_len ? 3 : 2;
	mtd_partition *p = (mtd_partition *)kmalloc(nr * sizeof(*p), GFP_KERNEL);
	if (!p)
		return -ENOMEM;
	memset(p, 0, nr * sizeof(*p));
	p[0].name = "rootfs";
	p[0].offset = brcm_mtd_rootfs_start;
	p[0].size = brcm_mtd_rootfs_len;
	p[1].name = "entire_device";
	p[1].offset = 0;
	p[1].size = 0;
	if (nr == 3) {
		p[2].name = "kernel";
		p[2].offset = brcm_mtd_kernel_start;
		p[2].size = brcm_mtd_kernel_len;
	}
	*parts = p;
	return nr;
}
