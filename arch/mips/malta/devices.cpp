/* The emulator's board devices: the Super I/O's first 16550 (COM1), the console's port. */
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include "i8259.h"

namespace {

constexpr unsigned long COM1_MAPBASE = 0x180003f8; /* ISA port 0x3f8 */
constexpr unsigned COM1_CLOCK = 1843200;

/* Ended by an entry without flags. */
constinit const plat_serial8250_port malta_uarts[] = {
	{ .mapbase = COM1_MAPBASE, .irq = MALTA_COM1_IRQ, .uartclk = COM1_CLOCK, .regshift = 0, .iotype = UPIO_MEM,
	  .flags = UART_F_IOREMAP | UART_F_BOOT_AUTOCONF },
	{},
};

} // namespace

int __init platform_devices_setup()
{
	platform_device *pdev = platform_device_alloc("serial8250", 0);
	int ret = pdev ? platform_device_add_data(pdev, malta_uarts, sizeof(malta_uarts)) : -ENOMEM;
	if (!ret)
		ret = platform_device_add(pdev);
	if (ret) {
		pr_err("serial8250.0: can't register: %d\n", ret);
		platform_device_put(pdev);
	}
	return 0;
}
arch_initcall(platform_devices_setup, 000);
