/*
 * Power states of PCI functions through their power-management
 * capability, wake-up (PME#) arming, and the poll of functions whose
 * wake-up signal may never arrive.
 */
#include "pm.h"

#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/mutex.h>
#include <qarno/pci.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/slab.h>
#include <qarno/workqueue.h>

// Moves PCI functions between power states through their control register and, when an ops table
// is registered, through platform hooks. pci_pm_init must run first: it records the capability
// offset, supported states and PME# bits that later calls test, and a pm_cap of 0 marks a function
// without usable power management. On the way up to D0 pci_set_power_state does the platform step
// before the register write, on the way down after it. Arming a wake-up sets the PME# enable bit
// and, while pme_poll is set, queues a record on a mutex-guarded list that a delayed work item
// scans until it is empty.
unsigned int pci_pm_d3_delay;

static const pci_platform_pm_ops *pci_platform_pm;

// Refuses a table that lacks one of the four hooks tested here, so the wrappers below can call
// those without a test. run_wake may stay null, which is why platform_pci_run_wake checks it by
// itself. ops is dereferenced at once and must not be null.
int pci_set_platform_pm(const pci_platform_pm_ops *ops)
{
	if (!ops->is_manageable || !ops->set_state || !ops->choose_state || !ops->sleep_wake)
		return -EINVAL;
	pci_platform_pm = ops;
	return 0;
}

static bool platform_pci_power_manageable(pci_dev *dev)
{
	return pci_platform_pm && pci_platform_pm->is_manageable(dev);
}

static int platform_pci_set_power_state(pci_dev *dev, pci_power_t t)
{
	return pci_platform_pm ? pci_platform_pm->set_state(dev, t) : -ENOSYS;
}

static pci_power_t platform_pci_choose_state(pci_dev *dev)
{
	return pci_platform_pm ? pci_platform_pm->choose_state(dev) : PCI_POWER_ERROR;
}

static int platform_pci_sleep_wake(pci_dev *dev, bool enable)
{
	return pci_platform_pm ? pci_platform_pm->sleep_wake(dev, enable) : -ENODEV;
}

static int platform_pci_run_wake(pci_dev *dev, bool enable)
{
	return pci_platform_pm && pci_platform_pm->run_wake ? pci_platform_pm->run_wake(dev, enable) : -ENODEV;
}

static int platform_wake(pci_dev *dev, bool runtime, bool enable)
{
	return runtime ? platform_pci_run_wake(dev, enable) : platform_pci_sleep_wake(dev, enable);
}

// The bridge directly above can rule out D1 and D2 as well; bridges further up are not asked. On a
// root bus self is null, hence the test.
static bool no_d1d2(const pci_dev *dev)
{
	return dev->no_d1d2 || (dev->bus->self && dev->bus->self->no_d1d2);
}

// The longer of the function's own delay and the global one, in milliseconds: 10 and 0 give 10, 10
// and 120 give 120.
static unsigned int d3_wait(const pci_dev *dev)
{
	return dev->d3_delay > pci_pm_d3_delay ? dev->d3_delay : pci_pm_d3_delay;
}

