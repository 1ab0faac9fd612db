/*
 * What every driver module calls of the core: the device model, platform
 * devices, classes, drivers, buses and binding, system-core callbacks,
 * firmware, character devices, threads, signals and the copying helpers.
 * A name missing here is a module that does not load.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/fcntl.h>
#include <qarno/firmware.h>
#include <qarno/fs.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/kthread.h>
#include <qarno/ktest.h>
#include <qarno/miscdevice.h>
#include <qarno/mm.h>
#include <qarno/platform_device.h>
#include <qarno/sched.h>
#include <qarno/signal.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscore_ops.h>
#include "tests/ktest/exported.h"

KTEST(drivers_base_exports, what_drivers_call_of_the_core_is_exported)
{
	static const offered_symbol calls[] = {
		OFFERED(dev_set_name), OFFERED(dev_set_drvdata), OFFERED(dev_get_drvdata), OFFERED(device_initialize),
		OFFERED(device_add), OFFERED(device_del), OFFERED(device_register), OFFERED(device_unregister), OFFERED(get_device), OFFERED(put_device),
		OFFERED(device_create), OFFERED(device_create_vargs), OFFERED(device_destroy),
		OFFERED(device_create_bin_file), OFFERED(device_remove_bin_file), OFFERED(device_find_child),
		OFFERED(device_for_each_child), OFFERED(device_move), OFFERED(device_rename),
		OFFERED(device_schedule_callback_owner), OFFERED(__root_device_register),
		OFFERED(root_device_unregister), OFFERED(dma_get_required_mask), OFFERED(platform_bus), OFFERED(platform_bus_type), OFFERED(platform_add_devices),
		OFFERED(platform_create_bundle), OFFERED(platform_device_alloc), OFFERED(platform_device_add),
		OFFERED(platform_device_add_data), OFFERED(platform_device_add_resources), OFFERED(platform_device_del),
		OFFERED(platform_device_put), OFFERED(platform_device_register), OFFERED(platform_get_irq),
		OFFERED(platform_get_irq_byname), OFFERED(platform_get_resource), OFFERED(platform_get_resource_byname),
		OFFERED(__class_create), OFFERED(__class_register), OFFERED(class_destroy), OFFERED(class_unregister),
		OFFERED(class_create_file), OFFERED(class_remove_file), OFFERED(class_dev_iter_init),
		OFFERED(class_dev_iter_next), OFFERED(class_dev_iter_exit), OFFERED(class_find_device),
		OFFERED(class_for_each_device), OFFERED(class_interface_register), OFFERED(class_interface_unregister),
		OFFERED(class_compat_register), OFFERED(class_compat_unregister), OFFERED(class_compat_create_link),
		OFFERED(class_compat_remove_link), OFFERED(driver_register), OFFERED(driver_unregister),
		OFFERED(driver_find), OFFERED(driver_find_device), OFFERED(driver_for_each_device),
		OFFERED(driver_create_file), OFFERED(driver_remove_file), OFFERED(__bus_register),
		OFFERED(bus_unregister), OFFERED(bus_create_file), OFFERED(bus_remove_file), OFFERED(bus_find_device),
		OFFERED(bus_find_device_by_name), OFFERED(bus_for_each_dev), OFFERED(bus_for_each_drv),
		OFFERED(bus_register_notifier), OFFERED(bus_unregister_notifier), OFFERED(bus_rescan_devices),
		OFFERED(device_reprobe), OFFERED(subsys_dev_iter_init), OFFERED(subsys_dev_iter_next),
		OFFERED(subsys_dev_iter_exit), OFFERED(subsys_find_device_by_id), OFFERED(subsys_interface_register),
		OFFERED(subsys_interface_unregister), OFFERED(subsys_system_register), OFFERED(bus_get_kset),
		OFFERED(bus_get_device_klist), OFFERED(bus_sort_breadthfirst), OFFERED(device_attach), OFFERED(driver_attach),
		OFFERED(driver_probe_device), OFFERED(device_bind_driver), OFFERED(device_release_driver),
		OFFERED(driver_detach), OFFERED(register_syscore_ops), OFFERED(unregister_syscore_ops), OFFERED(request_firmware),
		OFFERED(request_firmware_nowait), OFFERED(release_firmware), OFFERED(cache_firmware),
		OFFERED(uncache_firmware), OFFERED(__register_chrdev), OFFERED(__unregister_chrdev),
		OFFERED(register_chrdev_region), OFFERED(alloc_chrdev_region), OFFERED(unregister_chrdev_region),
		OFFERED(cdev_init), OFFERED(cdev_alloc), OFFERED(cdev_add), OFFERED(cdev_del), OFFERED(misc_register),
		OFFERED(misc_deregister), OFFERED(kthread_create_on_node), OFFERED(kthread_stop),
		OFFERED(kthread_should_stop), OFFERED(kthread_bind), OFFERED(kthread_data), OFFERED(fasync_helper),
		OFFERED(kill_fasync), OFFERED(send_sig), OFFERED(send_sig_info), OFFERED(kill_pid), OFFERED(force_sig),
		OFFERED(krealloc), OFFERED(__krealloc), OFFERED(memdup_user), OFFERED(strndup_user), OFFERED(page_mapping), OFFERED(kmemdup), OFFERED(kstrndup), OFFERED(kasprintf), OFFERED(kvasprintf),
		OFFERED(usecs_to_jiffies), OFFERED(jiffies_to_timespec), OFFERED(timespec_to_jiffies)
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}
