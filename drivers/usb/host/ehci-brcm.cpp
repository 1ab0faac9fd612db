/*
 * The chip's USB glue: probe, remove, suspend and resume shared by its
 * EHCI and OHCI platform drivers, and the chip's EHCI driver with its
 * reset, shutdown and root-hub-control wrappers around the EHCI core.
 */
#include <asm/ioremap.h>
#include <asm/processor.h>
#include <qarno/clk.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/usb/ehci.h>

namespace {

/* The USB block's one clock, found by the first probe and kept. */
clk *usb_clk;

// Does nothing on a system where the first probe found no clock. Each call must match one earlier
// clk_enable.
void usb_clk_disable()
{
	if (usb_clk)
		clk_disable(usb_clk);
}

// Finds the register blocks, resets the controller and then lets ehci_init set up its memory. The
// operational registers start at an offset read from the capability block, so both pointers must
// be set before the first ehci_op_write.
int ehci_brcm_reset(usb_hcd *hcd)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	ehci->caps = static_cast<u8 *>(hcd->regs);
	ehci->regs = ehci->caps + (ehci_readl(ehci, ehci->caps, EHCI_CAPLENGTH) & 0xff);
	ehci->hcs_params = ehci_readl(ehci, ehci->caps, EHCI_HCSPARAMS);

	ehci_op_write(ehci, EHCI_USBCMD, CMD_RESET);
	// A fixed 10 ms wait in place of polling the reset bit; the settings below are written only
	// after it.
	for (int i = 0; i < 10; i++)
		mdelay(1);
	/* The block's own settings; their meaning is the chip's. */
	ehci_op_write(ehci, 0x84, 0x00800040);
	ehci_op_write(ehci, 0x8c, 1);
	ehci_halt(ehci);
	// The release number in BCD, which ehci_run prints as 2.0.
	ehci->sbrn = 0x20;
	return ehci_init(hcd);
}

void ehci_brcm_shutdown(usb_hcd *hcd)
{
	// While suspended the block's clock is off, so its registers must be left alone.
	if (!HCD_HW_ACCESSIBLE(hcd))
		return;
	ehci_shutdown(hcd);
}

int ehci_hcd_brcm_probe(platform_device *pdev) { return brcm_usb_probe(pdev, "ehci_hcd", &ehci_brcm_hc_driver); }
int ehci_hcd_brcm_remove(platform_device *pdev) { return brcm_usb_remove(pdev); }

platform_driver ehci_hcd_brcm_driver = {
	.probe = ehci_hcd_brcm_probe,
	.remove = ehci_hcd_brcm_remove,
	.shutdown = usb_hcd_platform_shutdown,
	.suspend = nullptr,
	.resume = nullptr,
	.driver = { .name = "ehci-brcm" },
	.id_table = nullptr,
};

} // namespace

// Filled in by a function run once at start-up; operations not named stay null. ehci_init_driver
// copies this table as the base for other EHCI drivers.
const hc_driver ehci_brcm_hc_driver = [] {
	hc_driver d = {};
	d.description = "ehci_hcd";
	d.product_desc = "Broadcom STB EHCI";
	// The EHCI record lives in the private area behind the usb_hcd, so this size has to cover it.
	d.hcd_priv_size = sizeof(ehci_hcd);
	d.irq = ehci_irq;
	d.flags = HCD_MEMORY | HCD_USB2;
	d.reset = ehci_brcm_reset;
	d.start = ehci_run;
	d.stop = ehci_stop;
	d.shutdown = ehci_brcm_shutdown;
	d.get_frame_number = ehci_get_frame;
	d.urb_enqueue = ehci_urb_enqueue;
	d.urb_dequeue = ehci_urb_dequeue;
	d.endpoint_disable = ehci_endpoint_disable;
	d.endpoint_reset = ehci_endpoint_reset;
	d.hub_status_data = ehci_hub_status_data;
	d.hub_control = ehci_brcm_hub_control;
	d.relinquish_port = ehci_relinquish_port;
	d.port_handed_over = ehci_port_handed_over;
	d.clear_tt_buffer_complete = ehci_clear_tt_buffer_complete;
	return d;
}();

