/*
 * Configuration access: every read and write of a function's configuration
 * space goes through the bus's operations under pci_lock, which masks
 * interrupts so that a controller's address/data register pair is never
 * shared by two accesses.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/pci.h>
#include <qarno/sched.h>
#include <qarno/wait.h>

static DECLARE_WAIT_QUEUE_HEAD(pci_cfg_wait);

namespace {

struct cfg_lock {
	unsigned long flags;
	cfg_lock() : flags(local_irq_save()) {}
	~cfg_lock() { local_irq_restore(flags); }
};

int bus_read(pci_bus *bus, unsigned int devfn, int where, int size, u32 *data)
{
	cfg_lock l;
	return bus->ops->read(bus, devfn, where, size, data);
}

int bus_write(pci_bus *bus, unsigned int devfn, int where, int size, u32 value)
{
	cfg_lock l;
	return bus->ops->write(bus, devfn, where, size, value);
}

bool misaligned(int where, int size) { return where & (size - 1); }

/* With interrupts masked: sleeps (unmasking) until the function is no longer blocked. */
void pci_wait_cfg(pci_dev *dev, unsigned long *flags)
{
	do {
		DEFINE_WAIT(wait);
		prepare_to_wait(&pci_cfg_wait, &wait, TASK_UNINTERRUPTIBLE);
		local_irq_restore(*flags);
		schedule();
		finish_wait(&pci_cfg_wait, &wait);
		*flags = local_irq_save();
	} while (dev->block_cfg_access);
}

int user_read(pci_dev *dev, int where, int size, u32 *data)
{
	*data = ~0u;
	if (misaligned(where, size))
		return -EINVAL;
	unsigned long flags = local_irq_save();
	if (dev->block_cfg_access)
		pci_wait_cfg(dev, &flags);
	int ret = dev->bus->ops->read(dev->bus, dev->devfn, where, size, data);
	local_irq_restore(flags);
	return ret > 0 ? -EINVAL : ret;
}

int user_write(pci_dev *dev, int where, int size, u32 value)
{
	if (misaligned(where, size))
		return -EINVAL;
	unsigned long flags = local_irq_save();
	if (dev->block_cfg_access)
		pci_wait_cfg(dev, &flags);
	int ret = dev->bus->ops->write(dev->bus, dev->devfn, where, size, value);
	local_irq_restore(flags);
	return ret > 0 ? -EINVAL : ret;
}

} // namespace

#define PCI_BUS_ACCESSORS(suffix, type, size)                                                    \
	int pci_bus_read_config_##suffix(pci_bus *bus, unsigned int devfn, int where, type *val)   \
	{                                                                                          \
		if (misaligned(where, size))                                                       \
			return PCIBIOS_BAD_REGISTER_NUMBER;                                        \
		u32 data = 0;                                                                      \
		int res = bus_read(bus, devfn, where, size, &data);                                \
		*val = (type)data;                                                                 \
		return res;                                                                        \
	}                                                                                          \
	int pci_bus_write_config_##suffix(pci_bus *bus, unsigned int devfn, int where, type val)   \
	{                                                                                          \
		if (misaligned(where, size))                                                       \
			return PCIBIOS_BAD_REGISTER_NUMBER;                                        \
		return bus_write(bus, devfn, where, size, val);                                    \
	}                                                                                          \
	int pci_user_read_config_##suffix(pci_dev *dev, int where, type *val)                      \
	{                                                                                          \
		if (misaligned(where, size))                                                       \
			return -EINVAL;                                                            \
		u32 data;                                                                          \
		int ret = user_read(dev, where, size, &data);                                      \
		*val = (type)data;                                                                 \
		return ret;                                                                        \
	}                                                                                          \
	int pci_user_write_config_##suffix(pci_dev *dev, int where, type val)                      \
	{                                                                                          \
		return user_write(dev, where, size, val);                                          \
	}

PCI_BUS_ACCESSORS(byte, u8, 1)
PCI_BUS_ACCESSORS(word, u16, 2)
PCI_BUS_ACCESSORS(dword, u32, 4)

pci_ops *pci_bus_set_ops(pci_bus *bus, pci_ops *ops)
{
	cfg_lock l;
	pci_ops *old = bus->ops;
	bus->ops = ops;
	return old;
}

void pci_cfg_access_lock(pci_dev *dev)
{
	unsigned long flags = local_irq_save();
	if (dev->block_cfg_access)
		pci_wait_cfg(dev, &flags);
	dev->block_cfg_access = 1;
	local_irq_restore(flags);
}

bool pci_cfg_access_trylock(pci_dev *dev)
{
	cfg_lock l;
	if (dev->block_cfg_access)
		return false;
	dev->block_cfg_access = 1;
	return true;
}

void pci_cfg_access_unlock(pci_dev *dev)
{
	cfg_lock l;
	if (!dev->block_cfg_access)
		warn_slowpath_null(WARN_SITE("drivers/pci/access"), 465);
	dev->block_cfg_access = 0;
	wake_up_all(&pci_cfg_wait);
}

/* PCI Express capability registers: those a port type does not implement read 0 and ignore writes. */

