/*
 * The host controller framework: creation and registration of a
 * controller and its bus, its interrupt, the URB path between
 * usb_submit_urb and the driver (DMA mapping, endpoint queues,
 * cancellation, give-back), endpoint flushing and bandwidth, bus times.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/moduleparam.h>
#include <qarno/platform_device.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <asm/atomic.h>
#include "usb.h"

LIST_HEAD(usb_bus_list);
DEFINE_MUTEX(usb_bus_list_lock);

namespace {

/* Bus numbers 1..63; bit 0 is never used. */
unsigned long busmap[64 / (8 * sizeof(unsigned long))];

int authorized_default = -1;
kernel_param_named("usbcore.authorized_default", authorized_default, param_ops_int, 0644);

/* Run the handler with interrupts off: a shared line may not ask it. */
constexpr unsigned long IRQF_DISABLED = 0x20;

ssize_t authorized_default_show(device *dev, device_attribute *, char *buf)
{
	usb_device *rh_usb_dev = to_usb_device(dev);
	if (!rh_usb_dev->bus)
		return -ENODEV;
	return snprintf(buf, PAGE_SIZE, "%u\n", bus_to_hcd(rh_usb_dev->bus)->authorized_default);
}

ssize_t authorized_default_store(device *dev, device_attribute *, const char *buf, size_t size)
{
	usb_device *rh_usb_dev = to_usb_device(dev);
	if (!rh_usb_dev->bus)
		return -ENODEV;
	unsigned val;
	if (sscanf(buf, "%u\n", &val) != 1)
		return -EINVAL;
	bus_to_hcd(rh_usb_dev->bus)->authorized_default = val ? 1 : 0;
	return ssize_t(size);
}

constinit device_attribute dev_attr_authorized_default =
	__ATTR(authorized_default, 0644, authorized_default_show, authorized_default_store);
constinit attribute *usb_bus_attrs[] = { &dev_attr_authorized_default.attr, nullptr };
constinit const attribute_group usb_bus_attr_group = { .name = nullptr, .attrs = usb_bus_attrs };

int usb_register_bus(usb_bus *bus)
{
	int busnum;
	{
		guard<mutex_held> g(&usb_bus_list_lock);
		busnum = int(find_next_zero_bit(busmap, 64, 1));
		if (busnum >= 64) {
			printk(KERN_ERR "%s: too many buses\n", usbcore_name);
			return -E2BIG;
		}
		set_bit(busnum, busmap);
		bus->busnum = busnum;
		list_add(&bus->bus_list, &usb_bus_list);
	}
	usb_notify_add_bus(bus);
	dev_info(bus->controller, "new USB bus registered, assigned bus number %d\n", bus->busnum);
	return 0;
}

void usb_deregister_bus(usb_bus *bus)
{
	dev_info(bus->controller, "USB bus %d deregistered\n", bus->busnum);
	{
		guard<mutex_held> g(&usb_bus_list_lock);
		list_del(&bus->bus_list);
	}
	usb_notify_remove_bus(bus);
	clear_bit(bus->busnum, busmap);
}

int register_root_hub(usb_hcd *hcd)
{
	device *parent_dev = hcd->self.controller;
	usb_device *usb_dev = hcd->self.root_hub;
	constexpr int devnum = 1;

	usb_dev->devnum = devnum;
	usb_dev->bus->devnum_next = devnum + 1;
	memset(usb_dev->bus->devmap, 0, sizeof(usb_dev->bus->devmap));
	set_bit(devnum, usb_dev->bus->devmap);
	usb_set_device_state(usb_dev, USB_STATE_ADDRESS);

	guard<mutex_held> g(&usb_bus_list_lock);
	usb_dev->ep0.desc.wMaxPacketSize.set(64);
	int retval = usb_get_device_descriptor(usb_dev, USB_DT_DEVICE_SIZE);
	if (retval != int(sizeof(usb_dev->descriptor)))
		return retval < 0 ? retval : -EMSGSIZE;
	if (usb_dev->speed == USB_SPEED_SUPER) {
		retval = usb_get_bos_descriptor(usb_dev);
		if (retval < 0)
			return retval;
	}
	retval = usb_new_device(usb_dev);
	if (retval) {
		dev_err(parent_dev, "can't register root hub for %s, %d\n", dev_name(&usb_dev->dev), retval);
		return retval;
	}
	{
		guard<irqsave> l;
		hcd->rh_registered = 1;
	}
	if (HCD_DEAD(hcd))
		usb_hc_died(hcd);
	return 0;
}

