/*
 * The chip's peripherals as platform devices: no bus finds them, so the
 * board names them and their drivers bind by name. The USB block is set
 * up before its host controllers are added.
 */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/ioport.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>
#include <asm/io.h>

namespace {

// Builds the platform devices for the serial ports, the USB hosts and the Ethernet controller in
// one arch-level initcall. Serial and Ethernet go through add_device, which allocates, fills and
// registers in one step. USB hosts are allocated by brcm_new_usb_host and registered by the
// caller, because their DMA masks must be in place before a driver can bind. A device that fails
// is dropped and the rest still go ahead.
constexpr unsigned long BCHIP_PHYS_BASE = 0x10000000;
constexpr unsigned long USB_HOST_SIZE = 0x100;
// Resource ends are inclusive, so this range is 0x34f8 bytes long.
constexpr unsigned long BCHIP_ENET_BASE = 0x10080000, BCHIP_ENET_END = 0x100834f7;
constexpr unsigned BCHIP_ENET_IRQ = 16;
constexpr unsigned BCHIP_UART0_IRQ = 22, BCHIP_UART1_IRQ = 66;
constexpr unsigned UART_CLOCK = 81000000;

constexpr u32 USB_CTRL_PWR_OC = 1u << 4, USB_CTRL_PWR_ACTIVE_LOW = 1u << 5;

// Must outlive the setup call: all the USB hosts keep a pointer to this one mask.
constinit u64 usb_dma_mask = 0xffffffffull;

/* Ended by an entry without flags. */
constinit const plat_serial8250_port brcm_uarts[] = {
	{ .mapbase = BCHIP_UART0, .irq = BCHIP_UART0_IRQ, .uartclk = UART_CLOCK, .regshift = 2, .iotype = UPIO_MEM32,
	  .flags = UART_F_IOREMAP | UART_F_BOOT_AUTOCONF },
	{ .mapbase = BCHIP_UART1, .irq = BCHIP_UART1_IRQ, .uartclk = UART_CLOCK, .regshift = 2, .iotype = UPIO_MEM32,
	  .flags = UART_F_IOREMAP | UART_F_BOOT_AUTOCONF },
	{},
};

unsigned long usb_reg(unsigned long reg) { return KSEG1ADDR(reg); }

void usb_update(unsigned long reg, u32 clear, u32 set)
{
	// Clearing comes before setting, so a bit in both masks ends up set: clear 0xf with set 0x3
	// leaves the low four bits at 3.
	__raw_writel((__raw_readl(usb_reg(reg)) & ~clear) | set, usb_reg(reg));
}

/* Registers a device of name and id with res and a copy of data (size 0: none); a failure leaves it out. */
platform_device *add_device(const char *name, int id, const resource *res, unsigned nres, const void *data,
			    size_t size)
{
	platform_device *pdev = platform_device_alloc(name, id);
	int ret = -ENOMEM;
	// The steps stop at the first failure, and ret then still holds -ENOMEM, which leads to the
	// put below.
	if (pdev && (!nres || !platform_device_add_resources(pdev, res, nres)) &&
	    (!size || !platform_device_add_data(pdev, data, size)))
		ret = platform_device_add(pdev);
	if (ret) {
		platform_device_put(pdev);
		return nullptr;
	}
	return pdev;
}

} // namespace

void bchip_usb_init()
{
	usb_update(BCHIP_USB_CTRL_SETUP, 0xf, 0x3);
	// With the overcurrent bit already set, the existing polarity choice is kept; otherwise both
	// bits are forced on, and the message below reports both as active low.
	if (!(__raw_readl(usb_reg(BCHIP_USB_CTRL_SETUP)) & USB_CTRL_PWR_OC)) {
		pr_warn("USB%d: IOC was not set by the bootloader; forcing default settings\n", 0);
		usb_update(BCHIP_USB_CTRL_SETUP, 0, USB_CTRL_PWR_OC);
		usb_update(BCHIP_USB_CTRL_SETUP, 0, USB_CTRL_PWR_ACTIVE_LOW);
	}
	u32 setup = __raw_readl(usb_reg(BCHIP_USB_CTRL_SETUP));
	pr_info("USB%d: power enable is active %s; overcurrent is active %s\n", 0,
		setup & USB_CTRL_PWR_ACTIVE_LOW ? "low" : "high", setup & USB_CTRL_PWR_OC ? "low" : "high");
	usb_update(BCHIP_USB_CTRL_PLL, 1, 0);
	usb_update(BCHIP_USB_CTRL_UTMI, 1, 0);
	// Bits 8 to 11 pass through zero before bit 11 is set, so the field ends at 0x800.
	usb_update(BCHIP_USB_CTRL_UTMI, 0xf00, 0);
	usb_update(BCHIP_USB_CTRL_UTMI, 0, 1u << 11);
	usb_update(BCHIP_USB_CTRL_BRIDGE, 0, 1u << 5);
}

// Returns a device that is allocated but not yet added, or null; the caller must add it or put it.
// Offset 0x480300 gives registers 0x10480300 to 0x104803ff.
platform_device *brcm_new_usb_host(const char *name, int id, unsigned long offset, unsigned irq)
{
	resource res[2] = {};
	res[0].start = BCHIP_PHYS_BASE + offset;
	res[0].end = BCHIP_PHYS_BASE + offset + USB_HOST_SIZE - 1;
	res[0].flags = IORESOURCE_MEM;
	res[1].start = res[1].end = irq;
	res[1].flags = IORESOURCE_IRQ;
	platform_device *pdev = platform_device_alloc(name, id);
	if (!pdev)
		return nullptr;
	if (platform_device_add_resources(pdev, res, 2)) {
		platform_device_put(pdev);
		return nullptr;
	}
	pdev->dev.dma_mask = &usb_dma_mask;
	pdev->dev.coherent_dma_mask = usb_dma_mask;
	return pdev;
}

int __init platform_devices_setup()
{
	// The size takes in the empty last entry, which marks the end of the port list.
	add_device("serial8250", 0, nullptr, 0, brcm_uarts, sizeof(brcm_uarts));

	if (brcm_usb_enabled) {
		bchip_usb_init();
		platform_device *hosts[] = {
			brcm_new_usb_host("ehci-brcm", 0, 0x480300, 62),
			brcm_new_usb_host("ehci-brcm", 1, 0x480500, 63),
			brcm_new_usb_host("ohci-brcm", 0, 0x480400, 64),
			brcm_new_usb_host("ohci-brcm", 1, 0x480600, 59),
		};
		for (platform_device *pdev : hosts)
			if (pdev && platform_device_add(pdev))
				platform_device_put(pdev);
	}

	bcmemac_platform_data mac = { .phy_type = BRCM_PHY_TYPE_INT, .phy_id = -1, .macaddr = {} };
	// Has to come before add_device, which copies mac as it stands at that moment.
	brcm_alloc_macaddr(mac.macaddr);
	resource res[2] = {};
	res[0].start = BCHIP_ENET_BASE;
	res[0].end = BCHIP_ENET_END;
	res[0].flags = IORESOURCE_MEM;
	res[1].start = res[1].end = BCHIP_ENET_IRQ;
	res[1].flags = IORESOURCE_IRQ;
	add_device("bcmemac", 0, res, 2, &mac, sizeof(mac));
	return 0;
}
arch_initcall(platform_devices_setup, 000);
