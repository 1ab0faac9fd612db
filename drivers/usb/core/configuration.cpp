/*
 * Configurations and interfaces: choosing a configuration (one interface
 * device per interface of it, registered so that drivers bind), changing
 * an interface's alternate setting, sending the active configuration
 * again, tearing a configuration down, and keeping the device's endpoint
 * tables in step with what the device has been told.
 *
 * Callers hold the device's lock. The controller's bandwidth mutex is
 * held from the bandwidth request to the device's answer, never across
 * driver binding. Pending asynchronous requests sit on their own list
 * under the interrupt mask.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/usb/quirks.h>
#include "usb.h"

namespace {

// False before device_add, after a device_add that failed and after device_del. Teardown and the
// sysfs steps rely on it to pass over interfaces that were never added.
bool device_is_registered(const device *dev) { return dev->kobj.state_in_sysfs; }

/* Marks a request whose device has since been configured directly. */
constexpr int CONFIG_REQUEST_CANCELLED = -999;

// One queued request to change a configuration. It holds a reference on udev, is on
// set_config_list until its work runs, and is freed by that work.
struct set_config_request {
	usb_device *udev;
	int config;
	work_item work;
	list_head node;
};

LIST_HEAD(set_config_list);

// Requests are only marked, never freed, because their work is already scheduled and will still
// use them.
void cancel_async_set_config(usb_device *udev)
{
	guard<irqsave> g;
	set_config_request *req;
	list_for_each_entry(req, &set_config_list, node)
		if (req->udev == udev)
			req->config = CONFIG_REQUEST_CANCELLED;
}

void driver_set_config_work(work_item *work)
{
	auto *req = container_of(work, set_config_request, work);
	usb_device *udev = req->udev;

	// The device lock comes first: a direct usb_set_configuration runs under the same lock, so the
	// mark it leaves is visible in the test below.
	usb_lock_device(udev);
	{
		guard<irqsave> g;
		list_del(&req->node);
	}
	// -1 is a valid request to unconfigure, so the test admits it while the cancelled mark falls
	// below.
	if (req->config >= -1)
		usb_set_configuration(udev, req->config);
	usb_unlock_device(udev);
	// Drops the reference taken when the request was queued, only after the lock inside the device
	// has been released.
	usb_put_dev(udev);
	kfree(req);
}

/* The association descriptor that covers inum: the first of those that do. */
usb_interface_assoc_descriptor *find_iad(usb_device *dev, usb_configuration *config, u8 inum)
{
	usb_interface_assoc_descriptor *retval = nullptr;
	for (int i = 0; i < USB_MAXIADS; i++) {
		usb_interface_assoc_descriptor *iad = config->intf_assoc[i];
		if (!iad)
			break;
		unsigned first = iad->bFirstInterface;
		// A first interface of 2 with a count of 2 covers interfaces 2 and 3.
		if (inum >= first && inum < first + iad->bInterfaceCount) {
			if (!retval)
				retval = iad;
			else
				dev_err(&dev->dev, "Interface #%d referenced by multiple IADs\n", inum);
		}
	}
	return retval;
}

/* Setting 0, or the first one when none is numbered 0. */
usb_altsetting *first_setting(usb_interface *intf)
{
	usb_altsetting *alt = usb_altnum_to_altsetting(intf, 0);
	return alt ? alt : &intf->altsetting[0];
}

// The flag makes repeated calls harmless, and an interface on its way out gets no new endpoint
// devices. Failures are ignored, as the interface works without them.
void create_intf_ep_devs(usb_interface *intf)
{
	usb_device *udev = interface_to_usbdev(intf);
	usb_altsetting *alt = intf->cur_altsetting;
	if (intf->ep_devs_created || intf->unregistering)
		return;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		(void)usb_create_ep_devs(&intf->dev, &alt->endpoint[i], udev);
	intf->ep_devs_created = 1;
}

