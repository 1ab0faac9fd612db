/*
 * The BCM7325 board record and the board's own interfaces; what it
 * provides to the rest of the kernel is the board contract (asm/board.h).
 * The record is filled once by prom_init during start-up (boot task,
 * interrupts off) and only read afterwards, except the Ethernet address
 * counter, which brcm_alloc_macaddr advances (process 1, no lock).
 */
#pragma once

#include <qarno/clocksource.h>
#include <qarno/compiler.h>
#include <qarno/types.h>
#include <asm/irq.h>

/* Chip registers (physical; reached through the uncached map). */
constexpr unsigned long BCHIP_FAMILY_ID = 0x10404000;  /* chip family and revision */
constexpr unsigned long BCHIP_STRAP = 0x1040401c;      /* bits 24..23: memory size */
constexpr unsigned long BCHIP_PIN_MUX_CTRL = 0x1040412c;
constexpr unsigned long BCHIP_UART0 = 0x10400b00, BCHIP_UART1 = 0x10400b40;

/*
 * The chip's interrupt sources are numbers 1-96 (word w bit b is
 * 1 + 32 * w + b), below the processor's lines.
 */
constexpr unsigned BRCM_IRQ_BASE = 1;
constexpr unsigned BRCM_NR_IRQS = 96;
static_assert(BRCM_IRQ_BASE + BRCM_NR_IRQS <= MIPS_CPU_IRQ_BASE);

/*
 * The level-1 interrupt controller: three words of 32 sources at
 * physical 0x10001400 (status, mask status, mask set, mask clear; each
 * write read back).
 */
constexpr unsigned long BCHIP_L1_BASE = 0x10001400;
constexpr unsigned long BCHIP_L1_STATUS = 0x00, BCHIP_L1_MASK_STATUS = 0x0c;
constexpr unsigned long BCHIP_L1_MASK_SET = 0x18, BCHIP_L1_MASK_CLEAR = 0x24;

extern irq_chip brcm_intc_type;
/* Unmask or mask the chip source of d's number; numbers 97-128 are left alone. */
void brcm_intc_enable(irq_data *d);
void brcm_intc_disable(irq_data *d);
/* The three mask-status words saved at standby entry, and a fourth cleared then. */
extern u32 brcm_irq_state[4];
/* Masks every chip source but wake_irq (1-96; any other number unmasks none). */
void brcm_irq_standby_enter(int wake_irq);
/* Unmasks exactly the sources unmasked before standby. */
void brcm_irq_standby_exit();

/* The time source: the 27 MHz peripheral timers. */
constexpr unsigned long BCHIP_TIMER_IS = 0x104007c0;    /* bit 0 timer 0 expired, bit 3 timer 3 */
constexpr unsigned long BCHIP_TIMER0_CTRL = 0x104007c8; /* bit 31 enable, 30 mode, 29..0 count */
constexpr unsigned long BCHIP_TIMER3_CTRL = 0x104007d4;
constexpr unsigned long BCHIP_TIMER3_STAT = 0x104007e4; /* bits 29..0: the count */
constexpr u32 UPG_FREQ = 27000000;
extern clocksource clocksource_upg;
cycle_t upg_cs_read(clocksource *cs);
/* The processor clock, kHz. */
extern unsigned long brcm_cpu_khz;

/* Feature flags: 1 when the block is present and enabled. */
extern int brcm_enet_enabled, brcm_pci_enabled, brcm_pm_enabled, brcm_usb_enabled;
extern int brcm_sata_enabled, brcm_pcie_enabled, brcm_enet1_enabled, brcm_moca_enabled;
extern int brcm_smp_enabled, brcm_enet_no_mdio, brcm_docsis_platform;