namespace {

int pcie_cap_version(const pci_dev *dev) { return dev->pcie_flags_reg & PCI_EXP_FLAGS_VERS; }

bool pcie_downstream_port(const pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_DOWNSTREAM;
}

bool pcie_cap_has_lnkctl(const pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return pcie_cap_version(dev) > 1 || type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_ENDPOINT ||
	       type == PCI_EXP_TYPE_LEG_END;
}

bool pcie_cap_has_sltctl(const pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return pcie_cap_version(dev) > 1 || type == PCI_EXP_TYPE_ROOT_PORT ||
	       (type == PCI_EXP_TYPE_DOWNSTREAM && (dev->pcie_flags_reg & PCI_EXP_FLAGS_SLOT));
}

bool pcie_cap_has_rtctl(const pci_dev *dev)
{
	int type = pci_pcie_type(dev);
	return pcie_cap_version(dev) > 1 || type == PCI_EXP_TYPE_ROOT_PORT || type == PCI_EXP_TYPE_RC_EC;
}

bool pcie_capability_reg_implemented(const pci_dev *dev, int pos)
{
	if (!pci_is_pcie(dev))
		return false;
	switch (pos) {
	case PCI_EXP_FLAGS:
	case PCI_EXP_DEVCAP:
	case PCI_EXP_DEVCTL:
	case PCI_EXP_DEVSTA: return true;
	case PCI_EXP_LNKCAP:
	case PCI_EXP_LNKCTL:
	case PCI_EXP_LNKSTA: return pcie_cap_has_lnkctl(dev);
	case PCI_EXP_SLTCAP:
	case PCI_EXP_SLTCTL:
	case PCI_EXP_SLTSTA: return pcie_cap_has_sltctl(dev);
	case PCI_EXP_RTCTL:
	case PCI_EXP_RTCAP:
	case PCI_EXP_RTSTA: return pcie_cap_has_rtctl(dev);
	case PCI_EXP_DEVCAP2:
	case PCI_EXP_DEVCTL2:
	case PCI_EXP_LNKCAP2:
	case PCI_EXP_LNKCTL2:
	case PCI_EXP_LNKSTA2: return pcie_cap_version(dev) > 1;
	default: return false;
	}
}

/* A downstream port without a slot still shows a device present. */
bool reports_presence(const pci_dev *dev) { return pci_is_pcie(dev) && pcie_downstream_port(dev); }

} // namespace

namespace {

int cap_config_read(pci_dev *dev, int where, u16 *val) { return pci_read_config_word(dev, where, val); }
int cap_config_read(pci_dev *dev, int where, u32 *val) { return pci_read_config_dword(dev, where, val); }
int cap_config_write(pci_dev *dev, int where, u16 val) { return pci_write_config_word(dev, where, val); }
int cap_config_write(pci_dev *dev, int where, u32 val) { return pci_write_config_dword(dev, where, val); }

/* The slot status's presence bit, where a read of width T covers it. */
template <typename T> T absent_value(const pci_dev *dev, int pos)
{
	if (!reports_presence(dev))
		return 0;
	if (sizeof(T) == 2 && pos == PCI_EXP_SLTSTA)
		return PCI_EXP_SLTSTA_PDS;
	if (sizeof(T) == 4 && pos == PCI_EXP_SLTCTL)
		return (T)(PCI_EXP_SLTSTA_PDS << 16);
	return 0;
}

template <typename T> int cap_read(pci_dev *dev, int pos, T *val)
{
	*val = 0;
	if (pos & (sizeof(T) - 1))
		return -EINVAL;
	if (!pcie_capability_reg_implemented(dev, pos)) {
		*val = absent_value<T>(dev, pos);
		return 0;
	}
	int ret = cap_config_read(dev, dev->pcie_cap + pos, val);
	if (ret)
		*val = 0;
	return ret;
}

template <typename T> int cap_write(pci_dev *dev, int pos, T val)
{
	if (pos & (sizeof(T) - 1))
		return -EINVAL;
	if (!pcie_capability_reg_implemented(dev, pos))
		return 0;
	return cap_config_write(dev, dev->pcie_cap + pos, val);
}

template <typename T> int cap_clear_and_set(pci_dev *dev, int pos, T clear, T set)
{
	if (pos & (sizeof(T) - 1))
		return -EINVAL;
	if (!pcie_capability_reg_implemented(dev, pos))
		return 0;
	T val;
	int ret = cap_read(dev, pos, &val);
	if (ret)
		return ret;
	return cap_write<T>(dev, pos, (T)((val & ~clear) | set));
}

} // namespace

int pcie_capability_read_word(pci_dev *dev, int pos, u16 *val) { return cap_read(dev, pos, val); }
int pcie_capability_read_dword(pci_dev *dev, int pos, u32 *val) { return cap_read(dev, pos, val); }
int pcie_capability_write_word(pci_dev *dev, int pos, u16 val) { return cap_write(dev, pos, val); }
int pcie_capability_write_dword(pci_dev *dev, int pos, u32 val) { return cap_write(dev, pos, val); }
int pcie_capability_clear_and_set_word(pci_dev *dev, int pos, u16 clear, u16 set)
{
	return cap_clear_and_set(dev, pos, clear, set);
}
int pcie_capability_clear_and_set_dword(pci_dev *dev, int pos, u32 clear, u32 set)
{
	return cap_clear_and_set(dev, pos, clear, set);
}