// Walks cur_altsetting, so it has to run before that pointer moves to another setting; otherwise
// the old setting's endpoint devices would stay behind.
void remove_intf_ep_devs(usb_interface *intf)
{
	usb_altsetting *alt = intf->cur_altsetting;
	if (!intf->ep_devs_created)
		return;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_remove_ep_devs(&alt->endpoint[i]);
	intf->ep_devs_created = 0;
}

/* The interface's reset work: runs a reset that a driver queued from any context. */
void __usb_queue_reset_device(work_item *ws)
{
	auto *iface = container_of(ws, usb_interface, reset_ws);
	usb_device *udev = interface_to_usbdev(iface);
	if (usb_lock_device_for_reset(udev, iface) < 0)
		return;
	iface->reset_running = 1;
	usb_reset_device(udev);
	iface->reset_running = 0;
	usb_unlock_device(udev);
}

// Only for interfaces that have not been through device_initialize; after that they are released
// with put_device. n is the number of entries filled, and a null array with n = 0 is accepted.
void free_new_interfaces(usb_interface **intfs, int n)
{
	while (--n >= 0)
		kfree(intfs[n]);
	kfree(intfs);
}

} // namespace

// With reset_hardware the endpoint also leaves the device's table and the controller's state.
// Without it only pending requests are flushed, and the table entry stays for a second pass.
void usb_disable_endpoint(usb_device *dev, unsigned epaddr, bool reset_hardware)
{
	if (!dev)
		return;
	unsigned epnum = epaddr & USB_ENDPOINT_NUMBER_MASK;
	usb_host_endpoint *ep;
	if (epaddr & USB_DIR_IN) {
		ep = dev->ep_in[epnum];
		if (reset_hardware)
			dev->ep_in[epnum] = nullptr;
	} else {
		ep = dev->ep_out[epnum];
		if (reset_hardware)
			dev->ep_out[epnum] = nullptr;
	}
	if (ep) {
		// Cleared before the flush, so the endpoint already reads as disabled while its requests
		// are given back.
		ep->enabled = 0;
		usb_hcd_flush_endpoint(dev, ep);
		if (reset_hardware)
			usb_hcd_disable_endpoint(dev, ep);
	}
}

void usb_disable_interface(usb_device *dev, usb_interface *intf, bool reset_hardware)
{
	usb_altsetting *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_disable_endpoint(dev, alt->endpoint[i].desc.bEndpointAddress, reset_hardware);
}

// Enters the endpoint in the table for its direction; a control endpoint carries both directions
// and goes into both. usb_disable_endpoint finds it there later by address.
void usb_enable_endpoint(usb_device *dev, usb_host_endpoint *ep, bool reset_ep)
{
	int epnum = usb_endpoint_num(&ep->desc);
	bool is_out = usb_endpoint_dir_out(&ep->desc);
	bool is_control = usb_endpoint_xfer_control(&ep->desc);
	if (reset_ep)
		usb_hcd_reset_endpoint(dev, ep);
	if (is_out || is_control)
		dev->ep_out[epnum] = ep;
	if (!is_out || is_control)
		dev->ep_in[epnum] = ep;
	ep->enabled = 1;
}

void usb_enable_interface(usb_device *dev, usb_interface *intf, bool reset_eps)
{
	usb_altsetting *alt = intf->cur_altsetting;
	for (int i = 0; i < alt->desc.bNumEndpoints; ++i)
		usb_enable_endpoint(dev, &alt->endpoint[i], reset_eps);
}

