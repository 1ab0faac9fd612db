/*
 * Firmware may still drive a PCI USB controller (legacy keyboard
 * emulation through SMIs) or leave it running with interrupts on; each
 * is taken over and halted once the PCI core has set it up, so that a
 * driver starts from a quiet controller.
 */
#include "pci-quirks.h"
#include "../../pci/quirks_hooks.h"

#include <asm/io.h>
#include <asm/ioremap.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/io.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>

/* UHCI: the legacy-support word in configuration space, the registers in I/O space. */
constexpr int UHCI_USBLEGSUP = 0xc0;
constexpr u16 UHCI_USBLEGSUP_RWC = 0x8f00; /* the change bits, cleared by writing 1 */
constexpr u16 UHCI_USBLEGSUP_RO = 0x5040;
constexpr unsigned int UHCI_USBCMD = 0, UHCI_USBINTR = 4;
constexpr u16 UHCI_USBCMD_RUN = 0x1, UHCI_USBCMD_HCRESET = 0x2, UHCI_USBCMD_EGSM = 0x8, UHCI_USBCMD_CONFIGURE = 0x40;
constexpr u16 UHCI_USBINTR_RESUME = 0x2;

/* OHCI registers and bits. */
constexpr unsigned int OHCI_CONTROL = 0x04, OHCI_CMDSTATUS = 0x08, OHCI_INTRENABLE = 0x10, OHCI_INTRDISABLE = 0x14,
		       OHCI_FMINTERVAL = 0x34;
constexpr u32 OHCI_HCR = 1, OHCI_OCR = 1 << 3, OHCI_CTRL_IR = 1 << 8, OHCI_CTRL_RWC = 1 << 9, OHCI_HCFS = 3 << 6,
	      OHCI_INTR_OC = 1 << 30;

/* EHCI: capability registers, then the operational ones CAPLENGTH bytes in. */
constexpr unsigned int EHCI_HCC_PARAMS = 0x08, EHCI_USBCMD = 0, EHCI_USBSTS = 4, EHCI_USBINTR = 8,
		       EHCI_CONFIGFLAG = 0x40;
constexpr u32 EHCI_USBCMD_RUN = 1, EHCI_USBSTS_HALTED = 1 << 12, EHCI_USBLEGSUP_BIOS = 1 << 16;
constexpr int EHCI_USBLEGCTLSTS = 4;
constexpr int EHCI_MAX_CAPS = 64;

/* xHCI */
constexpr unsigned int XHCI_HCC_PARAMS_OFFSET = 0x10, XHCI_STS_OFFSET = 4;
constexpr u32 XHCI_EXT_CAPS_LEGACY = 1, XHCI_HC_BIOS_OWNED = 1 << 16, XHCI_HC_OS_OWNED = 1 << 24;
constexpr unsigned int XHCI_LEGACY_CONTROL_OFFSET = 4;
constexpr u32 XHCI_LEGACY_DISABLE_SMI = (0x7 << 1) + (0xff << 5) + (0x7 << 17), XHCI_LEGACY_SMI_EVENTS = 0x7u << 29;
constexpr u32 XHCI_CMD_RUN = 1, XHCI_CMD_EIE = 1 << 2, XHCI_CMD_HSEIE = 1 << 3, XHCI_CMD_EWE = 1 << 10;
constexpr u32 XHCI_STS_HALT = 1, XHCI_STS_CNR = 1 << 11;
constexpr int XHCI_MAX_HALT_USEC = 16 * 1000;

/* Intel xHCI port routing registers. */
constexpr int USB_INTEL_XUSB2PR = 0xd0, USB_INTEL_USB3_PSSEN = 0xd8;

// Resets the controller, then clears interrupt enables and command register even if the reset bit
// has not dropped in time. The barrier puts the reset write ahead of the delay that times it.
void uhci_reset_hc(pci_dev *pdev, unsigned long base)
{
	/* Legacy support and SMIs off; the change bits are cleared by the same write. */
	pci_write_config_word(pdev, UHCI_USBLEGSUP, UHCI_USBLEGSUP_RWC);
	outw(UHCI_USBCMD_HCRESET, base + UHCI_USBCMD);
	__sync_synchronize();
	udelay(5);
	if (inw(base + UHCI_USBCMD) & UHCI_USBCMD_HCRESET)
		dev_warn(&pdev->dev, "HCRESET not completed yet!\n");
	outw(0, base + UHCI_USBINTR);
	outw(0, base + UHCI_USBCMD);
}

