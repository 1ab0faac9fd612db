/*
 * The hub driver "hub" and its thread "khubd": hubs (root hubs included)
 * are probed, powered and polled through their status endpoint; the
 * thread takes hubs off the event list one at a time and handles their
 * hub and port changes under the hub device's lock.
 */
#include <qarno/delay.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kthread.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/sched/core.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include "hub.h"
#include "usb.h"

/* Guarded by the event-list lock (interrupts off). */
LIST_HEAD(hub_event_list);
// kick_khubd wakes this queue once a hub is on hub_event_list; hub_thread sleeps here only while
// that list is empty.
DECLARE_WAIT_QUEUE_HEAD(khubd_wait);
task_struct *khubd_task;

// Raised in hub_probe and lowered in hub_disconnect by the same speed test, so a probe that fails
// in hub_configure leaves the count unchanged.
int highspeed_hubs;
DEFINE_MUTEX(usb_address0_mutex);
DECLARE_RWSEM(ehci_cf_port_reset_rwsem);

bool old_scheme_first = false, use_both_schemes = true;
kernel_param_named("usbcore.old_scheme_first", old_scheme_first, param_ops_bool, 0644);
kernel_param_named("usbcore.use_both_schemes", use_both_schemes, param_ops_bool, 0644);

namespace {

constexpr int USB_STS_TIMEOUT = 1000, USB_STS_RETRIES = 5;

// Drops one reference. The count is changed with interrupts off, because hub_events raises it the
// same way; the release runs after the guard has ended. The last holder also gives back the
// interface reference taken in hub_probe, which kept hub->intfdev valid until now.
void hub_put(usb_hub *hub)
{
	{
		guard<irqsave> g;
		if (--hub->kref)
			return;
	}
	usb_put_intf(to_usb_interface(hub->intfdev));
	kfree(hub);
}

// Tries up to three times and returns the length read, which may be less than the size asked for
// but reaches at least USB_DT_HUB_NONVAR_SIZE + 2. A shorter answer counts as a failure, and
// -EINVAL then replaces the last transfer error.
int get_hub_descriptor(usb_device *hdev, void *data)
{
	int dtype = hub_is_superspeed(hdev) ? USB_DT_SS_HUB : USB_DT_HUB;
	int size = hub_is_superspeed(hdev) ? 12 : int(sizeof(usb_hub_descriptor));
	int ret = -EINVAL;
	for (int i = 0; i < 3; i++) {
		ret = usb_control_msg(hdev, usb_rcvctrlpipe(hdev, 0), USB_REQ_GET_DESCRIPTOR, USB_DIR_IN | USB_RT_HUB,
				      u16(dtype << 8), 0, data, u16(size), USB_CTRL_GET_TIMEOUT);
		if (ret >= int(USB_DT_HUB_NONVAR_SIZE + 2))
			return ret;
	}
	return -EINVAL;
}

// The starting value of status lets the loop run the first time. After that only a timeout or a
// stall is retried; any other result, short lengths included, goes straight back to the caller.
// Five timeouts of 1000 ms each can hold the caller for about 5 seconds.
int get_status(usb_device *hdev, u8 type, int port1, usb_port_status *data)
{
	int status = -ETIMEDOUT;
	for (int i = 0; i < USB_STS_RETRIES && (status == -ETIMEDOUT || status == -EPIPE); i++)
		status = usb_control_msg(hdev, usb_rcvctrlpipe(hdev, 0), USB_REQ_GET_STATUS, USB_DIR_IN | type, 0,
					 u16(port1), data, sizeof(*data), USB_STS_TIMEOUT);
	return status;
}

} // namespace

int hub_hub_status(usb_hub *hub, u16 *status, u16 *change)
{
	// hub->status is one buffer shared by hub and port requests, so the mutex must cover both the
	// transfer and the copying out of the two words.
	guard<mutex_held> g(&hub->status_mutex);
	int ret = get_status(hub->hdev, USB_RT_HUB, 0, hub->status);
	if (ret < 0) {
		dev_err(hub->intfdev, "%s failed (err = %d)\n", __func__, ret);
		return ret;
	}
	*status = hub->status->wPortStatus.get();
	*change = hub->status->wPortChange.get();
	return 0;
}

namespace {

int clear_hub_feature(usb_device *hdev, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_CLEAR_FEATURE, USB_RT_HUB, u16(feature), 0,
			       nullptr, 0, 1000);
}

