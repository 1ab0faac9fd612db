/*
 * The board's platform devices as the drivers will find them: names,
 * resources and platform data, the USB block's set-up on its register
 * model, and no USB device nor register access without USB.
 */
#include <qarno/errno.h>
#include <qarno/ioport.h>
#include <qarno/ktest.h>
#include <qarno/platform_device.h>
#include <qarno/serial_8250.h>
#include <qarno/serial_core.h>
#include <qarno/string.h>
#include <asm/brcmstb.h>
#include "sim/usb_ctrl.h"
#include "tests/drivers/base/fixture.h"
#include "tests/ktest/log_text.h"

namespace {

/* The registered device of that name (the reference is dropped: boot devices stay). */
platform_device *find(const char *name)
{
	device *dev = bus_find_device_by_name(&platform_bus_type, nullptr, name);
	if (!dev)
		return nullptr;
	put_device(dev);
	return to_platform_device(dev);
}

// Does nothing when no such device is registered.
void unregister(const char *name)
{
	if (platform_device *pdev = find(name))
		platform_device_unregister(pdev);
}

constexpr const char *USB_HOSTS[] = { "ehci-brcm.0", "ehci-brcm.1", "ohci-brcm.0", "ohci-brcm.1" };

} // namespace

KTEST(arch_brcmstb_devices, each_device_has_its_range_and_interrupt)
{
	// The end addresses are inclusive: 0x10480300 to 0x104803ff is 0x100 bytes.
	struct {
		const char *name;
		resource_size_t start, end;
		int irq;
		const char *driver; /* what start-up bound */
	} cases[] = {
		{ "ehci-brcm.0", 0x10480300, 0x104803ff, 62, "ehci-brcm" },
		{ "ehci-brcm.1", 0x10480500, 0x104805ff, 63, "ehci-brcm" },
		{ "ohci-brcm.0", 0x10480400, 0x104804ff, 64, "ohci-brcm" },
		{ "ohci-brcm.1", 0x10480600, 0x104806ff, 59, "ohci-brcm" },
		{ "bcmemac.0", 0x10080000, 0x100834f7, 16, "bcmemac" },
	};
	for (auto &c : cases) {
		platform_device *pdev = find(c.name);
		KT_ASSERT_NOT_NULL(pdev);
		KT_EXPECT_EQ(pdev->num_resources, 2u);
		resource *mem = platform_get_resource(pdev, IORESOURCE_MEM, 0);
		KT_ASSERT_NOT_NULL(mem);
		KT_EXPECT_EQ(mem->start, c.start);
		KT_EXPECT_EQ(mem->end, c.end);
		KT_EXPECT_NOT_NULL(mem->parent); /* claimed */
		KT_EXPECT_EQ(platform_get_irq(pdev, 0), c.irq);
		if (c.driver) {
			KT_ASSERT_NOT_NULL(pdev->dev.driver);
			KT_EXPECT_STREQ(pdev->dev.driver->name, c.driver);
		} else {
			KT_EXPECT_NULL(pdev->dev.driver);
		}
		char path[64];
		snprintf(path, sizeof(path), "devices/platform/%s", c.name);
		KT_EXPECT_TRUE(sysfs_tree::exists(path));
	}
	for (const char *name : USB_HOSTS) {
		platform_device *pdev = find(name);
		KT_ASSERT_NOT_NULL(pdev);
		// dma_mask is a pointer, so it must be known to be set before the next line reads through
		// it.
		KT_ASSERT_NOT_NULL(pdev->dev.dma_mask);
		KT_EXPECT_EQ(*pdev->dev.dma_mask, 0xffffffffull);
		KT_EXPECT_EQ(pdev->dev.coherent_dma_mask, 0xffffffffull);
	}

	// The result of find is used unchecked because the loop above has already asserted that
	// bcmemac.0 is there.
	const bcmemac_platform_data *mac =
		static_cast<const bcmemac_platform_data *>(find("bcmemac.0")->dev.platform_data);
	KT_ASSERT_NOT_NULL(mac);
	KT_EXPECT_EQ(mac->phy_type, 1);
	KT_EXPECT_EQ(mac->phy_id, -1);
	// The MAC took its address before brcm_primary_macaddr moved on by one in byte 4. Stepping
	// that byte back, say from 0x11 to 0x10, gives the address expected here; the other five are
	// compared as they are.
	u8 want[6];
	memcpy(want, brcm_primary_macaddr, 6);
	want[4]--; /* the address handed out before the counter moved on */
	KT_EXPECT_MEMEQ(mac->macaddr, want, 6);
}