void pci_pm_init(pci_dev *dev)
{
	dev->wakeup_prepared = 0;
	// Cleared first, so that both early returns below leave the function marked as unmanaged.
	dev->pm_cap = 0;
	int pm = pci_find_capability(dev, PCI_CAP_ID_PM);
	if (!pm)
		return;
	u16 pmc;
	pci_read_config_word(dev, pm + PCI_PM_PMC, &pmc);
	if ((pmc & PCI_PM_CAP_VER_MASK) > 3) {
		dev_err(&dev->dev, "unsupported PM cap regs version (%u)\n", pmc & PCI_PM_CAP_VER_MASK);
		return;
	}
	dev->pm_cap = pm;
	dev->d3_delay = PCI_PM_D3_WAIT;
	dev->d3cold_delay = PCI_PM_D3COLD_WAIT;
	dev->d3cold_allowed = 1;
	dev->d1_support = 0;
	dev->d2_support = 0;
	if (!no_d1d2(dev)) {
		dev->d1_support = !!(pmc & PCI_PM_CAP_D1);
		dev->d2_support = !!(pmc & PCI_PM_CAP_D2);
		if (dev->d1_support || dev->d2_support)
			dev_printk(KERN_DEBUG, &dev->dev, "supports%s%s\n", dev->d1_support ? " D1" : "",
				   dev->d2_support ? " D2" : "");
	}
	pmc &= PCI_PM_CAP_PME_MASK;
	if (pmc) {
		dev_printk(KERN_DEBUG, &dev->dev, "PME# supported from%s%s%s%s%s\n",
			   (pmc & PCI_PM_CAP_PME_D0) ? " D0" : "", (pmc & PCI_PM_CAP_PME_D1) ? " D1" : "",
			   (pmc & PCI_PM_CAP_PME_D2) ? " D2" : "", (pmc & PCI_PM_CAP_PME_D3) ? " D3hot" : "",
			   (pmc & PCI_PM_CAP_PME_D3cold) ? " D3cold" : "");
		// After the shift, bit n stands for PME# from state n: 0xc800 becomes 0x19, which is D0,
		// D3hot and D3cold. pci_pme_capable tests 1 << state against this.
		dev->pme_support = pmc >> PCI_PM_CAP_PME_SHIFT;
		// Polling is assumed to be needed until pme_wakeup clears the flag.
		dev->pme_poll = 1;
		device_set_wakeup_capable(&dev->dev, true);
		pci_pme_active(dev, false);
	} else {
		dev->pme_support = 0;
	}
}

// At most 10 messages in 5 seconds, shared by all functions, so a stubborn one does not flood the
// log.
static DEFINE_RATELIMIT_STATE(refused_state, 5 * HZ, 10);

// Writes the state field, waits as long as the transition needs and reads the word back, so
// current_state holds what the hardware did. A refused change is logged but still returns 0; a
// caller that must know compares current_state.
int pci_raw_set_power_state(pci_dev *dev, pci_power_t state)
{
	if (dev->current_state == state)
		return 0;
	if (!dev->pm_cap)
		return -EIO;
	if (state < PCI_D0 || state > PCI_D3hot)
		return -EINVAL;
	// Between sleep states the move may only go deeper: D1 to D3hot passes, D3hot to D1 has to go
	// by way of D0.
	if (state != PCI_D0 && dev->current_state <= PCI_D3cold && dev->current_state > state) {
		dev_err(&dev->dev, "invalid power transition (from state %d to %d)\n", dev->current_state, state);
		return -EINVAL;
	}
	if ((state == PCI_D1 && !dev->d1_support) || (state == PCI_D2 && !dev->d2_support))
		return -EIO;

	u16 pmcsr;
	bool need_restore = false;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	switch (dev->current_state) {
	case PCI_D0:
	case PCI_D1:
	case PCI_D2:
		pmcsr = (u16)((pmcsr & ~PCI_PM_CTRL_STATE_MASK) | state);
		break;
	default:
		// Without the no-soft-reset bit a function leaving D3hot is reset and loses its BAR
		// addresses, so they are written again from the resources at the end. This has to be
		// decided before the write.
		if ((pmcsr & PCI_PM_CTRL_STATE_MASK) == PCI_D3hot && !(pmcsr & PCI_PM_CTRL_NO_SOFT_RESET))
			need_restore = true;
		// Zero selects D0 and also turns PME# generation off.
		pmcsr = 0;
		break;
	}
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);
	// The function must be left alone until the delay has passed; the read-back below relies on
	// it.
	if (state == PCI_D3hot || dev->current_state == PCI_D3hot)
		msleep(d3_wait(dev));
	else if (state == PCI_D2 || dev->current_state == PCI_D2)
		udelay(PCI_PM_D2_DELAY);

	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	dev->current_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
	if (dev->current_state != state && __ratelimit(&refused_state))
		dev_info(&dev->dev, "Refused to change power state, currently in D%d\n", dev->current_state);
	if (need_restore)
		for (int i = 0; i < PCI_BRIDGE_RESOURCES; i++)
			pci_update_resource(dev, i);
	return 0;
}

