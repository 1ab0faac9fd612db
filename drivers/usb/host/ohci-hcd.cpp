/*
 * The OHCI controller: taking it from firmware, its reset and start with
 * the frame interval, stop and shutdown, the interrupt handler, and the
 * chip's OHCI platform driver built on the shared USB glue.
 */
#include <qarno/delay.h>
#include <qarno/dma-mapping.h>
#include <qarno/errno.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/jiffies.h>
#include <qarno/moduleparam.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/usb/ehci.h>
#include <qarno/usb/ohci.h>

// The framework drives the controller through ohci_brcm_hc_driver, which the probe hands to the
// shared glue. Its reset and start entries both call ohci_init, which is built to be repeated, and
// start then calls ohci_run, which needs the registers and HCCA that ohci_init sets up. From then
// on ohci_irq acknowledges events and passes completed work and unlinks to their helpers. The
// paths share hc_control, a software copy of the control register, and rh_state, which decides
// whether the handler acts on an interrupt. Stop and a failed start both halt the controller
// before freeing its memory.
bool ohci_no_handshake;
bool ohci_distrust_firmware = true;
kernel_param_named("ohci_brcm.no_handshake", ohci_no_handshake, param_ops_bool, 0);
kernel_param_named("ohci_brcm.distrust_firmware", ohci_distrust_firmware, param_ops_bool, 0);

namespace {

/* Frees what ohci_init allocated. */
void ohci_mem_release(ohci_hcd *ohci)
{
	ohci_mem_cleanup(ohci);
	if (ohci->hcca) {
		dma_free_coherent(ohci_dev(ohci), sizeof(*ohci->hcca), ohci->hcca, ohci->hcca_dma);
		// The null pointer makes a repeated release skip the free, and tells ohci_init to allocate
		// again.
		ohci->hcca = nullptr;
		ohci->hcca_dma = 0;
	}
}

int ohci_brcm_reset(usb_hcd *hcd)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	INIT_LIST_HEAD(&ohci->pending);
	ohci->next_statechange = jiffies;
	ohci_distrust_firmware = false;
	return ohci_init(ohci);
}

int ohci_brcm_start(usb_hcd *hcd)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	// ohci->regs is assigned inside ohci_init, so this early write goes through hcd->regs.
	__raw_writel(OHCI_HCR, reinterpret_cast<unsigned long>(static_cast<u8 *>(hcd->regs) + OHCI_CMDSTATUS));
	for (int i = 0; i < 10; i++)
		mdelay(1);
	INIT_LIST_HEAD(&ohci->pending);
	ohci->next_statechange = jiffies;
	// If an earlier ohci_init succeeded, this call keeps the existing HCCA and port count and
	// returns 0 without allocating.
	int ret = ohci_init(ohci);
	if (ret == 0)
		ret = ohci_run(ohci);
	if (ret < 0) {
		/* The framework stops nothing after a failed start. */
		ohci_usb_reset(ohci);
		ohci_mem_release(ohci);
	}
	return ret;
}

void ohci_brcm_shutdown(usb_hcd *hcd)
{
	if (!HCD_HW_ACCESSIBLE(hcd))
		return;
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	ohci_writel(ohci, ~0u, OHCI_INTRDISABLE);
	/* A reset leaves the controller suspended. */
	ohci_writel(ohci, OHCI_HCR, OHCI_CMDSTATUS);
	(void)ohci_readl(ohci, OHCI_CMDSTATUS);
	udelay(10);
	// The controller reset puts the frame interval back to its default, so the value saved by
	// ohci_run is written again.
	ohci_writel(ohci, ohci->fminterval, OHCI_FMINTERVAL);
}

int ohci_hcd_brcm_probe(platform_device *pdev) { return brcm_usb_probe(pdev, "ohci_hcd", &ohci_brcm_hc_driver); }
int ohci_hcd_brcm_remove(platform_device *pdev) { return brcm_usb_remove(pdev); }

platform_driver ohci_hcd_brcm_driver = {
	.probe = ohci_hcd_brcm_probe,
	.remove = ohci_hcd_brcm_remove,
	.shutdown = usb_hcd_platform_shutdown,
	.suspend = nullptr,
	.resume = nullptr,
	.driver = { .name = "ohci-brcm" },
	.id_table = nullptr,
};

} // namespace