/* Stops polling of the root hub: the pollable bit, POLL_RH and the timer. */
void stop_rh_polling(usb_hcd *hcd)
{
	hcd->rh_pollable = 0;
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	del_timer_sync(&hcd->rh_timer);
}

} // namespace

usb_hcd *usb_create_shared_hcd(const hc_driver *driver, device *dev, const char *bus_name, usb_hcd *primary_hcd)
{
	usb_hcd *hcd = static_cast<usb_hcd *>(kmalloc(sizeof(usb_hcd) + driver->hcd_priv_size, GFP_KERNEL | __GFP_ZERO));
	if (!hcd)
		return nullptr;
	if (!primary_hcd) {
		hcd->bandwidth_mutex = static_cast<mutex *>(kmalloc(sizeof(*hcd->bandwidth_mutex), GFP_KERNEL));
		if (!hcd->bandwidth_mutex) {
			kfree(hcd);
			return nullptr;
		}
		__mutex_init(hcd->bandwidth_mutex, "hcd->bandwidth_mutex", nullptr);
		dev_set_drvdata(dev, hcd);
	} else {
		hcd->bandwidth_mutex = primary_hcd->bandwidth_mutex;
		hcd->primary_hcd = primary_hcd;
		primary_hcd->primary_hcd = primary_hcd;
		hcd->shared_hcd = primary_hcd;
		primary_hcd->shared_hcd = hcd;
	}

	hcd->kref = 1;
	usb_bus *bus = &hcd->self;
	memset(bus->devmap, 0, sizeof(bus->devmap));
	bus->devnum_next = 1;
	bus->root_hub = nullptr;
	bus->busnum = -1;
	bus->bandwidth_allocated = 0;
	bus->bandwidth_int_reqs = 0;
	bus->bandwidth_isoc_reqs = 0;
	INIT_LIST_HEAD(&bus->bus_list);
	bus->controller = dev;
	bus->bus_name = bus_name;
	bus->uses_dma = dev->dma_mask != nullptr;

	setup_timer(&hcd->rh_timer, rh_timer_func, reinterpret_cast<unsigned long>(hcd));
	hcd->driver = driver;
	hcd->speed = driver->flags & HCD_MASK;
	hcd->product_desc = driver->product_desc ? driver->product_desc : "USB Host Controller";
	return hcd;
}

usb_hcd *usb_create_hcd(const hc_driver *driver, device *dev, const char *bus_name)
{
	return usb_create_shared_hcd(driver, dev, bus_name, nullptr);
}

usb_hcd *usb_get_hcd(usb_hcd *hcd)
{
	if (hcd)
		atomic_add_return(1, &hcd->kref);
	return hcd;
}

void usb_put_hcd(usb_hcd *hcd)
{
	if (!hcd || atomic_sub_return(1, &hcd->kref))
		return;
	if (usb_hcd_is_primary_hcd(hcd))
		kfree(hcd->bandwidth_mutex);
	else
		hcd->shared_hcd->shared_hcd = nullptr;
	kfree(hcd);
}

int usb_hcd_is_primary_hcd(usb_hcd *hcd) { return !hcd->primary_hcd || hcd->primary_hcd == hcd; }