int uhci_check_and_reset_hc(pci_dev *pdev, unsigned long base)
{
	u16 legsup;
	pci_read_config_word(pdev, UHCI_USBLEGSUP, &legsup);
	// Left alone, with a result of 0, only if no legacy bit beyond the two masks is set, the
	// controller is stopped, configured and in global suspend, and no interrupt but resume is
	// enabled. In other cases it is reset and 1 is returned.
	if (!(legsup & ~(UHCI_USBLEGSUP_RO | UHCI_USBLEGSUP_RWC))) {
		u16 cmd = inw(base + UHCI_USBCMD);
		bool quiet = !(cmd & UHCI_USBCMD_RUN) && (cmd & UHCI_USBCMD_CONFIGURE) && (cmd & UHCI_USBCMD_EGSM);
		if (quiet && !(inw(base + UHCI_USBINTR) & ~UHCI_USBINTR_RESUME))
			return 0;
	}
	uhci_reset_hc(pdev, base);
	return 1;
}

static bool io_type_enabled(pci_dev *pdev, u16 mask)
{
	u16 cmd;
	// A failed configuration read returns non-zero and counts as disabled, so cmd is not looked
	// at.
	return !pci_read_config_word(pdev, PCI_COMMAND, &cmd) && (cmd & mask);
}

static bool mmio_resource_enabled(pci_dev *pdev, int idx)
{
	return pci_resource_start(pdev, idx) && io_type_enabled(pdev, PCI_COMMAND_MEMORY);
}

static void quirk_usb_handoff_uhci(pci_dev *pdev)
{
	if (!io_type_enabled(pdev, PCI_COMMAND_IO))
		return;
	// The first I/O region decides; later ones are not tried, even if its address is 0.
	for (int i = 0; i < PCI_ROM_RESOURCE; i++)
		if (pci_resource_flags(pdev, i) & IORESOURCE_IO) {
			if (unsigned long base = pci_resource_start(pdev, i))
				uhci_check_and_reset_hc(pdev, base);
			return;
		}
}

static u8 *map_bar0(pci_dev *pdev) { return (u8 *)ioremap_nocache(pci_resource_start(pdev, 0), pci_resource_len(pdev, 0)); }

static void quirk_usb_handoff_ohci(pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	u8 *base = map_bar0(pdev);
	if (!base)
		return;
	u32 control = ioread32(base + OHCI_CONTROL);
	// OHCI_CTRL_IR set means interrupts are routed to firmware through SMIs, so firmware owns the
	// controller. The ownership-change interrupt is enabled first so that the request raises an
	// SMI; firmware answers by clearing the bit.
	if (control & OHCI_CTRL_IR) {
		// Milliseconds, counted down by 10: at most 50 polls, about half a second. After that the
		// takeover goes ahead regardless.
		int wait_time = 500;
		iowrite32(OHCI_INTR_OC, base + OHCI_INTRENABLE);
		iowrite32(OHCI_OCR, base + OHCI_CMDSTATUS);
		while (wait_time > 0 && (ioread32(base + OHCI_CONTROL) & OHCI_CTRL_IR)) {
			wait_time -= 10;
			msleep(10);
		}
		if (wait_time <= 0)
			dev_warn(&pdev->dev, "OHCI: BIOS handoff failed (BIOS bug?) %08x\n",
				 ioread32(base + OHCI_CONTROL));
	}
	iowrite32(~0u, base + OHCI_INTRDISABLE);
	// A state field of 0 is already bus reset, so neither the write nor the wait is needed. Of the
	// old control word just the remote-wakeup bit survives.
	if (control & OHCI_HCFS) {
		/* Into reset: the bus is driven to reset for 50 ms. */
		iowrite32(control & OHCI_CTRL_RWC, base + OHCI_CONTROL);
		// Reading back pushes the posted write out, so the 50 ms start when the controller has it.
		ioread32(base + OHCI_CONTROL);
		msleep(50);
	}
	// The host controller reset returns the frame interval to its default, so the value in use is
	// saved here and written back afterwards.
	u32 fminterval = ioread32(base + OHCI_FMINTERVAL);
	iowrite32(OHCI_HCR, base + OHCI_CMDSTATUS);
	for (int cnt = 30; cnt > 0; --cnt) {
		if (!(ioread32(base + OHCI_CMDSTATUS) & OHCI_HCR))
			break;
		udelay(1);
	}
	iowrite32(fminterval, base + OHCI_FMINTERVAL);
	iounmap(base);
}

