/*
 * PCI Express payload and read-request sizes, ARI forwarding, latency
 * tolerance reporting, the PCI-X read byte count, and the reset of a
 * single function by the best method it has.
 */
#include "pcie.h"

#include "pm.h"
#include "quirks.h"

#include <qarno/bug.h>
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/printk.h>

#include "options.h"

// Payload, read-request and byte-count sizes sit in the registers as small exponents, so the
// helpers here convert between bytes and fields and refuse values out of range.
// pcie_bus_configure_settings applies the policy in pcie_bus_config to a bridge first and then to
// the devices below it, since performance mode reads the parent's finished setting. The OBFF and
// LTR enablers recurse upwards before they write, so a device is switched on after the bridges
// above it. Resets meet in __pci_dev_reset, which tries methods in turn and takes -ENOTTY as "not
// this one"; with probe set, the same path only asks whether a method exists.
static bool power_of_2_in(int v, int lo, int hi) { return v >= lo && v <= hi && !(v & (v - 1)); }

// Position of the highest set bit, rounding down: 128 gives 7, and 0 gives -1. Callers check the
// range first, so they never pass 0.
static int ilog2(unsigned int v)
{
	int l = -1;
	while (v) {
		v >>= 1;
		l++;
	}
	return l;
}

int pcie_get_mps(pci_dev *dev)
{
	u16 ctl;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl);
	// The three-bit field is an exponent over 128 bytes: a field of 2 reads as 512.
	return 128 << ((ctl & PCI_EXP_DEVCTL_PAYLOAD) >> 5);
}

int pcie_set_mps(pci_dev *dev, int mps)
{
	if (!power_of_2_in(mps, 128, 4096))
		return -EINVAL;
	// 256 has its top bit at 8, so v is 1 and goes into the register as 1 << 5.
	int v = ilog2((unsigned)mps) - 7;
	/* What discovery read, as a quirk may have lowered it. */
	if (v > dev->pcie_mpss)
		return -EINVAL;
	return pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_PAYLOAD, (u16)(v << 5));
}

int pcie_get_readrq(pci_dev *dev)
{
	u16 ctl;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL, &ctl);
	return 128 << ((ctl & PCI_EXP_DEVCTL_READRQ) >> 12);
}

int pcie_set_readrq(pci_dev *dev, int rq)
{
	if (!power_of_2_in(rq, 128, 4096))
		return -EINVAL;
	// In performance mode a request larger than the device's own payload size is silently cut to
	// it, so set the payload size before the read request. Asking for 4096 with a payload of 256
	// writes 256.
	if (pcie_bus_config == PCIE_BUS_PERFORMANCE) {
		int mps = pcie_get_mps(dev);
		if (mps < rq)
			rq = mps;
	}
	int v = ilog2((unsigned)rq) - 7;
	return pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, PCI_EXP_DEVCTL_READRQ, (u16)(v << 12));
}

void pci_configure_ari(pci_dev *dev)
{
	// Only the device at devfn 0 decides for the bridge above it; other functions return here, so
	// they can't undo the choice.
	if (pcie_ari_disabled || !pci_is_pcie(dev) || dev->devfn)
		return;
	pci_dev *bridge = dev->bus->self;
	if (!bridge)
		return;
	u32 cap;
	pcie_capability_read_dword(bridge, PCI_EXP_DEVCAP2, &cap);
	if (!(cap & PCI_EXP_DEVCAP2_ARI))
		return;
	if (pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ARI)) {
		pcie_capability_clear_and_set_word(bridge, PCI_EXP_DEVCTL2, 0, PCI_EXP_DEVCTL2_ARI);
		bridge->ari_enabled = 1;
	} else {
		// Forwarding is also switched off explicitly, so a setting left in the bridge doesn't
		// outlive a device that lacks the capability.
		pcie_capability_clear_and_set_word(bridge, PCI_EXP_DEVCTL2, PCI_EXP_DEVCTL2_ARI, 0);
		bridge->ari_enabled = 0;
	}
}