int usb_add_hcd(usb_hcd *hcd, unsigned irqnum, unsigned long irqflags)
{
	int retval;
	usb_device *rhdev;

	dev_info(hcd->self.controller, "%s\n", hcd->product_desc);

	if (authorized_default == 0 || authorized_default == 1)
		hcd->authorized_default = authorized_default;
	else
		hcd->authorized_default = hcd->wireless ? 0 : 1;
	set_bit(HCD_FLAG_HW_ACCESSIBLE, &hcd->flags);

	retval = hcd_buffer_create(hcd);
	if (retval)
		return retval;
	retval = usb_register_bus(&hcd->self);
	if (retval < 0)
		goto err_register_bus;

	rhdev = usb_alloc_dev(nullptr, &hcd->self, 0);
	if (!rhdev) {
		dev_err(hcd->self.controller, "unable to allocate root hub\n");
		retval = -ENOMEM;
		goto err_allocate_root_hub;
	}
	hcd->self.root_hub = rhdev;

	switch (hcd->speed) {
	case HCD_USB11:
		rhdev->speed = USB_SPEED_FULL;
		break;
	case HCD_USB2:
		rhdev->speed = USB_SPEED_HIGH;
		break;
	case HCD_USB3:
		rhdev->speed = USB_SPEED_SUPER;
		break;
	default:
		retval = -EINVAL;
		goto err_set_rh_speed;
	}

	device_set_wakeup_capable(&rhdev->dev, true);
	set_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);

	if (hcd->driver->reset && (retval = hcd->driver->reset(hcd)) < 0) {
		dev_err(hcd->self.controller, "can't setup\n");
		goto err_hcd_driver_setup;
	}
	hcd->rh_pollable = 1;

	if (usb_hcd_is_primary_hcd(hcd) && irqnum) {
		if (hcd->driver->irq) {
			if (irqflags & IRQF_SHARED)
				irqflags &= ~IRQF_DISABLED;
			snprintf(hcd->irq_descr, sizeof(hcd->irq_descr), "%s:usb%d", hcd->driver->description,
				 hcd->self.busnum);
			retval = request_irq(irqnum, usb_hcd_irq, irqflags, hcd->irq_descr, hcd);
			if (retval) {
				dev_err(hcd->self.controller, "request interrupt %d failed\n", irqnum);
				goto err_request_irq;
			}
			hcd->irq = irqnum;
			dev_info(hcd->self.controller, "irq %d, %s 0x%08llx\n", irqnum,
				 (hcd->driver->flags & HCD_MEMORY) ? "io mem" : "io base",
				 (unsigned long long)hcd->rsrc_start);
		} else {
			hcd->irq = 0;
			if (hcd->rsrc_start)
				dev_info(hcd->self.controller, "%s 0x%08llx\n",
					 (hcd->driver->flags & HCD_MEMORY) ? "io mem" : "io base",
					 (unsigned long long)hcd->rsrc_start);
		}
	}

	hcd->state = HC_STATE_RUNNING;
	retval = hcd->driver->start(hcd);
	if (retval < 0) {
		dev_err(hcd->self.controller, "startup error %d\n", retval);
		goto err_hcd_driver_start;
	}

	retval = register_root_hub(hcd);
	if (retval != 0)
		goto err_register_root_hub;

	retval = sysfs_create_group(&rhdev->dev.kobj, &usb_bus_attr_group);
	if (retval < 0) {
		printk(KERN_ERR "Cannot register USB bus sysfs attributes: %d\n", retval);
		goto error_create_attr_group;
	}
	if (hcd->uses_new_polling && HCD_POLL_RH(hcd))
		usb_hcd_poll_rh_status(hcd);

	device_init_wakeup(hcd->self.controller, true);
	return retval;

error_create_attr_group:
	clear_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
	if (HC_IS_RUNNING(hcd->state))
		hcd->state = HC_STATE_QUIESCING;
	{
		guard<irqsave> l;
		hcd->rh_registered = 0;
	}
	{
		/* The disconnect drops a reference: the root hub's own is dropped below. */
		usb_get_dev(rhdev);
		guard<mutex_held> g(&usb_bus_list_lock);
		usb_disconnect(&rhdev);
	}
err_register_root_hub:
	stop_rh_polling(hcd);
	hcd->driver->stop(hcd);
	hcd->state = HC_STATE_HALT;
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	del_timer_sync(&hcd->rh_timer);
err_hcd_driver_start:
	if (usb_hcd_is_primary_hcd(hcd) && hcd->irq > 0)
		free_irq(irqnum, hcd);
err_request_irq:
err_hcd_driver_setup:
err_set_rh_speed:
	usb_put_dev(hcd->self.root_hub);
	hcd->self.root_hub = nullptr;
err_allocate_root_hub:
	usb_deregister_bus(&hcd->self);
err_register_bus:
	hcd_buffer_destroy(hcd);
	return retval;
}