static void ehci_bios_handoff(pci_dev *pdev, u8 *op_reg_base, u32 cap, int offset)
{
	bool tried_handoff = false;
	// A single byte write sets the OS semaphore, bit 24, without touching the firmware's semaphore
	// in the byte below.
	if (cap & EHCI_USBLEGSUP_BIOS)
		pci_write_config_byte(pdev, offset + 3, 1);
	// One second in steps of 10 ms. Each pass reads cap again, as firmware clears its bit when it
	// lets go.
	int msec = 1000;
	while ((cap & EHCI_USBLEGSUP_BIOS) && msec > 0) {
		tried_handoff = true;
		msleep(10);
		msec -= 10;
		pci_read_config_dword(pdev, offset, &cap);
	}
	if (cap & EHCI_USBLEGSUP_BIOS) {
		dev_warn(&pdev->dev, "EHCI: BIOS handoff failed (BIOS bug?) %08x\n", cap);
		// Firmware did not answer, so its semaphore is cleared on its behalf.
		pci_write_config_byte(pdev, offset + 2, 0);
	}
	/* Every SMI off. */
	pci_write_config_dword(pdev, offset + EHCI_USBLEGCTLSTS, 0);
	/* Firmware routed the ports to itself; give them back to the companions. */
	if (tried_handoff)
		iowrite32(0, op_reg_base + EHCI_CONFIGFLAG);
}

static void quirk_usb_disable_ehci(pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	u8 *base = map_bar0(pdev);
	if (!base)
		return;
	u8 *op_reg_base = base + ioread8(base);
	u32 hcc_params = ioread32(base + EHCI_HCC_PARAMS);
	int offset = (int)((hcc_params >> 8) & 0xff);
	int count = EHCI_MAX_CAPS;
	// The links are read from the device and could form a ring. Counting down from 64 stops the
	// walk after 63 capabilities, with count at 0.
	while (offset && --count) {
		u32 cap;
		pci_read_config_dword(pdev, offset, &cap);
		switch (cap & 0xff) {
		case 1:
			ehci_bios_handoff(pdev, op_reg_base, cap, offset);
			break;
		case 0: /* reserved: the walk ends here */
			cap = 0;
			[[fallthrough]];
		default:
			dev_warn(&pdev->dev, "EHCI: unrecognized capability %02x\n", cap & 0xff);
		}
		offset = (int)((cap >> 8) & 0xff);
	}
	if (!count)
		dev_printk(KERN_DEBUG, &pdev->dev, "EHCI: capability loop?\n");

	if (!(ioread32(op_reg_base + EHCI_USBSTS) & EHCI_USBSTS_HALTED)) {
		iowrite32(ioread32(op_reg_base + EHCI_USBCMD) & ~EHCI_USBCMD_RUN, op_reg_base + EHCI_USBCMD);
		// 20 polls 100 µs apart allow 2 ms for the halt. An all-ones status means the device no
		// longer responds, so waiting on is pointless.
		for (int i = 0; i < 20; i++) {
			iowrite32(0x3f, op_reg_base + EHCI_USBSTS);
			udelay(100);
			u32 sts = ioread32(op_reg_base + EHCI_USBSTS);
			if (sts == ~0u || (sts & EHCI_USBSTS_HALTED))
				break;
		}
	}
	iowrite32(0, op_reg_base + EHCI_USBINTR);
	iowrite32(0x3f, op_reg_base + EHCI_USBSTS);
	iounmap(base);
}

/* Polls until the bits of mask read as done: 0, or -ETIMEDOUT after wait_usec. */
static int handshake(void *ptr, u32 mask, u32 done, int wait_usec, int delay_usec)
{
	// Reads before each delay and not after the last one: 5000 with a delay of 10 gives at most
	// 500 reads.
	do {
		if ((ioread32(ptr) & mask) == done)
			return 0;
		udelay((unsigned long)delay_usec);
		wait_usec -= delay_usec;
	} while (wait_usec > 0);
	return -ETIMEDOUT;
}

bool usb_is_intel_ppt_switchable_xhci(pci_dev *pdev)
{
	return pdev->class_code == PCI_CLASS_SERIAL_USB_XHCI && pdev->vendor == PCI_VENDOR_ID_INTEL &&
	       pdev->device == 0x1e31;
}