// Completion handler of the status URB. It copies the change bitmap into event_bits, queues the
// hub for khubd and submits the URB again; the requests to the hub itself are left to the thread,
// which can sleep.
void hub_irq(urb *u)
{
	auto *hub = static_cast<usb_hub *>(u->context);
	int status = u->status;
	switch (status) {
	// These codes mean that the URB was unlinked or the device or host controller is going away,
	// so it must not be submitted again.
	case -ENOENT:
	case -ECONNRESET:
	case -ESHUTDOWN:
		return;
	default:
		// Up to nine errors in a row just resubmit. The tenth is stored in hub->error and wakes
		// khubd, which resets the hub. While an error is already stored, further ones only
		// resubmit, so the first code is kept.
		if (++hub->nerrors < 10 || hub->error)
			goto resubmit;
		hub->error = status;
		[[fallthrough]];
	case 0: {
		/* Only the bytes that can name a port: 4 at most for 31 ports and the hub's bit. */
		unsigned n = (unsigned(hub->descriptor->bNbrPorts) + 8) / 8;
		if (n > u->actual_length)
			n = u->actual_length;
		// Bit 0 stands for the hub itself and bit n for port n. With 4 ports n is (4 + 8) / 8 = 1
		// byte, and a byte of 0x14 marks ports 2 and 4; with 8 ports two bytes are needed, as port
		// 8 is bit 0 of the second.
		unsigned long bits = 0;
		for (unsigned i = 0; i < n; i++)
			bits |= static_cast<unsigned long>(hub->buffer[i]) << (i * 8);
		hub->event_bits[0] = bits;
		break;
	}
	}
	hub->nerrors = 0;
	kick_khubd(hub);
resubmit:
	// hub_quiesce sets this flag before it kills the URB, so a completion running at that moment
	// does not start it again.
	if (test_bit(HUB_QUIESCING, &hub->flags))
		return;
	status = usb_submit_urb(hub->status_urb, GFP_ATOMIC);
	if (status != 0 && status != -ENODEV && status != -EPERM)
		dev_err(hub->intfdev, "resubmit --> %d\n", status);
}

void hub_activate(usb_hub *hub, hub_activation_type type);

void hub_init_func2(work_item *ws)
{
	hub_activate(container_of(to_delayed_work(ws), usb_hub, init_work), HUB_INIT2);
}

void hub_init_func3(work_item *ws)
{
	hub_activate(container_of(to_delayed_work(ws), usb_hub, init_work), HUB_INIT3);
}

// Brings a hub into operation in up to three stages. HUB_INIT powers the ports and returns, then
// init_work enters again at init2 and, if a port needs debouncing, once more at init3.
// HUB_POST_RESET runs through all stages in one call and sleeps instead, so the hub is active when
// hub_post_reset returns.
void hub_activate(usb_hub *hub, hub_activation_type type)
{
	usb_device *hdev = hub->hdev;
	bool need_debounce_delay = false;

	if (type == HUB_INIT2)
		goto init2;
	if (type == HUB_INIT3)
		goto init3;

	// The depth counts from zero below the root hub: a hub plugged straight into the root hub has
	// level 1 and is given depth 0. A root hub has no parent and gets no such request.
	if (hub_is_superspeed(hdev) && hdev->parent &&
	    usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), HUB_SET_DEPTH, USB_RT_HUB, u16(hdev->level - 1), 0,
			    nullptr, 0, USB_CTRL_SET_TIMEOUT) < 0)
		dev_err(hub->intfdev, "set hub depth failed\n");
	if (type == HUB_POST_RESET) {
		hub_power_on(hub, true);
	} else {
		unsigned delay = hub_power_on(hub, false);
		// The work item is set up again for each stage because its handler differs; hub_probe
		// initialises it with no handler at all. Going through the work queue keeps the probe from
		// waiting out the power-on delay, which is at least 100 ms.
		INIT_DELAYED_WORK(&hub->init_work, hub_init_func2);
		schedule_delayed_work(&hub->init_work, msecs_to_jiffies(delay));
		return;
	}

init2:
	// Finds ports whose state must be looked at again and marks them in change_bits, since the hub
	// may report no new change for a device that was there all along. A failed status read counts
	// as an empty port with no changes.
	for (int port1 = 1; port1 <= hdev->maxchild; ++port1) {
		usb_device *udev = hub->ports[port1 - 1]->child;
		u16 portstatus = 0, portchange = 0;
		if (hub_port_status(hub, port1, &portstatus, &portchange) < 0)
			portstatus = portchange = 0;
		// Ports that are not SuperSpeed are disabled here, so a device left enabled from before
		// has to go through connection handling again.
		if (portstatus & USB_PORT_STAT_ENABLE) {
			if (!hub_is_superspeed(hdev))
				usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_ENABLE);
			portstatus &= u16(~USB_PORT_STAT_ENABLE);
		}
		if (portchange & USB_PORT_STAT_C_CONNECTION) {
			need_debounce_delay = true;
			usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_CONNECTION);
		}
		if (portchange & USB_PORT_STAT_C_ENABLE) {
			need_debounce_delay = true;
			usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_ENABLE);
		}
		if ((portchange & USB_PORT_STAT_C_BH_RESET) && hub_is_superspeed(hdev)) {
			need_debounce_delay = true;
			usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_C_BH_PORT_RESET);
		}
		// removed_bits marks a device that usb_remove_device shut off. The mark is lifted once the
		// port is empty or its connection has changed, for the device there is then no longer the
		// one removed.
		if (!(portstatus & USB_PORT_STAT_CONNECTION) || (portchange & USB_PORT_STAT_C_CONNECTION))
			clear_bit(port1, hub->removed_bits);
		// A port without a usable child needs work if a stale child must go or a device is
		// connected; with neither, it is left alone. A child with persist_enabled keeps its state,
		// and any other is marked as not attached for khubd to deal with.
		if (!udev || udev->state == USB_STATE_NOTATTACHED) {
			if (udev || (portstatus & USB_PORT_STAT_CONNECTION))
				set_bit(port1, hub->change_bits);
		} else if (udev->persist_enabled) {
			if (portstatus & USB_PORT_STAT_POWER)
				set_bit(port1, hub->change_bits);
		} else {
			usb_set_device_state(udev, USB_STATE_NOTATTACHED);
			set_bit(port1, hub->change_bits);
		}
	}
	if (need_debounce_delay) {
		// The 100 ms let the connections settle. This stage already runs from the work queue, so
		// it queues the next one instead of blocking a worker.
		if (type == HUB_INIT2) {
			INIT_DELAYED_WORK(&hub->init_work, hub_init_func3);
			schedule_delayed_work(&hub->init_work, msecs_to_jiffies(100));
			return;
		}
		msleep(100);
	}