void usb_remove_hcd(usb_hcd *hcd)
{
	usb_device *rhdev = hcd->self.root_hub;

	dev_info(hcd->self.controller, "remove, state %x\n", hcd->state);
	usb_get_dev(rhdev);
	sysfs_remove_group(&rhdev->dev.kobj, &usb_bus_attr_group);

	clear_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
	if (HC_IS_RUNNING(hcd->state))
		hcd->state = HC_STATE_QUIESCING;

	{
		guard<irqsave> l;
		hcd->rh_registered = 0;
	}
	{
		guard<mutex_held> g(&usb_bus_list_lock);
		usb_disconnect(&rhdev);
	}

	stop_rh_polling(hcd);
	hcd->driver->stop(hcd);
	hcd->state = HC_STATE_HALT;
	/* The driver may have restarted the timer while it stopped. */
	clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
	del_timer_sync(&hcd->rh_timer);

	if (usb_hcd_is_primary_hcd(hcd) && hcd->irq > 0)
		free_irq(hcd->irq, hcd);

	usb_put_dev(hcd->self.root_hub);
	hcd->self.root_hub = nullptr;
	usb_deregister_bus(&hcd->self);
	hcd_buffer_destroy(hcd);
}

void usb_hcd_platform_shutdown(platform_device *dev)
{
	auto *hcd = static_cast<usb_hcd *>(platform_get_drvdata(dev));
	if (hcd->driver->shutdown)
		hcd->driver->shutdown(hcd);
}

irqreturn_t usb_hcd_irq(int, void *__hcd)
{
	auto *hcd = static_cast<usb_hcd *>(__hcd);
	guard<irqsave> g;
	if (HCD_DEAD(hcd) || !HCD_HW_ACCESSIBLE(hcd))
		return IRQ_NONE;
	return hcd->driver->irq(hcd) == IRQ_NONE ? IRQ_NONE : IRQ_HANDLED;
}

void usb_hc_died(usb_hcd *hcd)
{
	dev_err(hcd->self.controller, "HC died; cleaning up\n");
	guard<irqsave> g;
	clear_bit(HCD_FLAG_RH_RUNNING, &hcd->flags);
	set_bit(HCD_FLAG_DEAD, &hcd->flags);
	if (hcd->rh_registered) {
		clear_bit(HCD_FLAG_POLL_RH, &hcd->flags);
		usb_set_device_state(hcd->self.root_hub, USB_STATE_NOTATTACHED);
		usb_kick_khubd(hcd->self.root_hub);
	}
	if (usb_hcd_is_primary_hcd(hcd) && hcd->shared_hcd) {
		usb_hcd *shared = hcd->shared_hcd;
		if (shared->rh_registered) {
			clear_bit(HCD_FLAG_POLL_RH, &shared->flags);
			usb_set_device_state(shared->self.root_hub, USB_STATE_NOTATTACHED);
			usb_kick_khubd(shared->self.root_hub);
		}
	}
}

/*
 * The URB path.
 */
int usb_hcd_link_urb_to_ep(usb_hcd *hcd, urb *u)
{
	guard<irqsave> g;
	if (__atomic_load_n(&u->reject, __ATOMIC_RELAXED))
		return -EPERM;
	if (!u->ep->enabled)
		return -ENOENT;
	if (!u->dev->can_submit)
		return -EHOSTUNREACH;
	if (!HCD_RH_RUNNING(hcd))
		return -ESHUTDOWN;
	u->unlinked = 0;
	list_add_tail(&u->urb_list, &u->ep->urb_list);
	return 0;
}

int usb_hcd_check_unlink_urb(usb_hcd *, urb *u, int status)
{
	/* The queue walk and the mark are one step under the URB-list lock, whatever the caller holds. */
	guard<irqsave> g;
	list_head *tmp;
	list_for_each(tmp, &u->ep->urb_list)
		if (tmp == &u->urb_list)
			break;
	if (tmp != &u->urb_list)
		return -EIDRM;
	if (u->unlinked)
		return -EBUSY;
	u->unlinked = status;
	return 0;
}

void usb_hcd_unlink_urb_from_ep(usb_hcd *, urb *u)
{
	guard<irqsave> g;
	list_del_init(&u->urb_list);
}