bool usb_is_intel_lpt_switchable_xhci(pci_dev *pdev)
{
	return pdev->class_code == PCI_CLASS_SERIAL_USB_XHCI && pdev->vendor == PCI_VENDOR_ID_INTEL &&
	       (pdev->device == 0x8c31 || pdev->device == 0x9c31);
}

bool usb_is_intel_switchable_xhci(pci_dev *pdev)
{
	return usb_is_intel_ppt_switchable_xhci(pdev) || usb_is_intel_lpt_switchable_xhci(pdev);
}

void usb_disable_xhci_ports(pci_dev *xhci_pdev)
{
	// Both registers at 0 leave the SuperSpeed side off and the shared ports with EHCI.
	pci_write_config_dword(xhci_pdev, USB_INTEL_USB3_PSSEN, 0);
	pci_write_config_dword(xhci_pdev, USB_INTEL_XUSB2PR, 0);
}

/* Without an xHCI driver every port stays with the EHCI controllers. */
void usb_enable_xhci_ports(pci_dev *xhci_pdev)
{
	dev_warn(&xhci_pdev->dev, "CONFIG_USB_XHCI_HCD is turned off, defaulting to EHCI.\n");
	dev_warn(&xhci_pdev->dev, "USB 3.0 devices will work at USB 2.0 speeds.\n");
	usb_disable_xhci_ports(xhci_pdev);
}

/* The next extended capability after the one at offset (the first after HCCPARAMS), 0 at the end. */
static unsigned int xhci_next_cap(u8 *base, unsigned int offset)
{
	u32 val = ioread32(base + offset);
	// Links count in 32-bit words. The first is relative to the register base, later ones to the
	// capability holding them: a link of 4 at 0x8000 leads to 0x8010.
	if (offset == XHCI_HCC_PARAMS_OFFSET)
		return ((val >> 16) & 0xffff) << 2;
	unsigned int next = (val >> 8) & 0xff;
	return next ? offset + (next << 2) : 0;
}

/* The legacy capability's offset, 0 for none, or -1 when the walk leaves the BAR. */
static long xhci_find_legacy(u8 *base, unsigned long len)
{
	unsigned int offset = xhci_next_cap(base, XHCI_HCC_PARAMS_OFFSET);
	for (;;) {
		// Checked before the offset is read. A dead controller returns all ones, which makes the
		// first offset 0x3fffc, beyond a 64 KiB BAR, and so gives -1. Later links lead forward, so
		// the walk ends.
		if (offset + sizeof(u32) > len)
			return -1;
		if (!offset)
			return 0;
		if ((ioread32(base + offset) & 0xff) == XHCI_EXT_CAPS_LEGACY)
			return offset;
		offset = xhci_next_cap(base, offset);
	}
}

static void xhci_bios_handoff(pci_dev *pdev, u8 *cap)
{
	u32 val = ioread32(cap);
	if (val & XHCI_HC_BIOS_OWNED) {
		// Asks by setting the OS bit and waits for firmware to drop its own. On a timeout the
		// firmware bit is cleared by force.
		iowrite32(val | XHCI_HC_OS_OWNED, cap);
		if (handshake(cap, XHCI_HC_BIOS_OWNED, 0, 5000, 10)) {
			dev_warn(&pdev->dev, "xHCI BIOS handoff failed (BIOS bug ?) %08x\n", val);
			iowrite32(val & ~XHCI_HC_BIOS_OWNED, cap);
		}
	}
	/* SMI enables off; the event bits are cleared by writing 1. */
	val = ioread32(cap + XHCI_LEGACY_CONTROL_OFFSET);
	// The mask names the bits to keep, not those to clear; the SMI enables lie outside it and
	// become 0.
	val &= XHCI_LEGACY_DISABLE_SMI;
	val |= XHCI_LEGACY_SMI_EVENTS;
	iowrite32(val, cap + XHCI_LEGACY_CONTROL_OFFSET);
}