// Keeps just the remote-wakeup bit of the control register. Clearing the rest puts the bus in the
// reset state and stops list processing. The same value stays in hc_control, where ohci_run later
// picks its start-up delay from it.
void ohci_usb_reset(ohci_hcd *ohci)
{
	ohci->hc_control = ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_RWC;
	ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
	ohci->rh_state = OHCI_RH_HALTED;
}

int ohci_init(ohci_hcd *ohci)
{
	usb_hcd *hcd = ohci_to_hcd(ohci);
	ohci->rh_state = OHCI_RH_HALTED;
	ohci->regs = static_cast<u8 *>(hcd->regs);

	if (!ohci_no_handshake && (ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_IR)) {
		/* The firmware owns it: ask for it and wait for the routing bit to clear. */
		ohci_writel(ohci, OHCI_INTR_OC, OHCI_INTRENABLE);
		ohci_writel(ohci, OHCI_OCR, OHCI_CMDSTATUS);
		int temp = 500;
		// Waits 10 ms up to 500 times, so firmware has about 5 seconds to let go before -EBUSY.
		while (ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_IR) {
			msleep(10);
			if (--temp == 0) {
				pr_err("ohci_hcd: USB HC takeover failed!  (BIOS/SMM bug)\n");
				return -EBUSY;
			}
		}
		ohci_usb_reset(ohci);
	}

	ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRDISABLE);
	if (ohci_readl(ohci, OHCI_CONTROL) & OHCI_CTRL_RWC)
		ohci->hc_control |= OHCI_CTRL_RWC;

	// The count is read once; a non-zero value from an earlier call is kept.
	if (ohci->num_ports == 0) {
		u32 a = roothub_a(ohci);
		/* The window has room for 15 ports; a controller that reads all ones has none. */
		if (a == ~0u)
			return -ENODEV;
		ohci->num_ports = int(a & RH_A_NDP);
		if (ohci->num_ports > int(OHCI_MAX_PORTS))
			ohci->num_ports = int(OHCI_MAX_PORTS);
	}

	if (ohci->hcca)
		return 0;
	ohci->hcca = static_cast<ohci_hcca *>(
		dma_alloc_coherent(hcd->self.controller, sizeof(*ohci->hcca), &ohci->hcca_dma, GFP_KERNEL));
	if (!ohci->hcca)
		return -ENOMEM;
	int ret = ohci_mem_init(ohci);
	if (ret < 0) {
		// Halts the controller and releases the HCCA just allocated; ohci_stop skips free_irq if
		// no interrupt has been set up yet.
		ohci_stop(hcd);
		return ret;
	}
	return 0;
}