void pci_update_current_state(pci_dev *dev, pci_power_t state)
{
	// Without a register to read, the caller's state is taken as the truth.
	if (!dev->pm_cap) {
		dev->current_state = state;
		return;
	}
	if (dev->current_state == PCI_D3cold)
		return;
	// A function in D3cold cannot answer a configuration read, so this state is recorded instead
	// of read.
	if (state == PCI_D3cold) {
		dev->current_state = PCI_D3cold;
		return;
	}
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	dev->current_state = pmcsr & PCI_PM_CTRL_STATE_MASK;
}

int pci_platform_power_transition(pci_dev *dev, pci_power_t state)
{
	int error;
	if (platform_pci_power_manageable(dev)) {
		error = platform_pci_set_power_state(dev, state);
		if (!error)
			pci_update_current_state(dev, state);
	} else {
		error = -ENODEV;
	}
	// Neither the platform nor the capability can lower the power here, so the function counts as
	// fully on; the error is still returned.
	if (error && !dev->pm_cap)
		dev->current_state = PCI_D0;
	return error;
}

static int set_d3cold(pci_dev *dev, void *)
{
	dev->current_state = PCI_D3cold;
	return 0;
}

// Cutting the power of a bridge takes the functions behind it down too, so their records must
// follow.
static void pci_bus_set_d3cold(pci_dev *dev)
{
	if (dev->subordinate)
		pci_walk_bus(dev->subordinate, set_d3cold, nullptr);
}

static int complete_power_transition(pci_dev *dev, pci_power_t state)
{
	int ret = pci_platform_power_transition(dev, state);
	if (!ret && state == PCI_D3cold)
		pci_bus_set_d3cold(dev);
	return ret;
}

int __pci_complete_power_transition(pci_dev *dev, pci_power_t state)
{
	if (state <= PCI_D0)
		return -EINVAL;
	return complete_power_transition(dev, state);
}

void pci_wakeup_bus(pci_bus *) {}

// Clamps the state to the range D0 to D3cold. Requests that are dropped also return 0: D1 or D2
// where they are ruled out, and D3 for functions flagged PCI_DEV_FLAGS_NO_D3.
int pci_set_power_state(pci_dev *dev, pci_power_t state)
{
	if (state > PCI_D3cold)
		state = PCI_D3cold;
	else if (state < PCI_D0)
		state = PCI_D0;
	else if ((state == PCI_D1 || state == PCI_D2) && no_d1d2(dev))
		return 0;
	if (dev->current_state == state)
		return 0;

	// Power has to be back before the register write, because an unpowered function ignores it.
	// After a runtime D3cold the function is also given d3cold_delay.
	if (state == PCI_D0) {
		pci_platform_power_transition(dev, PCI_D0);
		if (dev->runtime_d3cold) {
			msleep(dev->d3cold_delay);
			if (dev->subordinate)
				pci_wakeup_bus(dev->subordinate);
		}
	}
	if (state >= PCI_D3hot && (dev->dev_flags & PCI_DEV_FLAGS_NO_D3))
		return 0;

	// The register knows nothing deeper than D3hot, so D3cold is written as D3hot and the platform
	// then cuts the power. If that later step succeeds it overrides an error from the register
	// write.
	int error = pci_raw_set_power_state(dev, state > PCI_D3hot ? PCI_D3hot : state);
	if (state > PCI_D0 && !complete_power_transition(dev, state))
		error = 0;
	return error;
}

int pci_power_up(pci_dev *dev)
{
	if (platform_pci_power_manageable(dev))
		platform_pci_set_power_state(dev, PCI_D0);
	int error = pci_raw_set_power_state(dev, PCI_D0);
	pci_update_current_state(dev, PCI_D0);
	return error;
}

pci_power_t pci_choose_state(pci_dev *dev, int event)
{
	if (!dev->pm_cap)
		return PCI_D0;
	// A platform choice wins over the event table below.
	pci_power_t ret = platform_pci_choose_state(dev);
	if (ret != PCI_POWER_ERROR)
		return ret;
	switch (event) {
	case PM_EVENT_ON:
		return PCI_D0;
	case PM_EVENT_FREEZE:
	case PM_EVENT_PRETHAW:
	case PM_EVENT_SUSPEND:
	case PM_EVENT_HIBERNATE:
		return PCI_D3hot;
	default:
		/* A caller error: stay powered rather than guess. */
		dev_info(&dev->dev, "unrecognized suspend event %d\n", event);
		return PCI_D0;
	}
}