init3:
	// Must come before the URB is submitted: with the flag still set, hub_irq would not resubmit
	// after the first completion, and hub_events would skip the hub.
	clear_bit(HUB_QUIESCING, &hub->flags);
	if (int status = usb_submit_urb(hub->status_urb, GFP_NOIO); status < 0)
		dev_err(hub->intfdev, "activate --> %d\n", status);
	if (test_bit(HUB_HAS_INDICATORS, &hub->flags) && blinkenlights)
		schedule_delayed_work(&hub->leds, 666);
	// Ports marked in change_bits above have no interrupt to announce them, so the thread is woken
	// by hand.
	kick_khubd(hub);
}

// Stops the hub's activity and disconnects its children, in the same way for each reason given.
// The pending activation is cancelled first because its last stage clears HUB_QUIESCING and
// submits the status URB, which would undo the steps below.
void hub_quiesce(usb_hub *hub, hub_quiescing_type)
{
	usb_device *hdev = hub->hdev;
	cancel_delayed_work_sync(&hub->init_work);
	set_bit(HUB_QUIESCING, &hub->flags);
	for (int i = 0; i < hdev->maxchild; ++i)
		if (hub->ports[i] && hub->ports[i]->child)
			usb_disconnect(&hub->ports[i]->child);
	usb_kill_urb(hub->status_urb);
	if (test_bit(HUB_HAS_INDICATORS, &hub->flags))
		cancel_delayed_work_sync(&hub->leds);
	// tt.hub is set by hub_configure only for hubs with device protocol 1 or 2.
	if (hub->tt.hub)
		flush_work(&hub->tt.clear_work);
}

int hub_pre_reset(usb_interface *intf)
{
	hub_quiesce(static_cast<usb_hub *>(usb_get_intfdata(intf)), HUB_PRE_RESET);
	return 0;
}

int hub_post_reset(usb_interface *intf)
{
	hub_activate(static_cast<usb_hub *>(usb_get_intfdata(intf)), HUB_POST_RESET);
	return 0;
}

