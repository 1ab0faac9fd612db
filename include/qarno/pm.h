/*
 * A driver's power-management operations and the device model's calls
 * that run them for one device. Nothing in this system suspends the
 * whole machine or idles devices on its own: whoever does (a test, a
 * board's standby) calls these, and they run the bound driver's slot
 * under the device lock, so the driver cannot go away meanwhile.
 */
#pragma once

#include <qarno/device.h>

/* Every slot may be null: the transition has nothing to do for the driver (0). */
struct dev_pm_ops {
	int (*suspend)(device *dev);         /* system suspend */
	int (*resume)(device *dev);          /* back from suspend */
	int (*freeze)(device *dev);          /* before the hibernation image is made */
	int (*thaw)(device *dev);            /* after it is made, or when that failed */
	int (*poweroff)(device *dev);        /* before power goes once the image is saved */
	int (*restore)(device *dev);         /* back from hibernation */
	int (*runtime_suspend)(device *dev); /* idle while the system runs; an error keeps it active */
	int (*runtime_resume)(device *dev);
};

/*
 * The bound driver's slot for the event: PM_EVENT_SUSPEND suspend,
 * PM_EVENT_FREEZE freeze, PM_EVENT_HIBERNATE poweroff; resuming from
 * them resume, thaw and restore. 0 without a driver or a slot, or for
 * another event; else the slot's result. May sleep.
 */
int device_pm_suspend(device *dev, pm_message_t state);
int device_pm_resume(device *dev, pm_message_t state);
/* The runtime slots, the same way. */
int device_pm_runtime_suspend(device *dev);
int device_pm_runtime_resume(device *dev);