/* Power management: the wake-on-LAN bits of brcm_pm_flags; "nohash" clears brcm_pm_hash_enabled. */
constexpr int BRCM_PM_FLAG_ENET_WOL = 1 << 1, BRCM_PM_FLAG_MOCA_WOL = 1 << 2;
extern int brcm_pm_flags, brcm_pm_hash_enabled;
/* 0, or -ENOENT for no such clock; a second callback on one clock is a caller error. */
int brcm_pm_register_cb(const char *name, int (*cb)(int event, void *arg), void *arg);
int brcm_pm_unregister_cb(const char *name);
/* Switches the "sata" clock on or off as its driver would. */
void brcm_pm_sata3(int on);
int brcm_pm_deep_sleep();
/* The blocks' power switches the clocks call (flags of the clock); empty on this chip but for the wake-on-LAN bits. */
void brcm_pm_sata_enable(u32 flags);
void brcm_pm_sata_disable(u32 flags);
void brcm_pm_genet_enable(u32 flags);
void brcm_pm_genet_disable(u32 flags);
void brcm_pm_genet1_enable(u32 flags);
void brcm_pm_genet1_disable(u32 flags);
void brcm_pm_moca_enable(u32 flags);
void brcm_pm_moca_disable(u32 flags);
void brcm_pm_usb_enable(u32 flags);
void brcm_pm_usb_disable(u32 flags);
void brcm_pm_network_enable(u32 flags);
void brcm_pm_network_disable(u32 flags);
void brcm_pm_genet_enable_wol(u32 flags);
void brcm_pm_genet_disable_wol(u32 flags);
void brcm_pm_moca_enable_wol(u32 flags);
void brcm_pm_moca_disable_wol(u32 flags);
/* The events of a clock's power callback. */
constexpr int BRCM_PM_EVENT_POWER_DOWN = 2, BRCM_PM_EVENT_POWER_UP = 16;

/* The board device's power-management files; a store takes one number, else -EINVAL. */
struct device;
struct device_attribute;
extern int brcm_pm_ddr_timeout, brcm_pm_halt_mode;
extern unsigned long brcm_pm_standby_flags, brcm_pm_standby_timeout;
ssize_t brcm_pm_show_sata_power(device *dev, device_attribute *attr, char *buf);
ssize_t brcm_pm_store_sata_power(device *dev, device_attribute *attr, const char *buf, size_t count);
ssize_t brcm_pm_show_ddr_timeout(device *dev, device_attribute *attr, char *buf);
ssize_t brcm_pm_store_ddr_timeout(device *dev, device_attribute *attr, const char *buf, size_t count);
ssize_t brcm_pm_show_standby_flags(device *dev, device_attribute *attr, char *buf);
ssize_t brcm_pm_store_standby_flags(device *dev, device_attribute *attr, const char *buf, size_t count);
ssize_t brcm_pm_show_standby_timeout(device *dev, device_attribute *attr, char *buf);
ssize_t brcm_pm_store_standby_timeout(device *dev, device_attribute *attr, const char *buf, size_t count);
ssize_t brcm_pm_show_time_at_wakeup(device *dev, device_attribute *attr, char *buf);
ssize_t brcm_pm_show_halt_mode(device *dev, device_attribute *attr, char *buf);
ssize_t brcm_pm_store_halt_mode(device *dev, device_attribute *attr, const char *buf, size_t count);

extern u8 brcm_primary_macaddr[6]; /* the next address brcm_alloc_macaddr hands out */
extern unsigned long brcm_dram0_size_mb, brcm_dram1_size_mb; /* MB */
extern char brcm_cfe_boardname[64];
/* Flash partition offsets and lengths, bytes; 0 when the firmware gave none. */
extern unsigned long brcm_mtd_rootfs_start, brcm_mtd_rootfs_len;
extern unsigned long brcm_mtd_kernel_start, brcm_mtd_kernel_len;
extern unsigned long brcm_mtd_ocap_start, brcm_mtd_ocap_len;
extern unsigned long brcm_mtd_flash_size_mb; /* recorded only */
extern char brcm_mtd_flash_type[64];        /* recorded only */
/* 16.16 factor for count/compare deltas after a speed change; 0: none. */
extern unsigned long fixup_ticks_ratio;
/* 1 while the count register is taken not to follow the processor divisor (until the late level). */
extern int fixed_counter_freq;
struct brcm_cpu_speed {
	int prev_div, new_div;
	unsigned long ref_khz;  /* the reference frequency */
	unsigned long base_khz; /* the new base frequency */
};
void brcm_set_cpu_speed(const brcm_cpu_speed *p);
/* Saves (or restores and reads back) the 128 memory-arbiter client words after base (physical). */
void brcm_pm_save_restore_rts(unsigned long base, u32 *buf, int restore);

/* Start-up buffer for environment values. */
constexpr size_t CFE_BUF_SIZE = 4096;
extern char cfe_buf[CFE_BUF_SIZE];

int brcm_alloc_macaddr(u8 *buf); /* writes 6 bytes; returns 0 */