// Reads what the hub says about itself, allocates what the driver needs and starts activation. On
// failure it frees nothing: hub_probe calls hub_disconnect, which releases whatever had been set
// up, so each new resource must be stored in hub at once.
int hub_configure(usb_hub *hub, usb_endpoint_descriptor *endpoint)
{
	usb_hcd *hcd = bus_to_hcd(hub->hdev->bus);
	::device *hub_dev = hub->intfdev;
	usb_device *hdev = hub->hdev;
	const char *message = "out of memory";
	unsigned unit_load, full_load;
	u16 hubstatus, hubchange, wHubCharacteristics;
	usb_port_status status;
	int ret, maxp, pipe;

	hub->buffer = static_cast<u8 *>(kmalloc(8, GFP_KERNEL));
	hub->status = static_cast<usb_port_status *>(kmalloc(sizeof(usb_port_status), GFP_KERNEL));
	/* Zeroed: a short descriptor leaves no stale DeviceRemovable bits. */
	hub->descriptor = static_cast<usb_hub_descriptor *>(kmalloc(sizeof(usb_hub_descriptor), GFP_KERNEL | __GFP_ZERO));
	if (!hub->buffer || !hub->status || !hub->descriptor) {
		ret = -ENOMEM;
		goto fail;
	}
	mutex_init(&hub->status_mutex);

	ret = get_hub_descriptor(hdev, hub->descriptor);
	if (ret < 0) {
		message = "can't read hub descriptor";
		goto fail;
	}
	// Checked before maxchild is set, as that count sizes the port array and bounds the port
	// loops.
	if (hub->descriptor->bNbrPorts > USB_MAXCHILDREN) {
		message = "hub has too many ports!";
		ret = -ENODEV;
		goto fail;
	}
	hdev->maxchild = hub->descriptor->bNbrPorts;
	dev_info(hub_dev, "%d port%s detected\n", hdev->maxchild, hdev->maxchild == 1 ? "" : "s");
	// The extra byte keeps the size above zero for a hub with no ports, so a null result can only
	// mean that the allocation failed.
	hub->ports = static_cast<usb_port **>(kmalloc(hdev->maxchild * sizeof(usb_port *) + 1, GFP_KERNEL | __GFP_ZERO));
	if (!hub->ports) {
		ret = -ENOMEM;
		goto fail;
	}

	wHubCharacteristics = hub->descriptor->wHubCharacteristics.get();
	switch (hdev->descriptor.bDeviceProtocol) {
	case 0:
		break;
	case 1:
		hub->tt.hub = hdev;
		break;
	case 2:
		// Alternate setting 1 selects one transaction translator per port. If the hub refuses,
		// multi stays 0 and it is run with a single one. This is settled before update_hub_device
		// hands tt to the host controller driver.
		ret = usb_set_interface(hdev, 0, 1);
		if (ret == 0)
			hub->tt.multi = 1;
		else
			dev_err(hub_dev, "Using single TT (err %d)\n", ret);
		hub->tt.hub = hdev;
		break;
	default:
		break;
	}
	// The think time grows by 666 with each step of the field: 0x00 gives 666, 0x20 gives 1332,
	// 0x40 gives 1998 and 0x60 gives 2664. At 0x00 it is set only if the device protocol is not 0.
	switch (wHubCharacteristics & HUB_CHAR_TTTT) {
	case 0x00:
		if (hdev->descriptor.bDeviceProtocol != 0)
			hub->tt.think_time = 666;
		break;
	case 0x20:
		hub->tt.think_time = 666 * 2;
		break;
	case 0x40:
		hub->tt.think_time = 666 * 3;
		break;
	case 0x60:
		hub->tt.think_time = 666 * 4;
		break;
	}
	if (wHubCharacteristics & HUB_CHAR_PORTIND)
		set_bit(HUB_HAS_INDICATORS, &hub->flags);

	ret = usb_get_status(hdev, USB_RECIP_DEVICE, 0, &status);
	// The device status is two bytes long. A shorter answer is not negative, so it is turned into
	// -EIO to give hub_probe a real error.
	if (ret < 2) {
		message = "can't get hub status";
		if (ret >= 0)
			ret = -EIO;
		goto fail;
	}
	if (hub_is_superspeed(hdev)) {
		unit_load = 150;
		full_load = 900;
	} else {
		unit_load = 100;
		full_load = 500;
	}
	// A root hub takes its current from the controller's power budget, or full load for each port
	// if none is given: 4 ports at 500 mA make 2000 mA. A budget below one full load becomes the
	// per-port limit and marks the hub as limited.
	if (hdev == hdev->bus->root_hub) {
		if (hcd->power_budget > 0)
			hdev->bus_mA = u16(hcd->power_budget);
		else
			hdev->bus_mA = u16(full_load * hdev->maxchild);
		if (hdev->bus_mA >= full_load) {
			hub->mA_per_port = full_load;
		} else {
			hub->mA_per_port = hdev->bus_mA;
			set_bit(HUB_LIMITED_POWER, &hub->flags);
		}
	} else if (!(status.wPortStatus.get() & 1)) {
		// Bit 0 of the device status is clear, so the hub is bus-powered and shares what is left
		// after its own use. With 500 mA granted and 100 mA used, 400 mA remain: enough for 4
		// ports at 100 mA, while 7 ports would bring the warning. Each port is limited to one unit
		// load in either case.
		int remaining = hdev->bus_mA - hub->descriptor->bHubContrCurrent;
		set_bit(HUB_LIMITED_POWER, &hub->flags);
		if (remaining < int(hdev->maxchild * unit_load))
			dev_warn(hub_dev, "insufficient power available to use all downstream ports\n");
		hub->mA_per_port = unit_load;
	} else {
		hub->mA_per_port = full_load;
	}

	if (hcd->driver->update_hub_device) {
		ret = hcd->driver->update_hub_device(hcd, hdev, &hub->tt, GFP_KERNEL);
		if (ret < 0) {
			message = "can't update HCD hub info";
			goto fail;
		}
	}

	ret = hub_hub_status(hub, &hubstatus, &hubchange);
	if (ret < 0) {
		message = "can't get hub status";
		goto fail;
	}

	pipe = int(usb_rcvintpipe(hdev, endpoint->bEndpointAddress));
	maxp = int(usb_maxpacket(hdev, unsigned(pipe)));
	// hub->buffer holds 8 bytes, so the URB must not ask for more.
	if (maxp > 8)
		maxp = 8;
	hub->status_urb = usb_alloc_urb(0, GFP_KERNEL);
	if (!hub->status_urb) {
		ret = -ENOMEM;
		goto fail;
	}
	usb_fill_int_urb(hub->status_urb, hdev, unsigned(pipe), hub->buffer, maxp, hub_irq, hub, endpoint->bInterval);

	if (test_bit(HUB_HAS_INDICATORS, &hub->flags) && blinkenlights)
		hub->indicator[0] = 1;

	for (int i = 0; i < hdev->maxchild; i++)
		if (usb_hub_create_port_device(hub, i + 1) < 0)
			dev_err(hub->intfdev, "couldn't create port%d device.\n", i + 1);
	/* A port that failed gets a bare record, so that the port loops need no checks. */
	for (int i = 0; i < hdev->maxchild; i++) {
		if (!hub->ports[i]) {
			hub->ports[i] = static_cast<usb_port *>(kmalloc(sizeof(usb_port), GFP_KERNEL | __GFP_ZERO));
			if (!hub->ports[i]) {
				ret = -ENOMEM;
				goto fail;
			}
			// registered stays 0, so hub_disconnect frees this record with kfree instead of
			// removing a port device. power_is_on is set so that hub_power_on switches the port
			// on, not off.
			hub->ports[i]->portnum = u8(i + 1);
			hub->ports[i]->power_is_on = 1;
		}
	}

	usb_hub_adjust_deviceremovable(hdev, hub->descriptor);
	// Comes last, since activation uses the port records and the status URB, and its delayed work
	// goes on after this function has returned.
	hub_activate(hub, HUB_INIT);
	return 0;

fail:
	dev_err(hub_dev, "config failed, %s (err %d)\n", message, ret);
	return ret;
}

