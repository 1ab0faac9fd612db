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
		warn_slowpath_null(WARN_SITE("drivers/pci/access.c"), 465);
	dev->block_cfg_access = 0;
	wake_up_all(&pci_cfg_wait);
}