namespace {

/*
 * Controller-local memory: the data travels in a pool buffer, the caller's
 * pointer kept (unaligned) in the 4 bytes after it.
 */
int hcd_alloc_coherent(usb_bus *bus, gfp_t mem_flags, dma_addr_t *dma_handle, void **vaddr_handle, size_t size,
		       dma_data_direction dir)
{
	if (!*vaddr_handle) {
		WARN_ON_ONCE(1);
		return -EFAULT;
	}
	auto *vaddr = static_cast<unsigned char *>(hcd_buffer_alloc(bus, size + sizeof(void *), mem_flags, dma_handle));
	if (!vaddr)
		return -ENOMEM;
	memcpy(vaddr + size, vaddr_handle, sizeof(*vaddr_handle));
	if (dir == DMA_TO_DEVICE)
		memcpy(vaddr, *vaddr_handle, size);
	*vaddr_handle = vaddr;
	return 0;
}

void hcd_free_coherent(usb_bus *bus, dma_addr_t *dma_handle, void **vaddr_handle, size_t size, dma_data_direction dir)
{
	auto *vaddr = static_cast<unsigned char *>(*vaddr_handle);
	void *caller;
	memcpy(&caller, vaddr + size, sizeof(caller));
	if (dir == DMA_FROM_DEVICE)
		memcpy(caller, vaddr, size);
	hcd_buffer_free(bus, size + sizeof(void *), vaddr, *dma_handle);
	*vaddr_handle = caller;
	*dma_handle = 0;
}

inline dma_data_direction urb_dir(const urb *u) { return usb_urb_dir_in(u) ? DMA_FROM_DEVICE : DMA_TO_DEVICE; }

void unmap_urb_for_dma(usb_hcd *hcd, urb *u)
{
	if (hcd->driver->unmap_urb_for_dma)
		hcd->driver->unmap_urb_for_dma(hcd, u);
	else
		usb_hcd_unmap_urb_for_dma(hcd, u);
}

int map_urb_for_dma(usb_hcd *hcd, urb *u, gfp_t mem_flags)
{
	if (hcd->driver->map_urb_for_dma)
		return hcd->driver->map_urb_for_dma(hcd, u, mem_flags);
	return usb_hcd_map_urb_for_dma(hcd, u, mem_flags);
}

/* The end of every failed submission: nothing of it stays and no completion runs. */
void undo_submission(usb_hcd *, urb *u)
{
	u->hcpriv = nullptr;
	INIT_LIST_HEAD(&u->urb_list);
	atomic_sub_return(1, &u->use_count);
	atomic_sub_return(1, &u->dev->urbnum);
	if (__atomic_load_n(&u->reject, __ATOMIC_RELAXED))
		wake_up(&usb_kill_urb_queue);
	usb_free_urb(u);
}

} // namespace

void usb_hcd_unmap_urb_setup_for_dma(usb_hcd *hcd, urb *u)
{
	if (u->transfer_flags & URB_SETUP_MAP_SINGLE)
		dma_unmap_single(hcd->self.controller, u->setup_dma, sizeof(usb_ctrlrequest), DMA_TO_DEVICE);
	else if (u->transfer_flags & URB_SETUP_MAP_LOCAL)
		hcd_free_coherent(u->dev->bus, &u->setup_dma, reinterpret_cast<void **>(&u->setup_packet),
				  sizeof(usb_ctrlrequest), DMA_TO_DEVICE);
	u->transfer_flags &= ~(URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL);
}

void usb_hcd_unmap_urb_for_dma(usb_hcd *hcd, urb *u)
{
	usb_hcd_unmap_urb_setup_for_dma(hcd, u);
	dma_data_direction dir = urb_dir(u);
	if (u->transfer_flags & URB_DMA_MAP_SG)
		dma_unmap_sg(hcd->self.controller, u->sg, u->num_sgs, dir);
	else if (u->transfer_flags & URB_DMA_MAP_PAGE)
		dma_unmap_page(hcd->self.controller, u->transfer_dma, u->transfer_buffer_length, dir);
	else if (u->transfer_flags & URB_DMA_MAP_SINGLE)
		dma_unmap_single(hcd->self.controller, u->transfer_dma, u->transfer_buffer_length, dir);
	else if (u->transfer_flags & URB_MAP_LOCAL)
		hcd_free_coherent(u->dev->bus, &u->transfer_dma, &u->transfer_buffer, u->transfer_buffer_length, dir);
	u->transfer_flags &= ~(URB_DMA_MAP_SG | URB_DMA_MAP_PAGE | URB_DMA_MAP_SINGLE | URB_MAP_LOCAL);
}