// Removes the interfaces and then the endpoints. skip_ep0 is the first endpoint number to disable:
// 1 keeps the control endpoint working, 0 takes it down too.
void usb_disable_device(usb_device *dev, int skip_ep0)
{
	usb_hcd *hcd = bus_to_hcd(dev->bus);

	if (dev->actconfig) {
		int n = dev->actconfig->desc.bNumInterfaces;
		/* Drivers of the later interfaces must not touch the earlier ones while they go. */
		for (int i = 0; i < n; i++)
			dev->actconfig->interface[i]->unregistering = 1;
		for (int i = 0; i < n; i++) {
			usb_interface *interface = dev->actconfig->interface[i];
			// An interface whose device_add failed has nothing to delete, but it still loses its
			// reference in the next loop.
			if (!device_is_registered(&interface->dev))
				continue;
			remove_intf_ep_devs(interface);
			device_del(&interface->dev);
		}
		// References are dropped only after every interface is deleted, so a driver being unbound
		// still finds the other interface structures.
		for (int i = 0; i < n; i++) {
			put_device(&dev->actconfig->interface[i]->dev);
			dev->actconfig->interface[i] = nullptr;
		}
		dev->actconfig = nullptr;
		if (dev->state == USB_STATE_CONFIGURED)
			usb_set_device_state(dev, USB_STATE_ADDRESS);
	}

	if (hcd->driver->check_bandwidth) {
		/* The tables stay until the bandwidth is given back: that walk reads them. */
		for (int i = skip_ep0; i < 16; ++i) {
			usb_disable_endpoint(dev, unsigned(i), false);
			usb_disable_endpoint(dev, unsigned(i) | USB_DIR_IN, false);
		}
		// The mutex is taken only for this call, after the interfaces and their drivers are gone.
		guard<mutex_held> g(hcd->bandwidth_mutex);
		usb_hcd_alloc_bandwidth(dev, nullptr, nullptr, nullptr);
	}
	for (int i = skip_ep0; i < 16; ++i) {
		usb_disable_endpoint(dev, unsigned(i), true);
		usb_disable_endpoint(dev, unsigned(i) | USB_DIR_IN, true);
	}
}

