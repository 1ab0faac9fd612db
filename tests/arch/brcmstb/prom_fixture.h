/*
 * prom_init run again on a fresh board record against the simulated
 * firmware (present or absent), the chip and the straps.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/root_dev.h>
#include <qarno/serial_core.h>
#include <qarno/string.h>
#include <asm/board.h>
#include <asm/bootinfo.h>
#include <asm/brcmstb.h>
#include "drivers/tty/serial/8250_early.h"
#include "sim/cfe.h"
#include "sim/sun_top.h"

/* The board as at power-on, with the firmware present or not. */
inline void fresh_board(bool firmware)
{
	brcm_enet_enabled = brcm_pci_enabled = brcm_pm_enabled = brcm_usb_enabled = 0;
	brcm_sata_enabled = brcm_pcie_enabled = brcm_enet1_enabled = brcm_moca_enabled = 0;
	brcm_smp_enabled = brcm_enet_no_mdio = brcm_docsis_platform = 0;
	static const u8 default_mac[6] = { 0x00, 0x00, 0xde, 0xad, 0xbe, 0xef };
	memcpy(brcm_primary_macaddr, default_mac, 6);
	brcm_dram0_size_mb = brcm_dram1_size_mb = 0;
	brcm_cfe_boardname[0] = 0;
	brcm_mtd_rootfs_start = brcm_mtd_rootfs_len = brcm_mtd_kernel_start = brcm_mtd_kernel_len = 0;
	brcm_mtd_ocap_start = brcm_mtd_ocap_len = brcm_mtd_flash_size_mb = 0;
	brcm_mtd_flash_type[0] = 0;
	arcs_cmdline[0] = 0;
	boot_mem_map.nr_map = 0;
	ROOT_DEV = 0;
	root_mountflags = 0x8001;
	sim::sun_top_reset();
	sim::cfe_reset();
	sim::cfe_set_present(firmware);
}

inline void run_prom_init(void *) { prom_init(); }

/*
 * Lets prom_init set the early console up again. Until it does, the
 * console prints nothing (the log keeps the lines).
 */
inline void rearm_early_console()
{
	early_device.port.membase = nullptr;
	early_device.port.iobase = 0;
}

/* The early console's port, written as the option text that sets it up. */
inline const char *early_console_text()
{
	static char text[64];
	const uart_port &p = early_device.port;
	snprintf(text, sizeof(text), "uart,%s,0x%08lx,%s",
		 p.iotype == UPIO_MEM32 && p.regshift == 2 ? "mmio32" : "?", p.mapbase, early_device.options);
	return text;
}