KTEST(arch_brcmstb_devices, serial8250_describes_both_uarts)
{
	platform_device *pdev = find("serial8250.0");
	KT_ASSERT_NOT_NULL(pdev);
	// The ports are described in the platform data, so the device itself carries no resources.
	KT_EXPECT_EQ(pdev->num_resources, 0u);
	const plat_serial8250_port *p = static_cast<const plat_serial8250_port *>(pdev->dev.platform_data);
	KT_ASSERT_NOT_NULL(p);
	const struct {
		unsigned long mapbase;
		unsigned irq;
	} want[] = { { 0x10400b00, 22 }, { 0x10400b40, 66 } };
	for (unsigned i = 0; i < 2; i++) {
		KT_EXPECT_EQ(p[i].mapbase, want[i].mapbase);
		KT_EXPECT_EQ(p[i].irq, want[i].irq);
		KT_EXPECT_EQ(p[i].uartclk, 81000000u);
		// Registers lie 1 << 2 = 4 bytes apart, which fits the 32-bit accesses.
		KT_EXPECT_EQ(p[i].regshift, 2);
		KT_EXPECT_EQ(p[i].iotype, UPIO_MEM32);
		KT_EXPECT_EQ(p[i].flags, 0x90000000ul);
		KT_EXPECT_EQ(p[i].type, 0u);
		KT_EXPECT_EQ(p[i].iobase, 0ul);
		KT_EXPECT_NULL(p[i].membase);
	}
	KT_EXPECT_EQ(p[2].flags, 0ul); /* the end of the list */
}

KTEST(arch_brcmstb_devices, usb_setup_forces_polarity_the_firmware_left_unset)
{
	// In the second row 0x15 has bit 4 set, so bits 4 and 5 are kept and only the low four bits
	// change, from 0101 to 0011, giving 0x13. Bit 5 decides the power enable wording: clear reads
	// as active high, set as active low. The first row also shows that the top bits survive.
	struct {
		u32 setup_before;
		bool warned;
		u32 setup_after;
		const char *report;
	} cases[] = {
		/* bits 3..0 become 0011; without bit 4 from the firmware, bits 4 and 5 are forced on */
		{ 0xc000000c, true, 0xc0000033, "USB0: power enable is active low; overcurrent is active low\n" },
		{ 0x00000015, false, 0x00000013, "USB0: power enable is active high; overcurrent is active low\n" },
		{ 0x00000030, false, 0x00000033, "USB0: power enable is active low; overcurrent is active low\n" },
	};
	for (auto &c : cases) {
		sim::usb_ctrl_set(BCHIP_USB_CTRL_SETUP, c.setup_before);
		// The set-up changes these registers, so each round loads them again; otherwise the second
		// round would start with the bits already in their final state.
		sim::usb_ctrl_set(BCHIP_USB_CTRL_PLL, 0x00000003);
		sim::usb_ctrl_set(BCHIP_USB_CTRL_UTMI, 0x00000f01);
		sim::usb_ctrl_set(BCHIP_USB_CTRL_BRIDGE, 0x00000001);
		u64 mark = ring_mark();
		bchip_usb_init();
		KT_EXPECT_EQ(sim::usb_ctrl_get(BCHIP_USB_CTRL_SETUP), c.setup_after);
		// Compared with the flag rather than just expected, so the rows without a warning also
		// prove that it is absent.
		KT_EXPECT_EQ(ring_logged_since(mark, "USB0: IOC was not set by the bootloader; forcing default settings\n"),
			     c.warned);
		KT_EXPECT_TRUE(ring_logged_since(mark, c.report));
		// Bit 0 of the PLL register is cleared. In the UTMI register bits 0 and 8 to 10 are
		// cleared and bit 11 stays, and in the bridge register bit 5 is added to what was there.
		KT_EXPECT_EQ(sim::usb_ctrl_get(BCHIP_USB_CTRL_PLL), 0x00000002u);
		KT_EXPECT_EQ(sim::usb_ctrl_get(BCHIP_USB_CTRL_UTMI), 0x00000800u);
		KT_EXPECT_EQ(sim::usb_ctrl_get(BCHIP_USB_CTRL_BRIDGE), 0x00000021u);
	}
}

