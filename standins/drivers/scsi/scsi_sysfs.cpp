/*
 * Stand-in for the SCSI trees of sysfs, /proc/scsi, the list of device
 * quirks and the logging-level sysctl: the bus "scsi" is registered
 * without attributes, its upper drivers match SCSI devices only (and no
 * device is added to it yet), hosts get no attributes, and nothing
 * appears under /proc/scsi.
 */
#include <qarno/device.h>
#include <qarno/scsi/scsi_host.h>
#include "../../../drivers/scsi/scsi_priv.h"

#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_driver.h>

namespace {

int scsi_bus_match(device *dev, device_driver *) { return scsi_is_sdev_device(dev) && !to_scsi_device(dev)->no_uld_attach; }

} // namespace

bus_type scsi_bus_type = {.name = "scsi", .match = scsi_bus_match};

int scsi_register_driver(device_driver *drv)
{
	drv->bus = &scsi_bus_type;
	return driver_register(drv);
}
const attribute_group *scsi_sysfs_shost_attr_groups[] = {nullptr};

int scsi_sysfs_add_host(Scsi_Host *) { return 0; }
int scsi_sysfs_register() { return bus_register(&scsi_bus_type); }
void scsi_sysfs_unregister() { bus_unregister(&scsi_bus_type); }

void scsi_proc_hostdir_add(scsi_host_template *) {}
void scsi_proc_hostdir_rm(scsi_host_template *) {}
void scsi_proc_host_add(Scsi_Host *) {}
void scsi_proc_host_rm(Scsi_Host *) {}
int scsi_init_procfs() { return 0; }
void scsi_exit_procfs() {}
int scsi_init_devinfo() { return 0; }
void scsi_exit_devinfo() {}
int scsi_init_sysctl() { return 0; }
void scsi_exit_sysctl() {}