/* Lowers *smpss to what dev supports; a hot-plug slot that may take a bigger tree later allows only 128. */
static int pcie_find_smpss(pci_dev *dev, void *data)
{
	u8 *smpss = static_cast<u8 *>(data);
	if (!pci_is_pcie(dev))
		return 0;
	pci_dev *parent = dev->bus->self;
	// True when the bus holds exactly one device: the list is not empty and its first and last
	// entries are the same.
	bool alone = dev->bus->devices.next == dev->bus->devices.prev && !list_empty(&dev->bus->devices);
	if (dev->is_hotplug_bridge && (!alone ||
				       (parent && pci_pcie_type(parent) != PCI_EXP_TYPE_ROOT_PORT)))
		*smpss = 0;
	if (*smpss > dev->pcie_mpss)
		*smpss = dev->pcie_mpss;
	return 0;
}

static void pcie_write_mps(pci_dev *dev, int mps)
{
	// Here the size passed in is ignored: each device gets its own maximum, capped by what its
	// parent is set to now. A device able to do 512 below a bridge set to 256 gets 256.
	if (pcie_bus_config == PCIE_BUS_PERFORMANCE) {
		mps = 128 << dev->pcie_mpss;
		/* Nothing below sends more than its bridge takes. */
		pci_dev *parent = dev->bus->self;
		if (pci_pcie_type(dev) != PCI_EXP_TYPE_ROOT_PORT && parent) {
			int up = pcie_get_mps(parent);
			if (up < mps)
				mps = up;
		}
	}
	if (pcie_set_mps(dev, mps))
		dev_err(&dev->dev, "Failed attempting to set the MPS\n");
}

// Brings the read request in line with the payload size, which must already be written. A refused
// write halves the value and tries again, for example 512, 256, 128; at 64 the loop gives up and
// the error is logged. If the register already holds the value, nothing is written.
static void pcie_write_mrrs(pci_dev *dev)
{
	if (pcie_bus_config != PCIE_BUS_PERFORMANCE)
		return;
	int mrrs = pcie_get_mps(dev);
	while (mrrs != pcie_get_readrq(dev) && mrrs >= 128) {
		if (!pcie_set_readrq(dev, mrrs))
			break;
		dev_warn(&dev->dev, "Failed attempting to set the MRRS\n");
		mrrs /= 2;
	}
	if (mrrs < 128)
		dev_err(&dev->dev, "MRRS was unable to be configured with a safe value.  If problems are experienced, "
				   "try running with pci=pcie_bus_safe.\n");
}

// Walk callback; returning 0 keeps the walk going, so a device that fails is logged and the others
// are still set.
static int pcie_bus_configure_set(pci_dev *dev, void *data)
{
	if (!pci_is_pcie(dev))
		return 0;
	int orig = pcie_get_mps(dev);
	pcie_write_mps(dev, 128 << *static_cast<u8 *>(data));
	pcie_write_mrrs(dev);
	dev_info(&dev->dev, "PCI-E Max Payload Size set to %4d/%4d (was %4d), Max Read Rq %4d\n", pcie_get_mps(dev),
		 128 << dev->pcie_mpss, orig, pcie_get_readrq(dev));
	return 0;
}

void pcie_bus_configure_settings(pci_bus *bus, u8 mpss)
{
	if (!bus->self || !pci_is_pcie(bus->self) || pcie_bus_config == PCIE_BUS_TUNE_OFF)
		return;
	// Exponent 0, or 128 bytes, stands unless the safe policy raises it; performance mode doesn't
	// use it.
	u8 smpss = 0;
	if (pcie_bus_config == PCIE_BUS_SAFE) {
		// The caller's mpss is the starting ceiling. A full pass over the bridge and the tree
		// lowers it to the smallest supported value before a second pass writes anything, so that
		// every device gets the same size.
		smpss = mpss;
		pcie_find_smpss(bus->self, &smpss);
		pci_walk_bus(bus, pcie_find_smpss, &smpss);
	}
	// The bridge goes before its children because pcie_write_mps reads the parent's current size.
	pcie_bus_configure_set(bus->self, &smpss);
	pci_walk_bus(bus, pcie_bus_configure_set, &smpss);
}