int usb_hcd_map_urb_for_dma(usb_hcd *hcd, urb *u, gfp_t mem_flags)
{
	int ret = 0;
	if (usb_endpoint_xfer_control(&u->ep->desc)) {
		if (hcd->self.uses_pio_for_control)
			return ret;
		if (hcd->self.uses_dma) {
			u->setup_dma = dma_map_single(hcd->self.controller, u->setup_packet, sizeof(usb_ctrlrequest),
						      DMA_TO_DEVICE);
			if (dma_mapping_error(hcd->self.controller, u->setup_dma))
				return -EAGAIN;
			u->transfer_flags |= URB_SETUP_MAP_SINGLE;
		} else if (hcd->driver->flags & HCD_LOCAL_MEM) {
			ret = hcd_alloc_coherent(u->dev->bus, mem_flags, &u->setup_dma,
						 reinterpret_cast<void **>(&u->setup_packet), sizeof(usb_ctrlrequest),
						 DMA_TO_DEVICE);
			if (ret)
				return ret;
			u->transfer_flags |= URB_SETUP_MAP_LOCAL;
		}
	}

	dma_data_direction dir = urb_dir(u);
	if (u->transfer_buffer_length != 0 && !(u->transfer_flags & URB_NO_TRANSFER_DMA_MAP)) {
		if (hcd->self.uses_dma) {
			if (u->num_sgs) {
				if (usb_endpoint_xfer_isoc(&u->ep->desc)) {
					WARN_ON(1);
					return -EINVAL;
				}
				int n = dma_map_sg(hcd->self.controller, u->sg, u->num_sgs, dir);
				if (n <= 0)
					ret = -EAGAIN;
				else
					u->transfer_flags |= URB_DMA_MAP_SG;
				u->num_mapped_sgs = n;
				if (n != u->num_sgs)
					u->transfer_flags |= URB_DMA_SG_COMBINED;
			} else if (u->sg) {
				scatterlist *sg = u->sg;
				u->transfer_dma = dma_map_page(hcd->self.controller, sg_page(sg), sg->offset,
							       u->transfer_buffer_length, dir);
				if (dma_mapping_error(hcd->self.controller, u->transfer_dma))
					ret = -EAGAIN;
				else
					u->transfer_flags |= URB_DMA_MAP_PAGE;
			} else {
				u->transfer_dma = dma_map_single(hcd->self.controller, u->transfer_buffer,
								 u->transfer_buffer_length, dir);
				if (dma_mapping_error(hcd->self.controller, u->transfer_dma))
					ret = -EAGAIN;
				else
					u->transfer_flags |= URB_DMA_MAP_SINGLE;
			}
		} else if (hcd->driver->flags & HCD_LOCAL_MEM) {
			ret = hcd_alloc_coherent(u->dev->bus, mem_flags, &u->transfer_dma, &u->transfer_buffer,
						 u->transfer_buffer_length, dir);
			if (ret == 0)
				u->transfer_flags |= URB_MAP_LOCAL;
		}
		if (ret && (u->transfer_flags & (URB_SETUP_MAP_SINGLE | URB_SETUP_MAP_LOCAL)))
			usb_hcd_unmap_urb_for_dma(hcd, u);
	}
	return ret;
}

int usb_hcd_submit_urb(urb *u, gfp_t mem_flags)
{
	usb_hcd *hcd = bus_to_hcd(u->dev->bus);
	int status;

	usb_get_urb(u);
	atomic_add_return(1, &u->use_count);
	atomic_add_return(1, &u->dev->urbnum);

	if (!u->dev->parent) {
		status = rh_urb_enqueue(hcd, u);
	} else {
		status = map_urb_for_dma(hcd, u, mem_flags);
		if (status == 0) {
			status = hcd->driver->urb_enqueue(hcd, u, mem_flags);
			if (status)
				unmap_urb_for_dma(hcd, u);
		}
	}
	if (status)
		undo_submission(hcd, u);
	return status;
}

namespace {

int unlink1(usb_hcd *hcd, urb *u, int status)
{
	if (!u->dev->parent)
		return usb_rh_urb_dequeue(hcd, u, status);
	return hcd->driver->urb_dequeue(hcd, u, status);
}

} // namespace

int usb_hcd_unlink_urb(urb *u, int status)
{
	usb_device *udev;
	{
		guard<irqsave> g;
		if (__atomic_load_n(&u->use_count, __ATOMIC_RELAXED) <= 0)
			return -EIDRM;
		udev = usb_get_dev(u->dev);
	}
	int retval = unlink1(bus_to_hcd(udev->bus), u, status);
	usb_put_dev(udev);
	return retval == 0 ? -EINPROGRESS : retval;
}