// Also serves as the cleanup for a failed probe, so ports may still be null here. It ends by
// dropping the reference set up in hub_probe; if khubd holds another, the struct outlives this
// call but its buffers do not.
void hub_disconnect(usb_interface *intf)
{
	auto *hub = static_cast<usb_hub *>(usb_get_intfdata(intf));
	usb_device *hdev = interface_to_usbdev(intf);
	{
		// Both steps sit under one guard: once the hub is off the list and flagged, kick_khubd
		// can't queue it again. Being on the list carries no reference, so a hub freed while still
		// queued would leave a dangling entry.
		guard<irqsave> g;
		list_del_init(&hub->event_list);
		set_bit(HUB_DISCONNECTED, &hub->flags);
	}
	// While an error is set, hub_port_disable returns before it sends anything to the port.
	hub->error = 0;
	if (hub->ports)
		hub_quiesce(hub, HUB_DISCONNECT);
	usb_set_intfdata(intf, nullptr);
	for (int i = 0; hub->ports && i < hdev->maxchild; i++) {
		usb_port *p = hub->ports[i];
		if (p && p->registered)
			usb_hub_remove_port_device(hub, i + 1);
		else
			kfree(p);
	}
	// From here usb_hub_to_struct_hub returns null for this device. It must follow the loop above,
	// which needs the count.
	hdev->maxchild = 0;
	if (hdev->speed == USB_SPEED_HIGH)
		highspeed_hubs--;
	usb_free_urb(hub->status_urb);
	kfree(hub->ports);
	kfree(hub->descriptor);
	kfree(hub->status);
	kfree(hub->buffer);
	hub_put(hub);
}

int hub_probe(usb_interface *intf, const usb_device_id *id)
{
	usb_altsetting *desc = intf->cur_altsetting;
	usb_device *hdev = interface_to_usbdev(intf);

	if (hdev->level == 6) {
		dev_err(&intf->dev, "Unsupported bus topology: hub nested too deep\n");
		return -E2BIG;
	}
	// A hub interface has a single endpoint, interrupt IN, which becomes the status endpoint;
	// subclass 1 is accepted as well as 0.
	if ((desc->desc.bInterfaceSubClass != 0 && desc->desc.bInterfaceSubClass != 1) ||
	    desc->desc.bNumEndpoints != 1 || !usb_endpoint_xfer_int(&desc->endpoint[0].desc) ||
	    !usb_endpoint_dir_in(&desc->endpoint[0].desc)) {
		dev_err(&intf->dev, "bad descriptor, ignoring hub\n");
		return -EIO;
	}
	dev_info(&intf->dev, "USB hub found\n");

	auto *hub = static_cast<usb_hub *>(kmalloc(sizeof(usb_hub), GFP_KERNEL | __GFP_ZERO));
	if (!hub)
		return -ENOMEM;
	hub->kref = 1;
	hub->intfdev = &intf->dev;
	hub->hdev = hdev;
	INIT_LIST_HEAD(&hub->event_list);
	INIT_DELAYED_WORK(&hub->leds, led_work);
	INIT_DELAYED_WORK(&hub->init_work, nullptr);
	INIT_LIST_HEAD(&hub->tt.clear_list);
	INIT_WORK(&hub->tt.clear_work, hub_tt_work);
	// Balanced in hub_put. This reference, the interface data and the highspeed_hubs count are all
	// set up before hub_configure, because hub_disconnect undoes them if it fails.
	usb_get_intf(intf);
	usb_set_intfdata(intf, hub);
	intf->needs_remote_wakeup = 1;
	if (hdev->speed == USB_SPEED_HIGH)
		highspeed_hubs++;
	if (id->driver_info & 1)
		set_bit(HUB_PORT_AUTOSUSPEND, &hub->flags);

	if (hub_configure(hub, &desc->endpoint[0].desc) >= 0)
		return 0;
	hub_disconnect(intf);
	return -ENODEV;
}

// A hub that matches the vendor entry also matches the plain interface-class entry, which lacks
// driver_info. The vendor entry therefore stands first, so that hub_probe can see bit 0 and set
// HUB_PORT_AUTOSUSPEND.
constexpr usb_device_id hub_id_table[] = {
	{ .match_flags = USB_DEVICE_ID_MATCH_VENDOR | USB_DEVICE_ID_MATCH_INT_CLASS,
	  .idVendor = 0x05e3,
	  .bInterfaceClass = USB_CLASS_HUB,
	  .driver_info = 1 },
	{ .match_flags = USB_DEVICE_ID_MATCH_DEV_CLASS, .bDeviceClass = USB_CLASS_HUB },
	{ .match_flags = USB_DEVICE_ID_MATCH_INT_CLASS, .bInterfaceClass = USB_CLASS_HUB },
	{},
};