// Brings up one controller: clock, resources, hcd record, register mapping, then usb_add_hcd,
// which starts it. Each failure after the clock was enabled switches it off again.
int brcm_usb_probe(platform_device *pdev, const char *hcd_name, const hc_driver *drv)
{
	if (usb_disabled())
		return -ENODEV;
	if (!usb_clk) {
		clk *c = clk_get(nullptr, "usb");
		// A missing clock is not an error: the pointer stays null, the clock calls are skipped,
		// and the next probe looks again.
		usb_clk = IS_ERR_OR_NULL(c) ? nullptr : c;
	}
	if (usb_clk)
		clk_enable(usb_clk);

	resource *res = platform_get_resource(pdev, IORESOURCE_MEM, 0);
	if (!res) {
		dev_err(&pdev->dev, "platform_get_resource error.\n");
		usb_clk_disable();
		return -ENODEV;
	}
	int irq = platform_get_irq(pdev, 0);
	if (irq < 0) {
		dev_err(&pdev->dev, "platform_get_irq error.\n");
		usb_clk_disable();
		return -ENODEV;
	}
	usb_hcd *hcd = usb_create_hcd(drv, &pdev->dev, hcd_name);
	if (!hcd) {
		dev_err(&pdev->dev, "Failed to create hcd");
		usb_clk_disable();
		return -ENOMEM;
	}
	hcd->rsrc_start = res->start;
	// The resource's end is inclusive: 0x1000 to 0x10ff is 0x100 bytes.
	hcd->rsrc_len = res->end + 1 - res->start;
	hcd->regs = ioremap_nocache(hcd->rsrc_start, hcd->rsrc_len);
	int ret = usb_add_hcd(hcd, unsigned(irq), 0x20); /* handler runs with interrupts off; not shared */
	if (ret == 0)
		return 0;
	dev_err(&pdev->dev, "Failed to add hcd");
	// The mapping's address is kept in the hcd, so it is undone before the reference is dropped.
	iounmap(hcd->regs);
	usb_put_hcd(hcd);
	usb_clk_disable();
	return ret;
}

int brcm_usb_remove(platform_device *pdev)
{
	auto *hcd = static_cast<usb_hcd *>(platform_get_drvdata(pdev));
	// Stops the controller first, as that still uses the mapping undone next.
	usb_remove_hcd(hcd);
	iounmap(hcd->regs);
	usb_put_hcd(hcd);
	/* Only now: the registers need the clock until the controller stopped. */
	usb_clk_disable();
	return 0;
}

void brcm_usb_suspend(usb_hcd *hcd)
{
	// The interrupt goes first: a handler running after the clock stopped would read dead
	// registers. brcm_usb_resume undoes the steps in reverse.
	disable_irq(hcd->irq);
	clear_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	usb_clk_disable();
}

void brcm_usb_resume(usb_hcd *hcd)
{
	if (usb_clk)
		clk_enable(usb_clk);
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);
	enable_irq(hcd->irq);
}

// Passes requests on to the EHCI core, but first lines up the one that ends a port's resume with
// the controller's frame counter.
int ehci_brcm_hub_control(usb_hcd *hcd, u16 typeReq, u16 wValue, u16 wIndex, char *buf, u16 wLength)
{
	ehci_hcd *ehci = hcd_to_ehci(hcd);
	if (typeReq == 0xa300 && wIndex >= 1 && wIndex <= HCS_N_PORTS(ehci->hcs_params)) {
		// Requests count ports from 1, the registers and reset_done from 0.
		unsigned index = wIndex - 1u;
		// Only a port whose resume time is over and which still signals resume needs the
		// alignment.
		if (ehci->reset_done[index] && time_after_eq(jiffies, ehci->reset_done[index]) &&
		    (ehci_op_read(ehci, portsc_off(index)) & PORT_RESUME)) {
			/* The resume ends right at the start of a micro-frame. */
			unsigned long flags = local_irq_save();
			u32 frindex = ehci_op_read(ehci, EHCI_FRINDEX);
			/* A halted or vanished controller's frame index stands still. */
			while (ehci_op_read(ehci, EHCI_FRINDEX) == frindex &&
			       !(ehci_op_read(ehci, EHCI_USBSTS) & STS_HALT))
				cpu_relax();
			udelay(5);
			// Called with interrupts still off, so that nothing delays it after the micro-frame
			// edge was found.
			int ret = ehci_hub_control(hcd, typeReq, wValue, wIndex, buf, wLength);
			local_irq_restore(flags);
			return ret;
		}
	}
	return ehci_hub_control(hcd, typeReq, wValue, wIndex, buf, wLength);
}

int ehci_hcd_init()
{
	if (usb_disabled())
		return -ENODEV;
	pr_info("%s: USB 2.0 'Enhanced' Host Controller (EHCI) Driver\n", "ehci_hcd");
	// Set before the driver registers, since probing may start within that call; taken back if it
	// fails.
	set_bit(2, &usb_hcds_loaded);
	if (test_bit(0, &usb_hcds_loaded) || test_bit(1, &usb_hcds_loaded))
		pr_warn("Warning! ehci_hcd should always be loaded before uhci_hcd and ohci_hcd, not after\n");
	int retval = platform_driver_register(&ehci_hcd_brcm_driver);
	if (retval < 0)
		clear_bit(2, &usb_hcds_loaded);
	return retval;
}
/* Before the companions' driver, so that each controller owns its ports first. */
device_initcall(ehci_hcd_init, 560);

void ehci_hcd_cleanup()
{
	platform_driver_unregister(&ehci_hcd_brcm_driver);
	clear_bit(2, &usb_hcds_loaded);
}