/* The NMI's handler: brcm_reset_nmi_vec calls it with the frame it saved. */
struct ptregs;
extern void (*brcm_nmi_handler)(ptregs *regs);
void brcm_set_nmi_handler(void (*fn)(ptregs *regs));
extern "C" void brcm_reset_nmi_vec();

struct brcm_ocap_info {
	unsigned long ocap_part_start;
	unsigned long ocap_part_len;
	int docsis_platform;
};
int brcm_get_ocap_info(brcm_ocap_info *info);

struct mtd_partition;
/* A new array of the board's flash partitions in *parts; the count, -19 or -12. */
int board_get_partition_map(mtd_partition **parts);

/* Start-up steps of prom_init, callable on their own. */
void board_get_ram_size(unsigned long *dram0_mb, unsigned long *dram1_mb);
unsigned long bchip_strap_ram_size();
void bchip_check_compat();
void bchip_set_features();
void bchip_early_setup();
void board_pinmux_setup();
void bchip_mips_setup();
void bchip_sata3_init();
int hex(char c); /* digit value, or -1 */

/*
 * Fatal start-up error. With the firmware present the message goes to its
 * console and control returns to the firmware; otherwise it is logged and
 * the system stops with the fatal trap. Never returns.
 */
__noreturn void cfe_die(const char *fmt, ...) __printf(1, 2);

void prom_putchar(char c);
extern bool early_console_initialized;

/* The board's restart and halt/power-off routines (installed by plat_mem_setup); neither returns. */
__noreturn void brcm_machine_restart(char *command);
__noreturn void brcm_machine_halt();
/* Reset control: bit 3 enables the software master reset, which bit 31 of the second word starts. */
constexpr unsigned long BCHIP_RESET_CTRL = 0x10404008, BCHIP_SW_MASTER_RESET = 0x10404014;
constexpr u32 BCHIP_RESET_CTRL_MASTER_EN = 1u << 3, BCHIP_SW_MASTER_RESET_GO = 1u << 31;

/* The USB block's control registers (physical); bchip_usb_init prepares them for the hosts. */
constexpr unsigned long BCHIP_USB_CTRL_BRIDGE = 0x10480218, BCHIP_USB_CTRL_UTMI = 0x1048021c;
constexpr unsigned long BCHIP_USB_CTRL_PLL = 0x10480220, BCHIP_USB_CTRL_SETUP = 0x10480228;
void bchip_usb_init();
/* A USB host device (one 256-byte range at offset from 0x10000000, one interrupt), not yet added; or null. */
struct platform_device;
platform_device *brcm_new_usb_host(const char *name, int id, unsigned long offset, unsigned irq);
/* Arch-level start-up calls: the peripherals' devices, then the "brcmstb" device and its files. */
int platform_devices_setup();
int brcm_pdev_init();

/* Platform data of the "bcmemac" device. */
constexpr int BRCM_PHY_TYPE_INT = 1;
struct bcmemac_platform_data {
	int phy_type;
	int phy_id; /* -1: probe */
	u8 macaddr[6];
};

/* The bus-error hook of the processor layer: nothing on this chip. */
void bus_error_init();

/*
 * Memory-to-memory DMA: no such engine on this chip, so every transfer
 * fails with -1. The late-level call hands the operations to the DRAM
 * encoder hook, which keeps nothing.
 */
struct brcm_mem_dma_ops {
	int (*prepare)(void *xfer);
	void (*start)(void *xfer);
	int (*complete)(void *xfer);
};
int brcm_mem_dma_prepare_transfer(void *xfer);
void brcm_mem_dma_start_transfer(void *xfer);
int brcm_mem_dma_complete_transfer(void *xfer);
int brcm_mem_dma_simple_transfer(unsigned long dst, unsigned long src, unsigned long len);
int brcm_mem_dma_transfer(void *xfer);
void brcm_pm_set_dram_encoder(const brcm_mem_dma_ops *ops);

/*
 * The module loader's section hook: a module may set module_frob_sections;
 * its result is passed on when it is 0 or an error, a positive one as 0.
 */
struct elf32_hdr;
struct elf32_shdr;
struct module;
extern int (*module_frob_sections)(elf32_hdr *hdr, elf32_shdr *sechdrs, char *secstrings, module *mod);
int module_frob_arch_sections(elf32_hdr *hdr, elf32_shdr *sechdrs, char *secstrings, module *mod);
/* The board's filter of "pci=" words: NULL for a word it consumes, else the word. */
char *brcmstb_pcibios_setup(char *str);