static void quirk_usb_handoff_xhci(pci_dev *pdev)
{
	if (!mmio_resource_enabled(pdev, 0))
		return;
	unsigned long len = pci_resource_len(pdev, 0);
	u8 *base = map_bar0(pdev);
	if (!base)
		return;
	long legacy = xhci_find_legacy(base, len);
	// Nothing has been written yet, so a controller that does not respond is just unmapped and
	// left.
	if (legacy < 0) {
		dev_warn(&pdev->dev, "xHCI controller failing to respond");
		iounmap(base);
		return;
	}
	if (legacy)
		xhci_bios_handoff(pdev, base + legacy);
	if (usb_is_intel_switchable_xhci(pdev))
		usb_enable_xhci_ports(pdev);

	u8 *op_reg_base = base + (ioread32(base) & 0xff);
	// The operational registers must not be written while the controller reports not ready. A
	// timeout is logged and the halt is tried anyway.
	if (handshake(op_reg_base + XHCI_STS_OFFSET, XHCI_STS_CNR, 0, 5000, 10))
		dev_warn(&pdev->dev, "xHCI HW not ready after 5 sec (HC bug?) status = 0x%x\n",
			 ioread32(op_reg_base + XHCI_STS_OFFSET));
	u32 cmd = ioread32(op_reg_base);
	// Stops the controller and turns off its interrupt, system-error and wrap-event enables in one
	// write. The halt is then polled every 125 µs, at most 128 times.
	cmd &= ~(XHCI_CMD_RUN | XHCI_CMD_EIE | XHCI_CMD_HSEIE | XHCI_CMD_EWE);
	iowrite32(cmd, op_reg_base);
	if (handshake(op_reg_base + XHCI_STS_OFFSET, XHCI_STS_HALT, 1, XHCI_MAX_HALT_USEC, 125))
		dev_warn(&pdev->dev, "xHCI HW did not halt within %d usec status = 0x%x\n", XHCI_MAX_HALT_USEC,
			 ioread32(op_reg_base + XHCI_STS_OFFSET));
	iounmap(base);
}

void quirk_usb_early_handoff(pci_dev *pdev)
{
	/* A board's own controllers that firmware never touches. */
	if (pdev->vendor == 0x184e)
		return;
	u32 cls = pdev->class_code;
	if (cls != PCI_CLASS_SERIAL_USB_UHCI && cls != PCI_CLASS_SERIAL_USB_OHCI && cls != PCI_CLASS_SERIAL_USB_EHCI &&
	    cls != PCI_CLASS_SERIAL_USB_XHCI)
		return;
	// The handlers need the device's regions decoded. The enable is dropped again at the end, so a
	// driver has to enable the device for itself.
	if (pci_enable_device(pdev) < 0) {
		dev_warn(&pdev->dev, "Can't enable PCI device, BIOS handoff failed.\n");
		return;
	}
	if (cls == PCI_CLASS_SERIAL_USB_UHCI)
		quirk_usb_handoff_uhci(pdev);
	else if (cls == PCI_CLASS_SERIAL_USB_OHCI)
		quirk_usb_handoff_ohci(pdev);
	else if (cls == PCI_CLASS_SERIAL_USB_EHCI)
		quirk_usb_disable_ehci(pdev);
	else
		quirk_usb_handoff_xhci(pdev);
	pci_disable_device(pdev);
}

amd_chipset_info amd_chipset;

/* The south bridge's type from its SMBus function, 0 for none that needs the PLL switch. */
static int amd_sb_type(pci_dev **smbus)
{
	*smbus = pci_get_device(0x1002, 0x4385, nullptr);
	if (*smbus) {
		u8 rev = (*smbus)->revision;
		if (rev >= 0x40)
			return 1;
		if (rev >= 0x30 && rev <= 0x3b)
			return 3;
		return 0;
	}
	*smbus = pci_get_device(0x1022, 0x780b, nullptr);
	if (*smbus && (*smbus)->revision >= 0x11 && (*smbus)->revision <= 0x18)
		return 2;
	return 0;
}

static int amd_nb_type(pci_dev **nb)
{
	static const u16 devices[] = { 0x9601, 0x1510, 0x9600 };
	// The position in the table is the type: 0x9601 gives 1, 0x1510 gives 2 and 0x9600 gives 3.
	// With no match *nb ends up null.
	for (int i = 0; i < 3; i++)
		if ((*nb = pci_get_device(0x1022, devices[i], nullptr)))
			return i + 1;
	return 0;
}

int usb_amd_find_chipset_info()
{
	{
		guard<irqsave> g;
		// A result of 1 takes a count that usb_amd_dev_put gives back. While the count is above 0
		// the stored devices are reused without a new search.
		if (amd_chipset.probe_count > 0) {
			amd_chipset.probe_count++;
			return amd_chipset.probe_result;
		}
	}
	amd_chipset_info info = {};
	info.sb_type = amd_sb_type(&info.smbus_dev);
	if (!info.sb_type) {
		pci_dev_put(info.smbus_dev);
		return 0;
	}
	info.nb_type = amd_nb_type(&info.nb_dev);
	printk(KERN_DEBUG "QUIRK: Enable AMD PLL fix\n");
	info.probe_result = 1;

	// The search ran without the guard, so the count is tested again. The loser of a race drops
	// its own references and shares the stored ones.
	guard<irqsave> g;
	if (amd_chipset.probe_count > 0) {
		/* Another probe filled it meanwhile. */
		pci_dev_put(info.nb_dev);
		pci_dev_put(info.smbus_dev);
		amd_chipset.probe_count++;
		return amd_chipset.probe_result;
	}
	info.probe_count = 1;
	amd_chipset = info;
	return info.probe_result;
}