bool pci_pme_capable(pci_dev *dev, pci_power_t state)
{
	return dev->pm_cap && (dev->pme_support & (1 << state));
}

// Clears a pending PME# and returns true if it was enabled, in which case it is disabled too. The
// status bit is cleared by writing 1, so the word goes back with that bit still set.
bool pci_check_pme_status(pci_dev *dev)
{
	if (!dev->pm_cap)
		return false;
	int pmcsr_pos = dev->pm_cap + PCI_PM_CTRL;
	u16 pmcsr;
	pci_read_config_word(dev, pmcsr_pos, &pmcsr);
	if (!(pmcsr & PCI_PM_CTRL_PME_STATUS))
		return false;
	bool ret = false;
	if (pmcsr & PCI_PM_CTRL_PME_ENABLE) {
		pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
		ret = true;
	}
	pci_write_config_word(dev, pmcsr_pos, pmcsr);
	return ret;
}

// A signal did arrive, so polling can end: with the flag at 0 the next scan drops the record.
static int pme_wakeup(pci_dev *dev, void *)
{
	dev->pme_poll = 0;
	pci_check_pme_status(dev);
	return 0;
}

void pci_pme_wakeup_bus(pci_bus *bus)
{
	if (bus)
		pci_walk_bus(bus, pme_wakeup, nullptr);
}

/* Functions whose PME# may never be signalled: their status is cleared by a poll. */
struct pci_pme_device {
	list_head list;
	pci_dev *dev;
};

static LIST_HEAD(pci_pme_list);
static DEFINE_MUTEX(pci_pme_list_mutex);
static delayed_work pci_pme_work;

static void pci_pme_list_scan(work_item *)
{
	mutex_lock(&pci_pme_list_mutex);
	pci_pme_device *pme_dev, *n;
	list_for_each_entry_safe(pme_dev, n, &pci_pme_list, list) {
		if (pme_dev->dev->pme_poll) {
			// Behind a bridge that is not in D0 the function cannot be reached; its record waits
			// for a later round.
			pci_dev *bridge = pme_dev->dev->bus->self;
			if (bridge && bridge->current_state != PCI_D0)
				continue;
			pci_check_pme_status(pme_dev->dev);
		} else {
			list_del(&pme_dev->list);
			kfree(pme_dev);
		}
	}
	if (!list_empty(&pci_pme_list))
		schedule_delayed_work(&pci_pme_work, msecs_to_jiffies(PME_TIMEOUT));
	mutex_unlock(&pci_pme_list_mutex);
}

unsigned int pci_pme_poll_entries(const pci_dev *dev)
{
	mutex_lock(&pci_pme_list_mutex);
	unsigned int n = 0;
	pci_pme_device *pme_dev;
	list_for_each_entry(pme_dev, &pci_pme_list, list)
		n += pme_dev->dev == dev;
	mutex_unlock(&pci_pme_list_mutex);
	return n;
}

void pci_pme_active(pci_dev *dev, bool enable)
{
	if (!dev->pm_cap)
		return;
	u16 pmcsr;
	pci_read_config_word(dev, dev->pm_cap + PCI_PM_CTRL, &pmcsr);
	// Writing the status bit as 1 clears a stale event in the same write that arms or disarms.
	pmcsr |= PCI_PM_CTRL_PME_STATUS | PCI_PM_CTRL_PME_ENABLE;
	if (!enable)
		pmcsr &= ~PCI_PM_CTRL_PME_ENABLE;
	pci_write_config_word(dev, dev->pm_cap + PCI_PM_CTRL, pmcsr);

	if (!dev->pme_poll)
		return;
	if (enable) {
		auto *pme_dev = (pci_pme_device *)kmalloc(sizeof(pci_pme_device), GFP_KERNEL);
		if (!pme_dev)
			return;
		pme_dev->dev = dev;
		mutex_lock(&pci_pme_list_mutex);
		list_add(&pme_dev->list, &pci_pme_list);
		// The new record is alone on the list, so no scan is pending and one is started here. With
		// older records present, the scan rearms itself.
		if (pme_dev->list.next == &pci_pme_list) {
			if (!pci_pme_work.work.func)
				INIT_DELAYED_WORK(&pci_pme_work, pci_pme_list_scan);
			schedule_delayed_work(&pci_pme_work, msecs_to_jiffies(PME_TIMEOUT));
		}
		mutex_unlock(&pci_pme_list_mutex);
	} else {
		mutex_lock(&pci_pme_list_mutex);
		pci_pme_device *pme_dev;
		list_for_each_entry(pme_dev, &pci_pme_list, list) {
			if (pme_dev->dev == dev) {
				list_del(&pme_dev->list);
				kfree(pme_dev);
				break;
			}
		}
		mutex_unlock(&pci_pme_list_mutex);
	}
}

