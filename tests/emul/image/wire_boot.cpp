/*
 * The wire from power-on: with "qarno_test.wire" among the firmware's
 * arguments, the test image registers the RTL8139 driver of
 * tests/emul/modules/q8139.cpp before the kernel's own address
 * configuration runs, so "ip=dhcp" finds the card (wire_ipconfig.test).
 * Without the word no driver claims the card, as the tests that list the
 * PCI bus want.
 */
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <asm/bootinfo.h>
#include "tests/emul/modules/q8139.cpp"

namespace {

int __init wire_boot()
{
	if (!strstr(arcs_cmdline, "qarno_test.wire"))
		return 0;
	pr_info("wire test: boot\n");
	return pci_register_driver(&q8139_driver);
}

} // namespace

device_initcall(wire_boot, 990);