void usb_amd_dev_put()
{
	pci_dev *nb, *smbus;
	{
		guard<irqsave> g;
		// The last user copies the pointers out and clears the record under the guard, so a later
		// probe starts afresh; the references are put after the guard is released.
		if (--amd_chipset.probe_count > 0)
			return;
		nb = amd_chipset.nb_dev;
		smbus = amd_chipset.smbus_dev;
		amd_chipset = {};
	}
	pci_dev_put(nb);
	pci_dev_put(smbus);
}

/* The south bridge's register window: through the power-management index ports, or its SMBus function. */
static unsigned long amd_ab_window()
{
	if (amd_chipset.sb_type == 3) {
		u32 addr;
		pci_read_config_dword(amd_chipset.smbus_dev, 0xf0, &addr);
		return addr;
	}
	// Port 0xcd6 selects a byte and 0xcd7 reads it: a low byte of 0x40 and a high byte of 0x0c
	// give 0x0c40.
	outb(0xe0, 0xcd6);
	unsigned long low = inb(0xcd7);
	outb(0xe1, 0xcd6);
	unsigned long high = inb(0xcd7);
	return high << 8 | low;
}

static void amd_nb_update(pci_dev *nb, u32 index, u32 clear, u32 set)
{
	u32 val;
	// An index register at 0xe0 selects what 0xe4 reads and writes. The caller holds the guard, so
	// no other update through this code can move the index in between.
	pci_write_config_dword(nb, 0xe0, index);
	pci_read_config_dword(nb, 0xe4, &val);
	pci_write_config_dword(nb, 0xe4, (val & ~clear) | set);
}

static void usb_amd_quirk_pll(bool disable)
{
	guard<irqsave> g;
	// Requests nest: only the first disable and the last enable go on to the hardware. With two
	// isochronous users, the first to finish takes the count from 2 to 1 and changes nothing.
	if (disable ? ++amd_chipset.isoc_reqs > 1 : --amd_chipset.isoc_reqs > 0)
		return;
	if (amd_chipset.sb_type < 1 || amd_chipset.sb_type > 3)
		return;
	unsigned long addr = amd_ab_window();
	// The window is an index port with its data port 4 bytes above. Two steps select the register,
	// which is then read, changed and written back through the data port.
	outl(0x30, addr);
	outl(0x40, addr + 4);
	outl(0x34, addr);
	u32 val = inl(addr + 4);
	if (disable)
		val = (val & ~0x08u) | (1 << 4) | (1 << 9);
	else
		val = (val | 0x08) & ~((1u << 4) | (1u << 9));
	outl(val, addr + 4);

	pci_dev *nb = amd_chipset.nb_dev;
	if (!nb)
		return;
	// From here the sense is reversed: 1 restores normal running and 0 applies the quirk. With 0,
	// bits 4 and 9 of the first register are set and bits 0, 3 and 12 cleared.
	u32 on = disable ? 0 : 1;
	if (amd_chipset.nb_type == 1 || amd_chipset.nb_type == 3) {
		amd_nb_update(nb, 0x10040, 1 | 1 << 3 | 1 << 4 | 1 << 9 | 1 << 12,
			      on | on << 3 | on << 12 | (!on) << 4 | (!on) << 9);
		amd_nb_update(nb, 0x10002, 1 << 8, on << 8);
	} else if (amd_chipset.nb_type == 2) {
		// Bits 7 to 12 of both registers change together: set on enable, cleared on disable.
		amd_nb_update(nb, 0x1100012, 0x3f << 7, on ? 0x3f << 7 : 0);
		amd_nb_update(nb, 0x1100013, 0x3f << 7, on ? 0x3f << 7 : 0);
	}
}

void usb_amd_quirk_pll_disable() { usb_amd_quirk_pll(true); }
void usb_amd_quirk_pll_enable() { usb_amd_quirk_pll(false); }
