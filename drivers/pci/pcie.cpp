/*
 * PCI Express payload and read-request sizes, ARI forwarding, latency
 * tolerance reporting, the PCI-X read byte count, and the reset of a
 * single function by the best method it has.
 */
#include "pcie.h"

#include "pm.h"
#include "quirks.h"

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/printk.h>

#include "options.h"

static bool power_of_2_in(int v, int lo, int hi) { return v >= lo && v <= hi && !(v & (v - 1)); }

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
	return 128 << ((ctl & PCI_EXP_DEVCTL_PAYLOAD) >> 5);
}

int pcie_set_mps(pci_dev *dev, int mps)
{
	if (!power_of_2_in(mps, 128, 4096))
		return -EINVAL;
	int v = ilog2((unsigned)mps) - 7;
	u32 devcap;
	pcie_capability_read_dword(dev, PCI_EXP_DEVCAP, &devcap);
	if (v > (int)(devcap & PCI_EXP_DEVCAP_PAYLOAD))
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
		pcie_capability_clear_and_set_word(bridge, PCI_EXP_DEVCTL2, PCI_EXP_DEVCTL2_ARI, 0);
		bridge->ari_enabled = 0;
	}
}

static bool pci_ltr_supported(pci_dev *dev)
{
	u32 cap;
	pcie_capability_read_dword(dev, PCI_EXP_DEVCAP2, &cap);
	return cap & PCI_EXP_DEVCAP2_LTR;
}

int pci_enable_ltr(pci_dev *dev)
{
	if (!pci_ltr_supported(dev))
		return -ENOTSUPP;
	if (PCI_FUNC(dev->devfn))
		return -EINVAL;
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
static int encode_ltr(int lat, u16 *out)
{
	int scale = 0;
	while (lat > (int)PCI_LTR_VALUE_MASK) {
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
	if (v > (int)((stat & PCI_X_STATUS_MAX_READ) >> 21))
		return -E2BIG;
	if (pci_read_config_word(dev, cap + PCI_X_CMD, &cmd))
		return -EINVAL;
	int o = (cmd & PCI_X_CMD_MAX_READ) >> 2;
	if (o == v)
		return 0;
	if (v > o && (dev->bus->bus_flags & PCI_BUS_FLAGS_NO_MMRBC))
		return -EIO;
	cmd = (u16)((cmd & ~PCI_X_CMD_MAX_READ) | v << 2);
	return pci_write_config_word(dev, cap + PCI_X_CMD, cmd) ? -EIO : 0;
}

/* Waits up to 700 ms for the transactions-pending bit of a status register to clear. */
static void wait_pending(pci_dev *dev, int pos, int size, u16 bit)
{
	for (int i = 0; i < 4; i++) {
		if (i)
			msleep((1 << (i - 1)) * 100);
		u16 status = 0;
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
	if (probe)
		return 0;
	pcie_wait_pending_transaction(dev);
	pcie_capability_clear_and_set_word(dev, PCI_EXP_DEVCTL, 0, PCI_EXP_DEVCTL_BCR_FLR);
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
	if (dev->current_state != PCI_D0)
		return -EINVAL;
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
	pci_write_config_word(bridge, PCI_BRIDGE_CONTROL, ctrl & ~PCI_BRIDGE_CTL_BUS_RESET);
	msleep(100);
	return 0;
}

int __pci_dev_reset(pci_dev *dev, int probe)
{
	static int (*const methods[])(pci_dev *, int) = {
		pcie_flr, pci_af_flr, pci_pm_reset, pci_parent_bus_reset,
	};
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
	pci_cfg_access_lock(dev);
	device_lock(&dev->dev);
	int rc = __pci_dev_reset(dev, 0);
	device_unlock(&dev->dev);
	pci_cfg_access_unlock(dev);
	return rc;
}

int __pci_reset_function(pci_dev *dev) { return locked_reset(dev); }

int __pci_reset_function_locked(pci_dev *dev) { return __pci_dev_reset(dev, 0); }

int pci_probe_reset_function(pci_dev *dev) { return __pci_dev_reset(dev, 1); }

/* The standard header around a reset: what the reset clears and the function needs back. */
static void save_header(pci_dev *dev)
{
	for (int i = 0; i < 16; i++)
		pci_read_config_dword(dev, i * 4, &dev->saved_config_space[i]);
}

static void restore_header(pci_dev *dev)
{
	for (int i = 15; i >= 0; i--) {
		u32 now;
		pci_read_config_dword(dev, i * 4, &now);
		if (now != dev->saved_config_space[i])
			pci_write_config_dword(dev, i * 4, dev->saved_config_space[i]);
	}
}

int pci_reset_function(pci_dev *dev)
{
	int rc = __pci_dev_reset(dev, 1);
	if (rc)
		return rc;
	save_header(dev);
	pci_write_config_word(dev, PCI_COMMAND, PCI_COMMAND_INTX_DISABLE);
	rc = locked_reset(dev);
	restore_header(dev);
	return rc;
}