// Set once by pci_request_acs and not cleared here; pci_enable_acs does nothing for devices it is
// called on before that.
static int pci_acs_enable;

void pci_request_acs() { pci_acs_enable = 1; }

void pci_enable_acs(pci_dev *dev)
{
	if (!pci_acs_enable)
		return;
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ACS);
	if (!pos)
		return;
	u16 cap, ctrl;
	pci_read_config_word(dev, pos + PCI_ACS_CAP, &cap);
	pci_read_config_word(dev, pos + PCI_ACS_CTRL, &ctrl);
	// Masking with the capability sets only the controls the device has; bits already on stay on.
	ctrl |= cap & (PCI_ACS_SV | PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_UF);
	pci_write_config_word(dev, pos + PCI_ACS_CTRL, ctrl);
}

// True only if all the requested bits are on. An empty request succeeds as long as the capability
// exists.
static bool acs_flags_on(pci_dev *dev, u16 acs_flags)
{
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_ACS);
	if (!pos)
		return false;
	u16 ctrl;
	pci_read_config_word(dev, pos + PCI_ACS_CTRL, &ctrl);
	return (ctrl & acs_flags) == acs_flags;
}

bool pci_acs_enabled(pci_dev *dev, u16 acs_flags)
{
	// A device-specific answer of 0 or more is final; a negative one means the generic rules below
	// decide.
	int ret = pci_dev_specific_acs_enabled(dev, acs_flags);
	if (ret >= 0)
		return ret > 0;
	if (!pci_is_pcie(dev))
		return false;
	/* Functions of one device can talk past the port: only redirection and egress control close that. */
	if (dev->multifunction) {
		// Other flags are dropped from the request rather than failed: a request for PCI_ACS_SV
		// and PCI_ACS_RR tests only PCI_ACS_RR.
		acs_flags &= PCI_ACS_RR | PCI_ACS_CR | PCI_ACS_EC | PCI_ACS_DT;
		return acs_flags_on(dev, acs_flags);
	}
	int type = pci_pcie_type(dev);
	if (type == PCI_EXP_TYPE_DOWNSTREAM || type == PCI_EXP_TYPE_ROOT_PORT)
		return acs_flags_on(dev, acs_flags);
	// A single-function device that is neither a downstream nor a root port has no peer traffic of
	// its own to redirect, so it passes without a capability.
	return true;
}

// Checks start and each bridge above it, and the first failure ends the climb. A null end asks for
// the whole path up to a root bus.
bool pci_acs_path_enabled(pci_dev *start, pci_dev *end, u16 acs_flags)
{
	for (pci_dev *pdev = start;; pdev = pdev->bus->self) {
		if (!pci_acs_enabled(pdev, acs_flags))
			return false;
		// This must come before the step upwards, as a root bus has no bridge in self to go on to.
		if (pci_is_root_bus(pdev->bus))
			return !end;
		if (pdev == end)
			return true;
	}
}

int pci_enable_obff(pci_dev *dev, int type)
{
	u32 cap;
	pcie_capability_read_dword(dev, PCI_EXP_DEVCAP2, &cap);
	if (!(cap & PCI_EXP_DEVCAP2_OBFF_MASK))
		return -ENOTSUPP;
	// Capabilities are checked on the way up and registers written on the way back down, so a
	// bridge without OBFF stops the call before any device has changed.
	if (dev->bus->self) {
		int ret = pci_enable_obff(dev->bus->self, type);
		if (ret)
			return ret;
	}
	u16 ctrl;
	pcie_capability_read_word(dev, PCI_EXP_DEVCTL2, &ctrl);
	// A device that can use the WAKE# signal gets it whatever type was asked for; type matters
	// only for message signalling.
	if (cap & PCI_EXP_DEVCAP2_OBFF_WAKE) {
		ctrl |= PCI_EXP_OBFF_WAKE_EN;
	} else if (type == PCI_EXP_OBFF_SIGNAL_L0) {
		// PCI_EXP_OBFF_WAKE_EN covers both bits of the field, so this leaves any mode that is
		// already on.
		if (!(ctrl & PCI_EXP_OBFF_WAKE_EN))
			ctrl |= PCI_EXP_OBFF_MSGA_EN;
	} else if (type == PCI_EXP_OBFF_SIGNAL_ALWAYS) {
		// The field is cleared first, because the bits of message types A and B together would
		// read as WAKE#.
		ctrl &= ~PCI_EXP_OBFF_WAKE_EN;
		ctrl |= PCI_EXP_OBFF_MSGB_EN;
	} else {
		warn_slowpath_fmt(WARN_SITE("drivers/pci/pci"), 2165, "bad OBFF signal type\n");
		return -ENOTSUPP;
	}
	pcie_capability_write_word(dev, PCI_EXP_DEVCTL2, ctrl);
	return 0;
}

