/*
 * The device class "ieee80211": every registered wiphy is /sys/class/
 * ieee80211/phyN with read-only attributes that describe it. The class
 * release frees the registry record when the last reference goes, and
 * system suspend and resume are handed to the driver.
 */
#include "core.h"

#include <qarno/kernel.h>
#include <qarno/kobject.h>
#include <qarno/rtnetlink.h>
#include <qarno/time.h>

static ssize_t index_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%d\n", dev_to_rdev(dev)->wiphy_idx);
}

static ssize_t macaddress_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%pM\n", dev_to_rdev(dev)->wiphy.perm_addr);
}

static ssize_t address_mask_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%pM\n", dev_to_rdev(dev)->wiphy.addr_mask);
}

static ssize_t addresses_show(device *dev, device_attribute *, char *buf)
{
	wiphy *wiphy = &dev_to_rdev(dev)->wiphy;
	if (!wiphy->addresses)
		return sprintf(buf, "%pM\n", wiphy->perm_addr);
	char *start = buf;
	for (int i = 0; i < wiphy->n_addresses; i++)
		buf += sprintf(buf, "%pM\n", wiphy->addresses[i].addr);
	return buf - start;
}

static ssize_t name_show(device *dev, device_attribute *, char *buf)
{
	return sprintf(buf, "%s\n", dev_name(dev));
}

static device_attribute ieee80211_dev_attrs[] = {
	__ATTR(index, 0444, index_show, nullptr),
	__ATTR(macaddress, 0444, macaddress_show, nullptr),
	__ATTR(address_mask, 0444, address_mask_show, nullptr),
	__ATTR(addresses, 0444, addresses_show, nullptr),
	__ATTR(name, 0444, name_show, nullptr),
	__ATTR_NULL,
};

static void wiphy_dev_release(device *dev) { cfg80211_dev_free(dev_to_rdev(dev)); }

static int wiphy_uevent(device *, kobj_uevent_env *) { return 0; }

static int wiphy_suspend(device *dev, pm_message_t)
{
	cfg80211_rdev *rdev = dev_to_rdev(dev);
	int ret = 0;
	rdev->suspend_at = get_seconds();
	if (rdev->ops->suspend) {
		rtnl_lock();
		if (rdev->wiphy.registered)
			ret = rdev->ops->suspend(&rdev->wiphy, rdev->wowlan);
		rtnl_unlock();
	}
	return ret;
}

static int wiphy_resume(device *dev)
{
	cfg80211_rdev *rdev = dev_to_rdev(dev);
	int ret = 0;
	/* The table ages by the time spent asleep, so stale entries still expire. */
	cfg80211_bss_age(rdev, get_seconds() - rdev->suspend_at);
	if (rdev->ops->resume) {
		rtnl_lock();
		if (rdev->wiphy.registered)
			ret = rdev->ops->resume(&rdev->wiphy);
		rtnl_unlock();
	}
	return ret;
}

device_class ieee80211_class = {
	.name = "ieee80211",
	.owner = nullptr,
	.class_attrs = nullptr,
	.dev_attrs = ieee80211_dev_attrs,
	.dev_bin_attrs = nullptr,
	.dev_kobj = nullptr,
	.dev_uevent = wiphy_uevent,
	.devnode = nullptr,
	.class_release = nullptr,
	.dev_release = wiphy_dev_release,
	/* One network namespace: the devices need no tag. */
	.ns_type = nullptr,
	.ns = nullptr,
	.p = nullptr,
	.suspend = wiphy_suspend,
	.resume = wiphy_resume,
};

int wiphy_sysfs_init() { return class_register(&ieee80211_class); }

void wiphy_sysfs_exit() { class_unregister(&ieee80211_class); }