// Memory is allocated before anything is torn down, so a shortage leaves the old configuration
// running. After that the old configuration is removed, bandwidth is reserved, the device is told,
// and last the interfaces are registered.
int usb_set_configuration(usb_device *dev, int configuration)
{
	usb_configuration *cp = nullptr;
	usb_interface **new_interfaces = nullptr;
	usb_hcd *hcd = bus_to_hcd(dev->bus);
	int nintf = 0, ret;

	// -1 skips the search and so always unconfigures, while 0 may still match a configuration
	// whose value is 0.
	if (!dev->authorized || configuration == -1) {
		configuration = 0;
	} else {
		for (int i = 0; i < dev->descriptor.bNumConfigurations; i++) {
			if (dev->config[i].desc.bConfigurationValue == configuration) {
				cp = &dev->config[i];
				break;
			}
		}
	}
	if (!cp && configuration != 0)
		return -EINVAL;
	if (cp && configuration == 0)
		dev_warn(&dev->dev, "config 0 descriptor??\n");

	if (cp) {
		nintf = cp->desc.bNumInterfaces;
		new_interfaces = static_cast<usb_interface **>(
			kmalloc(unsigned(nintf ? nintf : 1) * sizeof(*new_interfaces), GFP_NOIO));
		if (!new_interfaces) {
			dev_err(&dev->dev, "Out of memory\n");
			return -ENOMEM;
		}
		for (int n = 0; n < nintf; ++n) {
			new_interfaces[n] =
				static_cast<usb_interface *>(kmalloc(sizeof(usb_interface), GFP_NOIO | __GFP_ZERO));
			if (!new_interfaces[n]) {
				dev_err(&dev->dev, "Out of memory\n");
				free_new_interfaces(new_interfaces, n);
				return -ENOMEM;
			}
		}
		int left = dev->bus_mA - usb_get_max_power(dev, cp);
		if (left < 0)
			dev_warn(&dev->dev, "new config #%d exceeds power limit by %dmA\n", configuration, -left);
	}

	// In the address state there is no configuration to remove. Otherwise endpoint 0 is kept,
	// because the request below travels over it.
	if (dev->state != USB_STATE_ADDRESS)
		usb_disable_device(dev, 1);
	// Queued requests are older than this call and must not undo it later.
	cancel_async_set_config(dev);

	mutex_lock(hcd->bandwidth_mutex);
	ret = usb_hcd_alloc_bandwidth(dev, cp, nullptr, nullptr);
	// The old configuration is already gone at this point, so the device stays unconfigured.
	if (ret < 0) {
		mutex_unlock(hcd->bandwidth_mutex);
		free_new_interfaces(new_interfaces, nintf);
		return ret;
	}

	for (int i = 0; i < nintf; ++i) {
		usb_interface *intf = cp->interface[i] = new_interfaces[i];
		usb_intf_cache *intfc = cp->intf_cache[i];
		intf->altsetting = intfc->altsetting;
		intf->num_altsetting = intfc->num_altsetting;
		// The interface's own reference on the settings, dropped in usb_release_interface.
		__atomic_add_fetch(&intfc->ref, 1, __ATOMIC_RELAXED);
		usb_altsetting *alt = first_setting(intf);
		intf->intf_assoc = find_iad(dev, cp, alt->desc.bInterfaceNumber);
		intf->cur_altsetting = alt;
		usb_enable_interface(dev, intf, true);
		// From here the interface is reference counted and must be released with put_device, not
		// kfree.
		device_initialize(&intf->dev);
		intf->dev.parent = &dev->dev;
		intf->dev.bus = &usb_bus_type;
		intf->dev.type = &usb_if_device_type;
		intf->dev.groups = usb_interface_groups;
		intf->dev.dma_mask = dev->dev.dma_mask;
		INIT_WORK(&intf->reset_ws, __usb_queue_reset_device);
		intf->minor = -1;
		// Bus 1, path 2.3, configuration 1 and interface 0 give the name 1-2.3:1.0.
		dev_set_name(&intf->dev, "%d-%s:%d.%d", dev->bus->busnum, dev->devpath, configuration,
			     alt->desc.bInterfaceNumber);
	}
	// Only the array is freed; the interfaces now belong to the configuration.
	kfree(new_interfaces);

	ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_SET_CONFIGURATION, 0, u16(configuration), 0,
			      nullptr, 0, USB_CTRL_SET_TIMEOUT);
	// The device refused: the bandwidth is returned, and each interface leaves the endpoint tables
	// before its last reference goes.
	if (ret < 0 && cp) {
		usb_hcd_alloc_bandwidth(dev, nullptr, nullptr, nullptr);
		for (int i = 0; i < nintf; ++i) {
			usb_disable_interface(dev, cp->interface[i], true);
			put_device(&cp->interface[i]->dev);
			cp->interface[i] = nullptr;
		}
		cp = nullptr;
	}
	// Set before the mutex is released, so the next holder sees the configuration that matches the
	// reserved bandwidth.
	dev->actconfig = cp;
	mutex_unlock(hcd->bandwidth_mutex);

	// Reached both when unconfiguring and after a refusal; ret tells them apart.
	if (!cp) {
		usb_set_device_state(dev, USB_STATE_ADDRESS);
		return ret;
	}
	usb_set_device_state(dev, USB_STATE_CONFIGURED);

	if (!cp->string && !(dev->quirks & USB_QUIRK_CONFIG_INTF_STRINGS))
		cp->string = usb_cache_string(dev, cp->desc.iConfiguration);

	/* Drivers bind from here on: a failure of one interface leaves the others. */
	for (int i = 0; i < nintf; ++i) {
		usb_interface *intf = cp->interface[i];
		ret = device_add(&intf->dev);
		if (ret != 0) {
			dev_err(&dev->dev, "device_add(%s) --> %d\n", dev_name(&intf->dev), ret);
			continue;
		}
		create_intf_ep_devs(intf);
	}
	return 0;
}