void usb_hcd_giveback_urb(usb_hcd *hcd, urb *u, int status)
{
	u->hcpriv = nullptr;
	if (u->unlinked)
		status = u->unlinked;
	else if ((u->transfer_flags & URB_SHORT_NOT_OK) && u->actual_length < u->transfer_buffer_length &&
		 !status)
		status = -EREMOTEIO;

	unmap_urb_for_dma(hcd, u);
	usb_unanchor_urb(u);

	u->status = status;
	u->complete(u);

	atomic_sub_return(1, &u->use_count);
	if (__atomic_load_n(&u->reject, __ATOMIC_RELAXED))
		wake_up(&usb_kill_urb_queue);
	usb_free_urb(u);
}

/*
 * Endpoints and bandwidth.
 */
void usb_hcd_flush_endpoint(usb_device *udev, usb_host_endpoint *ep)
{
	if (!ep)
		return;
	usb_hcd *hcd = bus_to_hcd(udev->bus);

	unsigned long flags = local_irq_save();
rescan:
	urb *u;
	list_for_each_entry(u, &ep->urb_list, urb_list) {
		if (u->unlinked)
			continue;
		usb_get_urb(u);
		local_irq_restore(flags);
		unlink1(hcd, u, -ESHUTDOWN);
		usb_free_urb(u);
		flags = local_irq_save();
		goto rescan;
	}
	local_irq_restore(flags);

	while (!list_empty(&ep->urb_list)) {
		u = nullptr;
		{
			guard<irqsave> g;
			if (!list_empty(&ep->urb_list))
				u = usb_get_urb(list_last_entry(&ep->urb_list, urb, urb_list));
		}
		if (u) {
			usb_kill_urb(u);
			usb_free_urb(u);
		}
	}
}

void usb_hcd_disable_endpoint(usb_device *udev, usb_host_endpoint *ep)
{
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (hcd->driver->endpoint_disable)
		hcd->driver->endpoint_disable(hcd, ep);
}

void usb_hcd_reset_endpoint(usb_device *udev, usb_host_endpoint *ep)
{
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (hcd->driver->endpoint_reset) {
		hcd->driver->endpoint_reset(hcd, ep);
		return;
	}
	int epnum = usb_endpoint_num(&ep->desc);
	bool is_out = usb_endpoint_dir_out(&ep->desc);
	bool is_control = usb_endpoint_xfer_control(&ep->desc);
	usb_settoggle(udev, epnum, is_out, 0);
	if (is_control)
		usb_settoggle(udev, epnum, !is_out, 0);
}

void usb_hcd_synchronize_unlinks(usb_device *)
{
	guard<irqsave> g;
}

int usb_hcd_alloc_bandwidth(usb_device *udev, usb_configuration *new_config, usb_altsetting *cur_alt,
			    usb_altsetting *new_alt)
{
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (!hcd->driver->check_bandwidth)
		return 0;

	int ret = 0;
	if (!new_config && !cur_alt) {
		for (int i = 1; i < 16; ++i) {
			if (udev->ep_out[i])
				hcd->driver->drop_endpoint(hcd, udev, udev->ep_out[i]);
			if (udev->ep_in[i])
				hcd->driver->drop_endpoint(hcd, udev, udev->ep_in[i]);
		}
		hcd->driver->check_bandwidth(hcd, udev);
		return 0;
	}

	if (new_config) {
		for (int i = 1; i < 16; ++i) {
			if (udev->ep_out[i] && (ret = hcd->driver->drop_endpoint(hcd, udev, udev->ep_out[i])) < 0)
				goto reset;
			if (udev->ep_in[i] && (ret = hcd->driver->drop_endpoint(hcd, udev, udev->ep_in[i])) < 0)
				goto reset;
		}
		for (int i = 0; i < new_config->desc.bNumInterfaces; i++) {
			usb_intf_cache *cache = new_config->intf_cache[i];
			usb_altsetting *alt = nullptr;
			for (unsigned a = 0; a < cache->num_altsetting; a++)
				if (cache->altsetting[a].desc.bAlternateSetting == 0) {
					alt = &cache->altsetting[a];
					break;
				}
			if (!alt)
				alt = &cache->altsetting[0];
			for (int j = 0; j < alt->desc.bNumEndpoints; j++)
				if ((ret = hcd->driver->add_endpoint(hcd, udev, &alt->endpoint[j])) < 0)
					goto reset;
		}
	}
	if (cur_alt && new_alt) {
		usb_interface *iface = usb_ifnum_to_if(udev, cur_alt->desc.bInterfaceNumber);
		if (!iface)
			return -EINVAL;
		if (iface->resetting_device) {
			cur_alt = usb_altnum_to_altsetting(iface, 0);
			if (!cur_alt)
				cur_alt = &iface->altsetting[0];
		}
		for (int i = 0; i < cur_alt->desc.bNumEndpoints; i++)
			if ((ret = hcd->driver->drop_endpoint(hcd, udev, &cur_alt->endpoint[i])) < 0)
				goto reset;
		for (int i = 0; i < new_alt->desc.bNumEndpoints; i++)
			if ((ret = hcd->driver->add_endpoint(hcd, udev, &new_alt->endpoint[i])) < 0)
				goto reset;
	}
	ret = hcd->driver->check_bandwidth(hcd, udev);
reset:
	if (ret < 0)
		hcd->driver->reset_bandwidth(hcd, udev);
	return ret;
}