int ohci_run(ohci_hcd *ohci)
{
	usb_hcd *hcd = ohci_to_hcd(ohci);
	bool first = ohci->fminterval == 0;
	ohci->rh_state = OHCI_RH_HALTED;

	if (first) {
		u32 fi = ohci_readl(ohci, OHCI_FMINTERVAL) & 0x3fff;
		// The low 14 bits hold the frame length in bit times, and the field at bit 16 the largest
		// full-speed packet budget, 6/7 of what remains after 210 bits of overhead. For fi = 11999
		// that is 6 * 11789 / 7 = 10104, giving 0x27782edf.
		ohci->fminterval = fi | (((6 * (fi - 210)) / 7) << 16);
	}
	if (ohci->hc_control & OHCI_CTRL_RWC)
		device_set_wakeup_capable(hcd->self.controller, true);

	unsigned wait;
	// The delay depends on the saved bus state: none if already operational, 10 ms of resume
	// signalling if suspended or resuming, otherwise 50 ms of bus reset.
	switch (ohci->hc_control & OHCI_CTRL_HCFS) {
	case OHCI_USB_OPER:
		wait = 0;
		break;
	case OHCI_USB_SUSPEND:
	case OHCI_USB_RESUME:
		ohci->hc_control = (ohci->hc_control & OHCI_CTRL_RWC) | OHCI_USB_RESUME;
		wait = 10;
		break;
	default:
		ohci->hc_control &= OHCI_CTRL_RWC;
		wait = 50;
		break;
	}
	ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
	(void)ohci_readl(ohci, OHCI_CONTROL);
	if (wait)
		msleep(wait);

	memset(ohci->hcca, 0, sizeof(*ohci->hcca));

retry:
	{
		// The controller reset leaves the bus suspended, and it must go operational within about 2
		// ms or a resume would be needed. Interrupts stay off so that nothing stretches the steps
		// in between.
		unsigned long flags = local_irq_save();
		ohci_writel(ohci, OHCI_HCR, OHCI_CMDSTATUS);
		int temp = 30;
		while (ohci_readl(ohci, OHCI_CMDSTATUS) & OHCI_HCR) {
			if (--temp == 0) {
				local_irq_restore(flags);
				pr_err("ohci_hcd: USB HC reset timed out!\n");
				return -ETIMEDOUT;
			}
			udelay(1);
		}
		if (ohci->flags & OHCI_QUIRK_INITRESET)
			ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
		ohci_writel(ohci, 0, OHCI_ED_CONTROLHEAD);
		ohci_writel(ohci, 0, OHCI_ED_BULKHEAD);
		ohci_writel(ohci, u32(ohci->hcca_dma), OHCI_HCCA);

		u32 fit = ohci_readl(ohci, OHCI_FMINTERVAL) & (1u << 31);
		// Bit 31 is a toggle that has to flip whenever a new interval is loaded, so it is written
		// as the inverse of what was read.
		ohci_writel(ohci, (ohci->fminterval & 0x7fffffff) | (fit ^ (1u << 31)), OHCI_FMINTERVAL);
		// Periodic transfers start at 90% of the frame: 11999 * 9 / 10 = 10799.
		ohci_writel(ohci, ((ohci->fminterval & 0x3fff) * 9) / 10, OHCI_PERIODICSTART);

		u32 fmi = ohci_readl(ohci, OHCI_FMINTERVAL), ps = ohci_readl(ohci, OHCI_PERIODICSTART);
		// Zero here means the writes after the reset did not stick. The first time, the quirk flag
		// is set and the sequence repeats with an extra control write right after the reset. The
		// flag stays set, so a second failure ends in -EOVERFLOW instead of looping.
		if ((fmi & 0x3fff0000) == 0 || ps == 0) {
			if (!(ohci->flags & OHCI_QUIRK_INITRESET)) {
				ohci->flags |= OHCI_QUIRK_INITRESET;
				local_irq_restore(flags);
				goto retry;
			}
			local_irq_restore(flags);
			pr_err("ohci_hcd: init err (%08x %04x)\n", fmi, ps);
			ohci_usb_reset(ohci);
			return -EOVERFLOW;
		}

		set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
		hcd->uses_new_polling = 1;

		ohci->hc_control = (ohci->hc_control & OHCI_CTRL_RWC) | OHCI_CONTROL_INIT;
		ohci_writel(ohci, ohci->hc_control, OHCI_CONTROL);
		// Set before interrupts are enabled, because ohci_irq returns IRQ_NONE while the state is
		// halted.
		ohci->rh_state = OHCI_RH_RUNNING;

		ohci_writel(ohci, RH_HS_DRWE, OHCI_RH_STATUS);
		// Status bits clear when written as one, so this drops events left from before the start.
		ohci_writel(ohci, ~0u, OHCI_INTRSTATUS);
		ohci_writel(ohci, OHCI_INTR_INIT, OHCI_INTRENABLE);

		u32 a = roothub_a(ohci);
		a &= ~(RH_A_PSM | RH_A_OCPM);
		ohci_writel(ohci, RH_HS_LPSC, OHCI_RH_STATUS);
		ohci_writel(ohci, (a & RH_A_NPS) ? 0 : 0xffff0000u, OHCI_RH_B);
		(void)ohci_readl(ohci, OHCI_CONTROL);

		ohci->next_statechange = jiffies + msecs_to_jiffies(300);
		local_irq_restore(flags);
		/* Power-on to power-good. */
		mdelay((a >> 23) & 0x1fe);
	}
	hcd->state = HC_STATE_RUNNING;
	return 0;
}

// The order matters: the controller is halted and masked, then the handler is removed, and the
// memory both of them use goes last.
void ohci_stop(usb_hcd *hcd)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	ohci_usb_reset(ohci);
	ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRDISABLE);
	if (hcd->irq) {
		free_irq(hcd->irq, hcd);
		hcd->irq = 0;
	}
	ohci_mem_release(ohci);
}

int ohci_get_frame(usb_hcd *hcd) { return ohci_frame_no(hcd_to_ohci(hcd)); }

