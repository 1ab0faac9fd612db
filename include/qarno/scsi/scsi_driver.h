/*
 * Upper-level drivers (disk, CD-ROM): a driver-model driver on the SCSI
 * bus with hooks the mid layer calls for their commands. The mid layer
 * finds a command's driver through the request's disk, whose private
 * pointer leads to a record whose first field points at the driver.
 */
#pragma once

#include <qarno/device.h>

struct module;
struct scsi_cmnd;
struct scsi_device;
struct request;

struct scsi_driver {
	module *owner;
	device_driver gendrv;
	void (*rescan)(device *dev);
	int (*done)(scsi_cmnd *cmd);
	int (*eh_action)(scsi_cmnd *cmd, unsigned char *cmnd, int len, int disposition);
};

inline scsi_driver *to_scsi_driver(device_driver *drv) { return container_of(drv, scsi_driver, gendrv); }
/* The upper driver of a request's disk, or null for a request without one. */
scsi_driver *scsi_cmd_to_driver(scsi_cmnd *cmd);

int scsi_register_driver(device_driver *drv);
#define scsi_unregister_driver(drv) driver_unregister(drv)
/* A class interface on the units' class "scsi_device": how a driver attaches to every unit, bound or not. */
int scsi_register_interface(class_interface *intf);
#define scsi_unregister_interface(intf) class_interface_unregister(intf)