// Queues the change instead of making it, so a driver that already holds the device's lock can ask
// for it. A return of 0 means only that the request was queued.
int usb_driver_set_configuration(usb_device *udev, int config)
{
	auto *req = static_cast<set_config_request *>(kmalloc(sizeof(set_config_request), GFP_KERNEL));
	if (!req)
		return -ENOMEM;
	req->udev = udev;
	req->config = config;
	INIT_WORK(&req->work, driver_set_config_work);
	{
		guard<irqsave> g;
		list_add(&req->node, &set_config_list);
	}
	// The reference must be taken before the work is scheduled, as the work may run at once and
	// drop it.
	usb_get_dev(udev);
	schedule_work(&req->work);
	return 0;
}

int usb_set_interface(usb_device *dev, int interface, int alternate)
{
	usb_hcd *hcd = bus_to_hcd(dev->bus);
	bool manual = false;
	int ret;

	if (dev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;
	usb_interface *iface = usb_ifnum_to_if(dev, unsigned(interface));
	if (!iface)
		return -EINVAL;
	if (iface->unregistering)
		return -ENODEV;
	usb_altsetting *alt = usb_altnum_to_altsetting(iface, unsigned(alternate));
	if (!alt) {
		dev_warn(&dev->dev, "selecting invalid altsetting %d\n", alternate);
		return -EINVAL;
	}

	mutex_lock(hcd->bandwidth_mutex);
	// Asks to swap the current setting for the new one. Nothing on the host side has changed yet,
	// so a refusal leaves the interface as it was.
	ret = usb_hcd_alloc_bandwidth(dev, nullptr, iface->cur_altsetting, alt);
	if (ret < 0) {
		dev_info(&dev->dev, "Not enough bandwidth for altsetting %d\n", alternate);
		mutex_unlock(hcd->bandwidth_mutex);
		return ret;
	}

	// With this quirk the request is never sent and counts as a stall: it passes for an interface
	// with one setting and fails for one with more.
	if (dev->quirks & USB_QUIRK_NO_SET_INTF)
		ret = -EPIPE;
	else
		ret = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_SET_INTERFACE, USB_RECIP_INTERFACE,
				      u16(alternate), u16(interface), nullptr, 0, 5000);

	/* A device of one setting may stall the request: the change is then the host's alone. */
	if (ret == -EPIPE && iface->num_altsetting == 1) {
		manual = true;
	} else if (ret < 0) {
		// The same swap with the settings reversed, to restore the earlier reservation.
		usb_hcd_alloc_bandwidth(dev, nullptr, alt, iface->cur_altsetting);
		mutex_unlock(hcd->bandwidth_mutex);
		return ret;
	}
	mutex_unlock(hcd->bandwidth_mutex);

	// Both removals depend on cur_altsetting still being the old setting.
	if (iface->cur_altsetting != alt) {
		remove_intf_ep_devs(iface);
		usb_remove_sysfs_intf_files(iface);
	}
	usb_disable_interface(dev, iface, true);
	iface->cur_altsetting = alt;

	// The device did not act on the request, so its endpoints kept their halt and toggle state;
	// clearing each halt resets them to match the fresh host side.
	if (manual) {
		for (int i = 0; i < alt->desc.bNumEndpoints; i++) {
			unsigned epaddr = alt->endpoint[i].desc.bEndpointAddress;
			unsigned pipe = __create_pipe(dev, USB_ENDPOINT_NUMBER_MASK & epaddr) | (epaddr & USB_DIR_IN);
			usb_clear_halt(dev, pipe);
		}
	}

	usb_enable_interface(dev, iface, true);
	// Before registration there is no sysfs directory to put the files in.
	if (device_is_registered(&iface->dev)) {
		usb_create_sysfs_intf_files(iface);
		create_intf_ep_devs(iface);
	}
	return 0;
}