void pci_disable_obff(pci_dev *dev) { pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL2, PCI_EXP_OBFF_WAKE_EN, 0); }

static u16 ido_bits(unsigned long type)
{
	return (u16)((type & PCI_EXP_IDO_REQUEST ? PCI_EXP_IDO_REQ_EN : 0) |
		     (type & PCI_EXP_IDO_COMPLETION ? PCI_EXP_IDO_CMP_EN : 0));
}

void pci_enable_ido(pci_dev *dev, unsigned long type)
{
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL2, 0, ido_bits(type));
}

void pci_disable_ido(pci_dev *dev, unsigned long type)
{
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL2, ido_bits(type), 0);
}

static bool pci_ltr_supported(pci_dev *dev)
{
	u32 cap;
	pcie_capability_read_dword(dev, PCI_EXP_DEVCAP2, &cap);
	return cap & PCI_EXP_DEVCAP2_LTR;
}

int pci_enable_ltr(pci_dev *dev)
{
	/* Only the first function of a device controls it. */
	if (PCI_FUNC(dev->devfn))
		return -EINVAL;
	if (!pci_ltr_supported(dev))
		return -ENOTSUPP;
	// As with OBFF, the checks run up to the top before the first write, and a failure above
	// leaves this device off.
	if (dev->bus->self) {
		int ret = pci_enable_ltr(dev->bus->self);
		if (ret)
			return ret;
	}
	return pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL2, 0, PCI_EXP_DEVCTL2_LTR_EN);
}

int pci_disable_ltr(pci_dev *dev)
{
	if (!pci_ltr_supported(dev) || PCI_FUNC(dev->devfn))
		return 0;
	return pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL2, PCI_EXP_DEVCTL2_LTR_EN, 0);
}

/* A latency as value and scale: value x 32^scale ns, value in 10 bits. */
static int encode_ltr(int lat_ns, u16 *out)
{
	/* Unsigned: rounding up the largest latencies must not overflow. */
	unsigned int lat = (unsigned int)lat_ns, scale = 0;
	while (lat > PCI_LTR_VALUE_MASK) {
		// Rounds up, so the encoded latency is never below the one given: 5000 ns becomes 157 at
		// scale 1, which is 5024 ns.
		lat = (lat + 31) / 32;
		scale++;
	}
	if (scale > 7)
		return -EINVAL;
	*out = (u16)(lat | scale << PCI_LTR_SCALE_SHIFT);
	return 0;
}

int pci_set_ltr(pci_dev *dev, int snoop_lat_ns, int nosnoop_lat_ns)
{
	if (!pci_ltr_supported(dev))
		return -ENOTSUPP;
	u16 snoop, nosnoop;
	// Both values are encoded before either is written, so one that can't be encoded leaves the
	// registers as they were.
	if (encode_ltr(snoop_lat_ns, &snoop) || encode_ltr(nosnoop_lat_ns, &nosnoop))
		return -EINVAL;
	int pos = pci_find_ext_capability(dev, PCI_EXT_CAP_ID_LTR);
	if (!pos)
		return -ENOTSUPP;
	if (pci_write_config_word(dev, pos + PCI_LTR_MAX_SNOOP_LAT, snoop) ||
	    pci_write_config_word(dev, pos + PCI_LTR_MAX_NOSNOOP_LAT, nosnoop))
		return -EIO;
	return 0;
}