irqreturn_t ohci_irq(usb_hcd *hcd)
{
	ohci_hcd *ohci = hcd_to_ohci(hcd);
	/* The handler's give-backs keep the state it was called in. */
	ohci->lock_flags = local_irq_save();
	local_irq_restore(ohci->lock_flags);
	u32 ints = ohci_readl(ohci, OHCI_INTRSTATUS);
	if (ints == ~0u) {
		/* Gone or unclocked. */
		ohci->rh_state = OHCI_RH_HALTED;
		usb_hc_died(hcd);
		return IRQ_HANDLED;
	}
	// Keeps just the enabled sources; if none is left, IRQ_NONE tells the kernel that this device
	// did not raise the interrupt.
	ints &= ohci_readl(ohci, OHCI_INTRENABLE);
	if (ints == 0 || ohci->rh_state == OHCI_RH_HALTED)
		return IRQ_NONE;

	if (ints & OHCI_INTR_UE) {
		pr_err("ohci_hcd: OHCI Unrecoverable Error, disabled\n");
		ohci->rh_state = OHCI_RH_HALTED;
		usb_hc_died(hcd);
		ohci_usb_reset(ohci);
		/* Nothing acknowledges the error from here on: keep it from holding the line. */
		ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRDISABLE);
	}
	if (ints & OHCI_INTR_RHSC) {
		ohci->next_statechange = jiffies + msecs_to_jiffies(300);
		ohci_writel(ohci, OHCI_INTR_RD | OHCI_INTR_RHSC, OHCI_INTRSTATUS);
		/* Polled from now on, until the status call finds nothing more. */
		ohci_writel(ohci, OHCI_INTR_RHSC, OHCI_INTRDISABLE);
		usb_hcd_poll_rh_status(hcd);
	} else if (ints & OHCI_INTR_RD) {
		ohci_writel(ohci, OHCI_INTR_RD, OHCI_INTRSTATUS);
		set_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	}

	if (ints & OHCI_INTR_WDH)
		ohci_work_done(ohci);

	if (ohci->ed_rm_list)
		finish_unlinks(ohci, ohci_frame_no(ohci));
	// Start-of-frame interrupts arrive every millisecond and are needed here just while unlinks
	// wait for a frame to pass, so they are turned off once the list is empty.
	if ((ints & OHCI_INTR_SF) && !ohci->ed_rm_list && ohci->rh_state == OHCI_RH_RUNNING)
		ohci_writel(ohci, OHCI_INTR_SF, OHCI_INTRDISABLE);

	if (ohci->rh_state == OHCI_RH_RUNNING) {
		// Acknowledged after ohci_work_done, since the controller holds back the next done list
		// until the WDH bit is cleared. A halted controller skips this and stays masked.
		ohci_writel(ohci, ints, OHCI_INTRSTATUS);
		ohci_writel(ohci, OHCI_INTR_MIE, OHCI_INTRENABLE);
		(void)ohci_readl(ohci, OHCI_CONTROL);
	}
	return IRQ_HANDLED;
}

const hc_driver ohci_brcm_hc_driver = [] {
	hc_driver d = {};
	d.description = "ohci_hcd";
	d.product_desc = "Broadcom STB OHCI";
	d.hcd_priv_size = sizeof(ohci_hcd);
	d.irq = ohci_irq;
	d.flags = HCD_MEMORY | HCD_USB11;
	d.reset = ohci_brcm_reset;
	d.start = ohci_brcm_start;
	d.stop = ohci_stop;
	d.shutdown = ohci_brcm_shutdown;
	d.get_frame_number = ohci_get_frame;
	d.urb_enqueue = ohci_urb_enqueue;
	d.urb_dequeue = ohci_urb_dequeue;
	d.endpoint_disable = ohci_endpoint_disable;
	d.hub_status_data = ohci_hub_status_data;
	d.hub_control = ohci_hub_control;
	return d;
}();

int ohci_hcd_mod_init()
{
	if (usb_disabled())
		return -ENODEV;
	pr_info("%s: USB 1.1 'Open' Host Controller (OHCI) Driver\n", "ohci_hcd");
	// Marked before registering, because registration can probe a device at once; a failure takes
	// the mark back.
	set_bit(1, &usb_hcds_loaded);
	int retval = platform_driver_register(&ohci_hcd_brcm_driver);
	if (retval < 0)
		clear_bit(1, &usb_hcds_loaded);
	return retval;
}
/* After the EHCI driver's, so that each controller owns its ports before its companion starts. */
device_initcall(ohci_hcd_mod_init, 565);

void ohci_hcd_mod_exit()
{
	// Unregistering comes first, so the loaded bit stays set until the driver has let go of its
	// devices.
	platform_driver_unregister(&ohci_hcd_brcm_driver);
	clear_bit(1, &usb_hcds_loaded);
}
