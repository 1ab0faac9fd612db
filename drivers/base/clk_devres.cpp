/* Managed clocks, and the bus notifier that forces bound devices' clocks on. */
#include <qarno/bug.h>
#include <qarno/clk.h>
#include <qarno/errno.h>
#include "base.h"

namespace {

// Ties clock references to a device's lifetime, and switches clocks as drivers bind and unbind.
// devm_clk_get keeps the clock in a devres record whose release callback calls clk_put, and
// devm_clk_put finds that record through devm_clk_match. Separately, pm_clk_add_notifier installs
// pm_clk_notify, which turns the block's clocks on at BUS_NOTIFY_BIND_DRIVER and off at
// BUS_NOTIFY_UNBOUND_DRIVER.
constexpr const char *DEVRES_FILE = WARN_SITE("drivers/base/devres");

void devm_clk_release(device *, void *res) { clk_put(*static_cast<clk **>(res)); }

int devm_clk_match(device *, void *res, void *data)
{
	clk **c = static_cast<clk **>(res);
	if (!*c) {
		warn_slowpath_null(DEVRES_FILE, __LINE__);
		return 0;
	}
	return *c == data;
}

void pm_clk_switch(device *dev, const char *id, bool on)
{
	clk *c = clk_get(dev, id);
	// A clock that cannot be had is passed over, so the rest of the list is still switched.
	if (IS_ERR(c))
		return;
	if (on)
		clk_enable(c);
	else
		clk_disable(c);
	clk_put(c);
	dev_info(dev, on ? "Runtime PM disabled, clock forced on.\n" : "Runtime PM disabled, clock forced off.\n");
}

/* The block's clocks for dev, or the unnamed one when the list is empty. */
void pm_clk_each(device *dev, pm_clk_notifier_block *clknb, bool on)
{
	const char *const *ids = clknb->con_ids;
	if (!*ids)
		pm_clk_switch(dev, nullptr, on);
	for (; *ids; ids++)
		pm_clk_switch(dev, *ids, on);
}

int pm_clk_notify(notifier_block *nb, unsigned long action, void *data)
{
	pm_clk_notifier_block *clknb = container_of(nb, pm_clk_notifier_block, nb);
	if (action == BUS_NOTIFY_BIND_DRIVER)
		pm_clk_each(static_cast<device *>(data), clknb, true);
	else if (action == BUS_NOTIFY_UNBOUND_DRIVER)
		pm_clk_each(static_cast<device *>(data), clknb, false);
	return 0;
}

} // namespace

clk *devm_clk_get(device *dev, const char *id)
{
	// Allocating the record first means that no failing step follows a successful clk_get, so the
	// clock cannot be left without an owner.
	clk **ptr = static_cast<clk **>(devres_alloc(devm_clk_release, sizeof(*ptr), GFP_KERNEL));
	if (!ptr)
		return ERR_PTR<clk>(-ENOMEM);
	clk *c = clk_get(dev, id);
	if (IS_ERR(c)) {
		devres_free(ptr);
		return c;
	}
	*ptr = c;
	devres_add(dev, ptr);
	return c;
}

void devm_clk_put(device *dev, clk *c)
{
	if (devres_release(dev, devm_clk_release, devm_clk_match, c))
		warn_slowpath_null(DEVRES_FILE, __LINE__);
}

void pm_clk_add_notifier(bus_type *bus, pm_clk_notifier_block *clknb)
{
	if (!bus || !clknb)
		return;
	clknb->nb.notifier_call = pm_clk_notify;
	bus_register_notifier(bus, &clknb->nb);
}