KTEST(arch_brcmstb_devices, without_usb_no_host_and_no_register_access)
{
	// The devices must go first, since adding one whose name is still registered fails.
	for (const char *name : USB_HOSTS)
		unregister(name);
	unregister("serial8250.0");
	unregister("bcmemac.0");
	int saved = brcm_usb_enabled;
	brcm_usb_enabled = 0;
	// Clears the access count, so that the 0 expected after the set-up speaks for that call alone.
	sim::usb_ctrl_reset();
	KT_EXPECT_EQ(platform_devices_setup(), 0);
	// Put back here because the second set-up further down needs USB enabled.
	brcm_usb_enabled = saved;
	KT_EXPECT_EQ(sim::usb_ctrl_accesses(), 0u);
	for (const char *name : USB_HOSTS)
		KT_EXPECT_NULL(find(name));
	KT_EXPECT_NOT_NULL(find("serial8250.0"));
	KT_EXPECT_NOT_NULL(find("bcmemac.0"));

	/* And with it, the four hosts come back behind the block's set-up. */
	unregister("serial8250.0");
	unregister("bcmemac.0");
	KT_EXPECT_EQ(platform_devices_setup(), 0);
	KT_EXPECT_GT(sim::usb_ctrl_accesses(), 0u);
	// This also leaves the full set of devices registered again, which the next test relies on.
	for (const char *name : USB_HOSTS)
		KT_EXPECT_NOT_NULL(find(name));
}

KTEST(arch_brcmstb_devices, a_device_that_cannot_be_added_is_left_out_quietly)
{
	/* Everything is registered already: each add fails on its name, which the core reports. */
	kt_expect_warning("sysfs_add_one");
	kt_expect_warning("kobject_add_internal");
	int saved = brcm_usb_enabled;
	// With USB off, the set-up tries just the UART and MAC devices.
	brcm_usb_enabled = 0;
	u64 mark = ring_mark();
	KT_EXPECT_EQ(platform_devices_setup(), 0);
	brcm_usb_enabled = saved;
	size_t n;
	const char *log = ring_text_since(mark, &n);
	int reports = 0;
	// The new log text must consist of nothing but warning blocks, one straight after another. Any
	// other line fails the comparison with the opening marker, which is how a message from the
	// board code would be caught.
	while (*log) {
		KT_ASSERT_EQ(strncmp(log, "------------[ cut here ]------------\n", 37), 0);
		const char *end = strstr(log, "]---\n");
		KT_ASSERT_NOT_NULL(end);
		// Steps over the 5 characters of the closing marker, to the start of the next block or the
		// end of the text.
		log = end + 5;
		reports++;
	}
	// Two devices fail, and each draws one warning from sysfs_add_one and one from
	// kobject_add_internal: 2 * 2 = 4.
	KT_EXPECT_EQ(reports, 4);
	KT_EXPECT_NOT_NULL(find("serial8250.0"));
	KT_EXPECT_NOT_NULL(find("bcmemac.0"));
}