/* One hub off the event list, handled under its device's lock. */
void hub_events()
{
	for (;;) {
		usb_hub *hub;
		{
			guard<irqsave> g;
			if (list_empty(&hub_event_list))
				return;
			hub = list_first_entry(&hub_event_list, usb_hub, event_list);
			// The reference is taken under the same guard that unlinks the hub, so hub_disconnect
			// can't free it in between. As the entry is unlinked before the work starts, a kick
			// arriving during the work queues the hub for another pass.
			list_del_init(&hub->event_list);
			hub->kref++;
		}
		usb_device *hdev = hub->hdev;
		::device *hub_dev = hub->intfdev;
		usb_lock_device(hdev);
		// The disconnect may have run while this thread waited for the device lock. The ports and
		// descriptor are then gone, and only the struct itself is still held.
		if (test_bit(HUB_DISCONNECTED, &hub->flags))
			goto loop;
		if (hdev->state == USB_STATE_NOTATTACHED) {
			// With an error set, hub_port_disable no longer sends requests to a hub that isn't
			// there.
			hub->error = -ENODEV;
			hub_quiesce(hub, HUB_DISCONNECT);
			goto loop;
		}
		if (test_bit(HUB_QUIESCING, &hub->flags))
			goto loop;
		if (hub->error) {
			// The reset goes through hub_pre_reset and hub_post_reset, which quiesce the hub and
			// activate it again. If it fails, the error stays set and the hub waits for another
			// kick.
			if (usb_reset_device(hdev))
				goto loop;
			hub->nerrors = 0;
			hub->error = 0;
		}

		for (int i = 1; i <= hub->descriptor->bNbrPorts; i++) {
			// The port's bits are left set, so a later pass can still find them.
			if (test_bit(i, hub->busy_bits))
				continue;
			bool connect_change = test_bit(i, hub->change_bits);
			bool wakeup_change = test_and_clear_bit(i, hub->wakeup_bits);
			if (!test_and_clear_bit(i, hub->event_bits) && !connect_change && !wakeup_change)
				continue;
			u16 portstatus, portchange;
			if (hub_port_status(hub, i, &portstatus, &portchange) < 0)
				continue;
			usb_device *child = hub->ports[i - 1]->child;

			// A hub goes on reporting a port until its change bits are cleared, so each one seen
			// is acknowledged here. What was read stays in portstatus and portchange for the
			// decisions further down.
			if (portchange & USB_PORT_STAT_C_CONNECTION) {
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_CONNECTION);
				connect_change = true;
			}
			if (portchange & USB_PORT_STAT_C_ENABLE) {
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_ENABLE);
				// The port lost its enable while a device was on it and no connection change was
				// seen. Treating this as a connection change sends the device through
				// hub_port_connect_change.
				if (!connect_change && !(portstatus & USB_PORT_STAT_ENABLE) && child) {
					dev_err(hub_dev, "port %i disabled by hub (EMI?), re-enabling...\n", i);
					connect_change = true;
				}
			}
			if (wakeup_change) {
				if (!hub_is_superspeed(hdev)) {
					if (portchange & USB_PORT_STAT_C_SUSPEND)
						usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_SUSPEND);
					if (child) {
						msleep(10);
						usb_lock_device(child);
						usb_unlock_device(child);
					} else {
						hub_port_disable(hub, i, 1);
					}
				} else if (child && child->state == USB_STATE_SUSPENDED &&
					   (portstatus & USB_SS_PORT_STAT_LINK_STATE) == USB_SS_PORT_LS_U0) {
					msleep(10);
					usb_lock_device(child);
					usb_unlock_device(child);
				}
			}
			if (portchange & USB_PORT_STAT_C_OVERCURRENT) {
				u16 status = 0, unused;
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_OVER_CURRENT);
				msleep(100);
				// Power is set again on all ports of the hub, not just this one. The second read
				// comes after that delay and shows whether the condition lasts; status starts at
				// 0, so a failed read doesn't report an over-current.
				hub_power_on(hub, true);
				hub_port_status(hub, i, &status, &unused);
				if (status & USB_PORT_STAT_OVERCURRENT)
					dev_err(hub_dev, "over-current condition on port %d\n", i);
			}
			if (portchange & USB_PORT_STAT_C_RESET)
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_RESET);
			if ((portchange & USB_PORT_STAT_C_BH_RESET) && hub_is_superspeed(hdev))
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_BH_PORT_RESET);
			if (portchange & USB_PORT_STAT_C_LINK_STATE)
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_PORT_LINK_STATE);
			if (portchange & USB_PORT_STAT_C_CONFIG_ERROR) {
				dev_warn(hub_dev, "config error on port %d\n", i);
				usb_clear_port_feature(hdev, i, USB_PORT_FEAT_C_PORT_CONFIG_ERROR);
			}
			if (hub_is_superspeed(hdev)) {
				u16 link = portstatus & USB_SS_PORT_STAT_LINK_STATE;
				if (link == USB_SS_PORT_LS_SS_INACTIVE || link == USB_SS_PORT_LS_COMP_MOD) {
					if (!child) {
						if (hub_port_reset(hub, i, nullptr, 50, true) < 0)
							hub_port_disable(hub, i, 1);
					} else {
						usb_lock_device(child);
						usb_reset_device(child);
						usb_unlock_device(child);
					}
					continue;
				}
			}
			if (connect_change)
				hub_port_connect_change(hub, i, portstatus, portchange);
		}

		// Bit 0 is the hub's own change bit, which the port loop, starting at 1, never touches.
		if (test_and_clear_bit(0, hub->event_bits)) {
			u16 hubstatus, hubchange;
			if (hub_hub_status(hub, &hubstatus, &hubchange) < 0) {
				dev_err(hub_dev, "get_hub_status failed\n");
			} else {
				if (hubchange & HUB_CHANGE_LOCAL_POWER) {
					clear_hub_feature(hdev, C_HUB_LOCAL_POWER);
					// A set bit means that the local supply is lost, so the hub has to live on bus
					// power.
					if (hubstatus & HUB_STATUS_LOCAL_POWER)
						set_bit(HUB_LIMITED_POWER, &hub->flags);
					else
						clear_bit(HUB_LIMITED_POWER, &hub->flags);
				}
				if (hubchange & HUB_CHANGE_OVERCURRENT) {
					u16 status = 0, unused;
					clear_hub_feature(hdev, C_HUB_OVER_CURRENT);
					msleep(500);
					hub_power_on(hub, true);
					hub_hub_status(hub, &status, &unused);
					if (status & HUB_STATUS_OVERCURRENT)
						dev_err(hub_dev, "over-current condition\n");
				}
			}
		}
	loop:
		usb_unlock_device(hdev);
		hub_put(hub);
	}
}