int pcix_get_max_mmrbc(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	if (!cap || pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	return 512 << ((stat & PCI_X_STATUS_MAX_READ) >> 21);
}

int pcix_get_mmrbc(pci_dev *dev)
{
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u16 cmd;
	if (!cap || pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	return 512 << ((cmd & PCI_X_CMD_MAX_READ) >> 2);
}

int pcix_set_mmrbc(pci_dev *dev, int mmrbc)
{
	if (!power_of_2_in(mmrbc, 512, 4096))
		return -EINVAL;
	int v = ilog2((unsigned)mmrbc) - 9;
	int cap = pci_find_capability(dev, PCI_CAP_ID_PCIX);
	u32 stat;
	u16 cmd;
	if (!cap || pci_read_config_dword(dev, cap + PCI_X_STATUS, &stat))
		return -EINVAL;
	// Compares exponents: 2048 bytes gives v = 2, which needs a status field of at least 2.
	if (v > (int)((stat & PCI_X_STATUS_MAX_READ) >> 21))
		return -E2BIG;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	int o = (cmd & PCI_X_CMD_MAX_READ) >> 2;
	if (o == v)
		return 0;
	// The bus flag forbids only raising the count; lowering it is still allowed.
	if (v > o && (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_MMRBC))
		return -EIO;
	cmd = (u16)((cmd & ~PCI_X_CMD_MAX_READ) | v << 2);
	return pci_write_config_word(dev, cap + PCI_X_CMD, cmd) ? -EIO : 0;
}

/* Waits up to 700 ms for the transactions-pending bit of a status register to clear. */
static void wait_pending(pci_dev *dev, int pos, int size, u16 bit)
{
	for (int i = 0; i < 4; i++) {
		// Four reads with sleeps of 100, 200 and 400 ms between them; an idle device returns at
		// once without sleeping.
		if (i)
			msleep((1 << (i - 1)) * 100);
		u16 status = 0;
		// The caller gives the register's width, so a one-byte status is not read together with
		// its neighbour.
		if (size == 2) {
			pci_read_config_word(dev, pos, &status);
		} else {
			u8 b;
			pci_read_config_byte(dev, pos, &b);
			status = b;
		}
		if (!(status & bit))
			return;
	}
	dev_err(&dev->dev, "transaction is not cleared; proceeding with reset anyway\n");
}

void pcie_wait_pending_transaction(pci_dev *dev)
{
	wait_pending(dev, dev->pcie_cap + PCI_EXP_DEVSTA, 2, PCI_EXP_DEVSTA_TRPND);
}

static int pcie_flr(pci_dev *dev, int probe)
{
	u32 cap;
	pcie_capability_read_dword(dev, PCI_EXP_DEVCAP, &cap);
	if (!(cap & PCI_EXP_DEVCAP_FLR))
		return -ENOTTY;
	// Support is settled by now, and a probe must leave before anything is waited for or written.
	if (probe)
		return 0;
	pcie_wait_pending_transaction(dev);
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_BCR_FLR);
	// The function gets 100 ms to finish its reset before anyone touches it again.
	msleep(100);
	return 0;
}

static int pci_af_flr(pci_dev *dev, int probe)
{
	int pos = pci_find_capability(dev, PCI_CAP_ID_AF);
	if (!pos)
		return -ENOTTY;
	u8 cap;
	pci_read_config_byte(dev, pos + PCI_AF_CAP, &cap);
	if (!(cap & PCI_AF_CAP_TP) || !(cap & PCI_AF_CAP_FLR))
		return -ENOTTY;
	if (probe)
		return 0;
	wait_pending(dev, pos + PCI_AF_STATUS, 1, PCI_AF_STATUS_TP);
	pci_write_config_byte(dev, pos + PCI_AF_CTRL, PCI_AF_CTRL_FLR);
	msleep(100);
	return 0;
}

// Resets by a trip from D0 to D3hot and back, which works only if the device loses its state on
// the way; the No_Soft_Reset bit says it does not.
static int pci_pm_reset(pci_dev *dev, int probe)
{
	if (!dev->pm_cap)
		return -ENOTTY;
	u16 csr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &csr);
	if (csr & PCI_PM_CTRL_NO_SOFT_RESET)
		return -ENOTTY;
	if (probe)
		return 0;
	// Not -ENOTTY, so __pci_dev_reset stops here instead of trying the bus reset. A probe returns
	// earlier and doesn't test the power state.
	if (dev->current_state != PCI_D0)
		return -EINVAL;
	// The longer of the device's own delay and the global one, slept after each of the two
	// transitions.
	unsigned int wait = dev->d3_delay > pci_pm_d3_delay ? dev->d3_delay : pci_pm_d3_delay;
	csr = (u16)((csr & ~PCI_PM_CTRL_STATE_MASK) | PCI_D3hot);
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	msleep(wait);
	csr &= ~PCI_PM_CTRL_STATE_MASK;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, csr);
	msleep(wait);
	return 0;
}

