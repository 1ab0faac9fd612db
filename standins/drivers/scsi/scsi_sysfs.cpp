/*
 * Stand-in for the SCSI trees of sysfs, /proc/scsi, the list of device
 * quirks and the logging-level sysctl: the bus "scsi" and the class
 * "scsi_device" are registered bare (no attributes, no driver matching,
 * no devices added to the class), hosts get no attributes, and /proc/scsi
 * is an empty directory for the upper drivers' entries.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/proc_fs.h>
#include <qarno/scsi/scsi_host.h>
#include "../../../drivers/scsi/scsi_priv.h"

bus_type scsi_bus_type = {.name = "scsi"};
device_class sdev_class = {.name = "scsi_device"};
const attribute_group *scsi_sysfs_shost_attr_groups[] = {nullptr};

int scsi_sysfs_add_host(Scsi_Host *) { return 0; }
int scsi_sysfs_register()
{
	int error = bus_register(&scsi_bus_type);
	if (!error) {
		error = class_register(&sdev_class);
		if (error)
			bus_unregister(&scsi_bus_type);
	}
	return error;
}
void scsi_sysfs_unregister()
{
	class_unregister(&sdev_class);
	bus_unregister(&scsi_bus_type);
}

void scsi_proc_hostdir_add(scsi_host_template *) {}
void scsi_proc_hostdir_rm(scsi_host_template *) {}
void scsi_proc_host_add(Scsi_Host *) {}
void scsi_proc_host_rm(Scsi_Host *) {}
int scsi_init_procfs() { return proc_mkdir("scsi", nullptr) ? 0 : -ENOMEM; }
void scsi_exit_procfs() { remove_proc_entry("scsi", nullptr); }
int scsi_init_devinfo() { return 0; }
void scsi_exit_devinfo() {}
int scsi_init_sysctl() { return 0; }
void scsi_exit_sysctl() {}