// The thread puts itself on the wait queue before it checks the list. A kick that comes after the
// check then makes the task runnable again, so schedule() doesn't sleep through it.
int hub_thread(void *)
{
	for (;;) {
		hub_events();
		DEFINE_WAIT(wait);
		prepare_to_wait(&khubd_wait, &wait, TASK_INTERRUPTIBLE);
		bool empty;
		{
			guard<irqsave> g;
			empty = list_empty(&hub_event_list);
		}
		if (empty && !kthread_should_stop() && !signal_pending(current))
			schedule();
		finish_wait(&khubd_wait, &wait);
		guard<irqsave> g;
		// Stopping also requires an empty list, so hubs already queued are handled before the
		// thread ends.
		if (kthread_should_stop() && list_empty(&hub_event_list))
			break;
	}
	return 0;
}

} // namespace

usb_driver hub_driver = {
	.name = "hub",
	.probe = hub_probe,
	.disconnect = hub_disconnect,
	.unlocked_ioctl = hub_ioctl,
	.pre_reset = hub_pre_reset,
	.post_reset = hub_post_reset,
	.id_table = hub_id_table,
	.supports_autosuspend = 1,
};

// Called from hub_irq as well as from process context. An entry linked to itself means "not
// queued", which is why removals use list_del_init; repeated kicks before khubd gets to the hub
// collapse into one.
void kick_khubd(usb_hub *hub)
{
	guard<irqsave> g;
	if (!test_bit(HUB_DISCONNECTED, &hub->flags) && list_empty(&hub->event_list)) {
		list_add_tail(&hub->event_list, &hub_event_list);
		wake_up(&khubd_wait);
	}
}

void usb_kick_khubd(usb_device *hdev)
{
	if (usb_hub *hub = usb_hub_to_struct_hub(hdev))
		kick_khubd(hub);
}

// Returns null for a device that is not configured or has no ports. hub_disconnect relies on this
// by clearing maxchild, so callers must check the result.
usb_hub *usb_hub_to_struct_hub(usb_device *hdev)
{
	if (!hdev || !hdev->actconfig || !hdev->maxchild)
		return nullptr;
	return static_cast<usb_hub *>(usb_get_intfdata(hdev->actconfig->interface[0]));
}

usb_device *usb_hub_find_child(usb_device *hdev, int port1)
{
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	if (!hub || port1 < 1 || port1 > hdev->maxchild)
		return nullptr;
	return hub->ports[port1 - 1]->child;
}

int usb_clear_port_feature(usb_device *hdev, int port1, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_CLEAR_FEATURE, USB_RT_PORT, u16(feature),
			       u16(port1), nullptr, 0, 1000);
}

int set_port_feature(usb_device *hdev, int port1, int feature)
{
	return usb_control_msg(hdev, usb_sndctrlpipe(hdev, 0), USB_REQ_SET_FEATURE, USB_RT_PORT, u16(feature),
			       u16(port1), nullptr, 0, 1000);
}

// A status of fewer than 4 bytes is an error, returned as -EIO. On failure status and change are
// not written, so a caller that goes on regardless must set them beforehand, as hub_activate does.
int hub_port_status(usb_hub *hub, int port1, u16 *status, u16 *change)
{
	guard<mutex_held> g(&hub->status_mutex);
	int ret = get_status(hub->hdev, USB_RT_PORT, port1, hub->status);
	if (ret < 4) {
		dev_err(hub->intfdev, "%s failed (err = %d)\n", __func__, ret);
		return ret < 0 ? ret : -EIO;
	}
	*status = hub->status->wPortStatus.get();
	*change = hub->status->wPortChange.get();
	return 0;
}