static int pci_parent_bus_reset(pci_dev *dev, int probe)
{
	// The secondary bus reset hits everything below the bridge, so it is used only if dev is the
	// sole device on the bus and has no bus beneath it.
	if (pci_is_root_bus(dev->bus) || dev->subordinate || !dev->bus->self)
		return -ENOTTY;
	pci_dev *pdev;
	list_for_each_entry(pdev, &dev->bus->devices, bus_list)
		if (pdev != dev)
			return -ENOTTY;
	if (probe)
		return 0;
	pci_dev *bridge = dev->bus->self;
	u16 ctrl;
	pci_read_config_word(bridge, PCI_BRIDGE_CONTROL, &ctrl);
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctrl | PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	// The bit is not self-clearing: the bus stays in reset until this write, and the second sleep
	// gives the device time to recover.
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctrl & ~PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	return 0;
}

int __pci_dev_reset(pci_dev *dev, int probe)
{
	static int (*const methods[])(pci_dev *, int) = {
		pcie_flr, pci_af_flr, pci_pm_reset, pci_parent_bus_reset,
	};
	// The device's own method goes first; any result but -ENOTTY, errors included, is final and
	// keeps the generic methods from running.
	int rc = pci_dev_specific_reset(dev, probe);
	if (rc != -ENOTTY)
		return rc;
	for (auto method : methods) {
		rc = method(dev, probe);
		if (rc != -ENOTTY)
			return rc;
	}
	return -ENOTTY;
}

static int locked_reset(pci_dev *dev)
{
	// Config access is blocked before the device lock is taken, and the two are released in
	// reverse order; keep this order wherever both are needed.
	pci_cfg_access_lock(dev);
	device_lock(&dev->dev);
	int rc = __pci_dev_reset(dev, 0);
	device_unlock(&dev->dev);
	pci_cfg_access_unlock(dev);
	return rc;
}

int __pci_reset_function(pci_dev *dev) { return locked_reset(dev); }

// Takes neither lock, so the caller must hold them; like __pci_reset_function, it doesn't save or
// restore config space.
int __pci_reset_function_locked(pci_dev *dev) { return __pci_dev_reset(dev, 0); }

int pci_probe_reset_function(pci_dev *dev) { return __pci_dev_reset(dev, 1); }

int pci_reset_function(pci_dev *dev)
{
	// Probing first means a device with no reset method is left undisturbed.
	int rc = __pci_dev_reset(dev, 1);
	if (rc)
		return rc;
	/* A reset clears the Express controls too (payload sizes among them): they come back with the header. */
	pci_save_state(dev);
	// Writing this bit alone also clears I/O and memory decoding and bus mastering, so the device
	// is quiet when the reset begins.
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
	rc = locked_reset(dev);
	// Runs even if the reset failed, since the command register has been overwritten by then.
	pci_restore_state(dev);
	return rc;
}