int __pci_enable_wake(pci_dev *dev, pci_power_t state, bool runtime, bool enable)
{
	if (enable && !runtime && !pci_may_wakeup(dev))
		return -EINVAL;
	// A repeated call ends here without touching the hardware.
	if (enable == !!dev->wakeup_prepared)
		return 0;
	int ret = 0;
	if (enable) {
		// With PME# available a platform refusal is ignored. Without it the platform is the sole
		// means of waking, so its error is returned and wakeup_prepared stays 0.
		if (pci_pme_capable(dev, state)) {
			pci_pme_active(dev, true);
			platform_wake(dev, runtime, true);
		} else {
			ret = platform_wake(dev, runtime, true);
		}
		if (!ret)
			dev->wakeup_prepared = 1;
	} else {
		platform_wake(dev, runtime, false);
		pci_pme_active(dev, false);
		dev->wakeup_prepared = 0;
	}
	return ret;
}

int pci_wake_from_d3(pci_dev *dev, bool enable)
{
	return __pci_enable_wake(dev, pci_pme_capable(dev, PCI_D3cold) ? PCI_D3cold : PCI_D3hot, false, enable);
}

pci_power_t pci_target_state(pci_dev *dev)
{
	if (platform_pci_power_manageable(dev)) {
		pci_power_t state = platform_pci_choose_state(dev);
		switch (state) {
		case PCI_POWER_ERROR:
		case PCI_UNKNOWN:
			return PCI_D3hot;
		case PCI_D1:
		case PCI_D2:
			return no_d1d2(dev) ? PCI_D3hot : state;
		default:
			return state;
		}
	}
	if (!dev->pm_cap)
		return PCI_D0;
	if (pci_may_wakeup(dev) && dev->pme_support) {
		// Looks for the deepest state that can signal PME#: a pme_support of 0x07 gives D2. If D0
		// alone qualifies, the function stays on.
		for (pci_power_t state = PCI_D3hot; state > PCI_D0; state--)
			if (dev->pme_support & (1 << state))
				return state;
		return PCI_D0;
	}
	return PCI_D3hot;
}

int pci_prepare_to_sleep(pci_dev *dev)
{
	pci_power_t target = pci_target_state(dev);
	if (target > PCI_D3hot)
		target = PCI_D3hot;
	// Wake-up is armed while the function is still powered, and undone below if the state change
	// fails.
	__pci_enable_wake(dev, target, false, pci_may_wakeup(dev));
	int error = pci_set_power_state(dev, target);
	if (error)
		__pci_enable_wake(dev, target, false, false);
	return error;
}

int pci_back_from_sleep(pci_dev *dev)
{
	__pci_enable_wake(dev, PCI_D0, false, false);
	return pci_set_power_state(dev, PCI_D0);
}

int pci_finish_runtime_suspend(pci_dev *dev)
{
	pci_power_t target = pci_target_state(dev);
	// Set before the power goes, because pci_set_power_state reads it on the way back to D0.
	dev->runtime_d3cold = target == PCI_D3cold;
	__pci_enable_wake(dev, target, true, false);
	int error = pci_set_power_state(dev, target);
	if (error) {
		__pci_enable_wake(dev, target, true, false);
		dev->runtime_d3cold = 0;
	}
	return error;
}

bool pci_dev_run_wake(pci_dev *) { return false; }

int pci_set_pcie_reset_state(pci_dev *, int) { return -EINVAL; }