int usb_hcd_get_frame_number(usb_device *udev)
{
	usb_hcd *hcd = bus_to_hcd(udev->bus);
	if (!HCD_RH_RUNNING(hcd))
		return -ESHUTDOWN;
	return hcd->driver->get_frame_number(hcd);
}

int usb_hcd_find_raw_port_number(usb_hcd *hcd, int port1)
{
	if (!hcd->driver->find_raw_port_number)
		return port1;
	return hcd->driver->find_raw_port_number(hcd, port1);
}

int usb_alloc_streams(usb_interface *interface, usb_host_endpoint **eps, unsigned num_eps, unsigned num_streams,
		      gfp_t mem_flags)
{
	usb_device *dev = interface_to_usbdev(interface);
	usb_hcd *hcd = bus_to_hcd(dev->bus);
	if (!hcd->driver->alloc_streams || !hcd->driver->free_streams)
		return -EINVAL;
	if (dev->speed != USB_SPEED_SUPER)
		return -EINVAL;
	for (unsigned i = 0; i < num_eps; i++)
		if (!usb_endpoint_xfer_bulk(&eps[i]->desc))
			return -EINVAL;
	return hcd->driver->alloc_streams(hcd, dev, eps, num_eps, num_streams, mem_flags);
}

void usb_free_streams(usb_interface *interface, usb_host_endpoint **eps, unsigned num_eps, gfp_t mem_flags)
{
	usb_device *dev = interface_to_usbdev(interface);
	usb_hcd *hcd = bus_to_hcd(dev->bus);
	if (!hcd->driver->alloc_streams || !hcd->driver->free_streams || dev->speed != USB_SPEED_SUPER)
		return;
	for (unsigned i = 0; i < num_eps; i++)
		if (!eps[i] || !usb_endpoint_xfer_bulk(&eps[i]->desc))
			return;
	hcd->driver->free_streams(hcd, dev, eps, num_eps, mem_flags);
}

long usb_calc_bus_time(int speed, int is_input, int isoc, int bytecount)
{
	long bit_time = 7L * 8 * bytecount / 6;
	switch (speed) {
	case USB_SPEED_LOW:
		if (is_input)
			return 65726L + 67667L * (31L + 10L * bit_time) / 1000L;
		return 65773L + 66700L * (31L + 10L * bit_time) / 1000L;
	case USB_SPEED_FULL:
		if (isoc)
			return (is_input ? 8268L : 7265L) + 8354L * (31L + 10L * bit_time) / 1000L;
		return 10107L + 8354L * (31L + 10L * bit_time) / 1000L;
	case USB_SPEED_HIGH:
		if (isoc)
			return (38L * 8L * 2083L + 2083L * (3L + bit_time)) / 1000L + 5;
		return (55L * 8L * 2083L + 2083L * (3L + bit_time)) / 1000L + 5;
	default:
		return -1;
	}
}

/* The controller drivers started: bit 0 UHCI, bit 1 OHCI, bit 2 EHCI. */
unsigned long usb_hcds_loaded;