int usb_reset_configuration(usb_device *dev)
{
	usb_hcd *hcd = bus_to_hcd(dev->bus);
	usb_configuration *config = dev->actconfig;
	int i, retval;

	if (dev->state == USB_STATE_SUSPENDED)
		return -EHOSTUNREACH;

	// Endpoint 0 is left out because it carries the request below.
	for (i = 1; i < 16; ++i) {
		usb_disable_endpoint(dev, unsigned(i), true);
		usb_disable_endpoint(dev, unsigned(i) | USB_DIR_IN, true);
	}

	// First the bandwidth for every interface that must return to its first setting, then the
	// request; cur_altsetting moves only once the device has accepted.
	mutex_lock(hcd->bandwidth_mutex);
	for (i = 0; i < config->desc.bNumInterfaces; i++) {
		usb_interface *intf = config->interface[i];
		usb_altsetting *alt = first_setting(intf);
		if (alt == intf->cur_altsetting)
			continue;
		retval = usb_hcd_alloc_bandwidth(dev, nullptr, intf->cur_altsetting, alt);
		if (retval < 0)
			goto reset_old_alts;
	}
	retval = usb_control_msg(dev, usb_sndctrlpipe(dev, 0), USB_REQ_SET_CONFIGURATION, 0,
				 config->desc.bConfigurationValue, 0, nullptr, 0, USB_CTRL_SET_TIMEOUT);
	if (retval < 0) {
		// All swaps were granted by now, so the undo loop has to start from the last interface.
		i = config->desc.bNumInterfaces;
		goto reset_old_alts;
	}
	mutex_unlock(hcd->bandwidth_mutex);

	for (i = 0; i < config->desc.bNumInterfaces; i++) {
		usb_interface *intf = config->interface[i];
		usb_altsetting *alt = first_setting(intf);
		if (alt != intf->cur_altsetting) {
			remove_intf_ep_devs(intf);
			usb_remove_sysfs_intf_files(intf);
		}
		intf->cur_altsetting = alt;
		usb_enable_interface(dev, intf, true);
		if (device_is_registered(&intf->dev)) {
			usb_create_sysfs_intf_files(intf);
			create_intf_ep_devs(intf);
		}
	}
	return 0;

reset_old_alts:
	// i is the interface that was refused, so the decrement comes first: a refusal at 2 undoes 1
	// and 0. Interfaces already on their first setting had no swap to undo.
	for (i--; i >= 0; i--) {
		usb_interface *intf = config->interface[i];
		usb_altsetting *alt = first_setting(intf);
		if (alt == intf->cur_altsetting)
			continue;
		usb_hcd_alloc_bandwidth(dev, nullptr, alt, intf->cur_altsetting);
	}
	mutex_unlock(hcd->bandwidth_mutex);
	return retval;
}

int usb_if_uevent(device *dev, kobj_uevent_env *env)
{
	usb_interface *intf = to_usb_interface(dev);
	usb_device *usb_dev = interface_to_usbdev(intf);
	const usb_interface_descriptor &alt = intf->cur_altsetting->desc;
	const usb_device_descriptor &d = usb_dev->descriptor;

	if (add_uevent_var(env, "INTERFACE=%d/%d/%d", alt.bInterfaceClass, alt.bInterfaceSubClass,
			   alt.bInterfaceProtocol))
		return -ENOMEM;
	// All numbers are upper-case hexadecimal of fixed width, so that patterns can match the
	// string: vendor 0x46d becomes v046D and class 3 becomes ic03.
	if (add_uevent_var(env, "MODALIAS=usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X",
			   d.idVendor.get(), d.idProduct.get(), d.bcdDevice.get(), d.bDeviceClass, d.bDeviceSubClass,
			   d.bDeviceProtocol, alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol,
			   alt.bInterfaceNumber))
		return -ENOMEM;
	return 0;
}

// Runs when the last reference on the interface device is dropped.
void usb_release_interface(device *dev)
{
	usb_interface *intf = to_usb_interface(dev);
	// altsetting points at the first element of the array inside the cache, so container_of leads
	// back to the cache itself.
	usb_release_interface_cache(container_of(intf->altsetting, usb_intf_cache, altsetting[0]));
	kfree(intf);
}