// Marks the child as not attached if asked, then switches the port off. With hub->error set it
// stops after the marking and returns 0.
int hub_port_disable(usb_hub *hub, int port1, int set_state)
{
	usb_device *hdev = hub->hdev;
	usb_device *child = hub->ports[port1 - 1]->child;
	int ret = 0;
	if (set_state && child)
		usb_set_device_state(child, USB_STATE_NOTATTACHED);
	if (hub->error)
		return 0;
	if (!hub_is_superspeed(hdev)) {
		ret = usb_clear_port_feature(hdev, port1, USB_PORT_FEAT_ENABLE);
	} else {
		// The link state goes in the high byte of the index and the port in the low one. State
		// 0x80 >> 5 is 4, so port 2 gives 0x0402.
		ret = set_port_feature(hdev, port1 | (USB_SS_PORT_LS_SS_DISABLED >> 5) << 8, USB_PORT_FEAT_LINK_STATE);
		if (!ret) {
			int total = 0;
			// Polls every 25 ms, at most 80 times. Both breaks leave total below 2000, so a failed
			// status read ends the wait without the warning.
			for (; total < 2000; total += 25) {
				u16 status, change;
				if (hub_port_status(hub, port1, &status, &change) < 0)
					break;
				if ((status & USB_SS_PORT_STAT_LINK_STATE) == USB_SS_PORT_LS_SS_DISABLED)
					break;
				msleep(25);
			}
			if (total >= 2000)
				dev_warn(hub->intfdev, "Could not disable port %d after %d ms\n", port1, total);
			// The link doesn't stay disabled: it is put back to detecting receivers, so that a
			// device plugged in later can be noticed.
			ret = set_port_feature(hdev, port1 | (USB_SS_PORT_LS_RX_DETECT >> 5) << 8,
					       USB_PORT_FEAT_LINK_STATE);
		}
	}
	if (ret)
		dev_err(hub->intfdev, "cannot disable port %d (err = %d)\n", port1, ret);
	return ret;
}

// Makes khubd treat the port as changed although the hub reported nothing: the bit in change_bits
// alone is enough for hub_events to look at it.
void hub_port_logical_disconnect(usb_hub *hub, int port1)
{
	hub_port_disable(hub, port1, 1);
	set_bit(port1, hub->change_bits);
	kick_khubd(hub);
}

int usb_remove_device(usb_device *udev)
{
	if (!udev->parent)
		return -EINVAL;
	usb_hub *hub = usb_hub_to_struct_hub(udev->parent);
	if (!hub)
		return -ENODEV;
	// Set before the port is disabled and khubd is woken, so the mark is in place when the thread
	// handles the change. A root hub has no parent port and is turned away above.
	set_bit(udev->portnum, hub->removed_bits);
	hub_port_logical_disconnect(hub, udev->portnum);
	return 0;
}

void usb_wakeup_notification(usb_device *hdev, unsigned portnum)
{
	usb_hub *hub = usb_hub_to_struct_hub(hdev);
	if (!hub)
		return;
	set_bit(portnum, hub->wakeup_bits);
	kick_khubd(hub);
}

// Sets or clears power on each port by its power_is_on flag. All port records must exist, which
// hub_configure ensures before activation.
unsigned hub_power_on(usb_hub *hub, bool do_delay)
{
	for (int port1 = 1; port1 <= hub->descriptor->bNbrPorts; port1++) {
		if (hub->ports[port1 - 1]->power_is_on)
			set_port_feature(hub->hdev, port1, USB_PORT_FEAT_POWER);
		else
			usb_clear_port_feature(hub->hdev, port1, USB_PORT_FEAT_POWER);
	}
	// The descriptor counts in units of 2 ms, and at least 100 ms are used: a value of 20 gives 40
	// and is raised to 100, while 120 gives 240. Callers that don't sleep here must wait for the
	// returned time themselves.
	unsigned pgood_delay = 2u * hub->descriptor->bPwrOn2PwrGood;
	if (pgood_delay < 100)
		pgood_delay = 100;
	if (do_delay)
		msleep(pgood_delay);
	return pgood_delay;
}

// Hubs may be probed as soon as the driver is registered, before the thread exists. Their events
// wait on the list, which hub_thread works through before its first sleep. If the thread can't be
// created, the registration is undone.
int usb_hub_init()
{
	if (usb_register_driver(&hub_driver, nullptr, "usbcore") < 0) {
		pr_err("%s: can't register hub driver\n", usbcore_name);
		return -1;
	}
	khubd_task = kthread_create(hub_thread, nullptr, "khubd");
	if (!IS_ERR(khubd_task)) {
		wake_up_process(khubd_task);
		return 0;
	}
	usb_deregister(&hub_driver);
	pr_err("%s: can't start khubd\n", usbcore_name);
	return -1;
}

// Call only after usb_hub_init has returned 0; otherwise khubd_task is null or an error pointer.
// With the thread gone, hub_disconnect still takes a queued hub off the list by itself.
void usb_hub_cleanup()
{
	kthread_stop(khubd_task);
	usb_deregister(&hub_driver);
}
