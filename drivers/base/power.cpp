/*
 * The device model's power-management calls: one device's transition,
 * run by its bound driver's operations under the device lock.
 */
#include <qarno/guard.h>
#include <qarno/pm.h>

namespace {

using pm_slot = int (*dev_pm_ops::*)(device *dev);

/* Each system transition: the slot that goes into it and the one that comes back. */
struct transition {
	int event;
	pm_slot going, back;
};
constexpr transition transitions[] = {
	{PM_EVENT_SUSPEND, &dev_pm_ops::suspend, &dev_pm_ops::resume},
	{PM_EVENT_FREEZE, &dev_pm_ops::freeze, &dev_pm_ops::thaw},
	{PM_EVENT_HIBERNATE, &dev_pm_ops::poweroff, &dev_pm_ops::restore},
};

/* The slot of the driver bound to dev, read under the device lock; 0 without one. */
int run_slot(device *dev, pm_slot slot)
{
	guard<mutex_held> g(&dev->mutex);
	const dev_pm_ops *ops = dev->driver ? dev->driver->pm : nullptr;
	if (!ops || !(ops->*slot))
		return 0;
	return (ops->*slot)(dev);
}

const transition *transition_of(pm_message_t state)
{
	for (const transition &t : transitions)
		if (t.event == state.event)
			return &t;
	return nullptr;
}

} // namespace

int device_pm_suspend(device *dev, pm_message_t state)
{
	const transition *t = transition_of(state);
	return t ? run_slot(dev, t->going) : 0;
}

int device_pm_resume(device *dev, pm_message_t state)
{
	const transition *t = transition_of(state);
	return t ? run_slot(dev, t->back) : 0;
}

int device_pm_runtime_suspend(device *dev) { return run_slot(dev, &dev_pm_ops::runtime_suspend); }

int device_pm_runtime_resume(device *dev) { return run_slot(dev, &dev_pm_ops::runtime_resume); }
