/*
 * The device-model tests' pieces: a bus "qbus" that names unnamed devices
 * "qd<id>" and matches a driver to the devices whose name begins with the
 * driver's, devices that count their releases, and the last uevent as
 * text ("add@/devices/qd3|ACTION=add|...", SEQNUM left out).
 */
#pragma once

#include <qarno/device.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "drivers/base/base.h"
#include "tests/standins/fs/sysfs/dir.h"
#include "tests/standins/net/netlink/af_netlink.h"

struct qdev {
	device dev;
	int releases;
};

inline void qdev_release(device *dev) { container_of(dev, qdev, dev)->releases++; }

/* A zeroed device on bus (may be null) with id, number and name (null: none). */
inline void qdev_init(qdev *q, bus_type *bus, u32 id, dev_t devt, const char *name)
{
	memset(q, 0, sizeof(*q));
	device_initialize(&q->dev);
	q->dev.bus = bus;
	q->dev.id = id;
	q->dev.devt = devt;
	q->dev.release = qdev_release;
	if (name)
		dev_set_name(&q->dev, "%s", name);
}

inline int qbus_match(device *dev, device_driver *drv)
{
	return !strncmp(dev_name(dev), drv->name, strlen(drv->name));
}

/* The last broadcast as "header|VAR|VAR", without SEQNUM. */
inline const char *uevent_text()
{
	static char text[512];
	text[0] = '\0';
	const char *p = reinterpret_cast<const char *>(netlink_last.data);
	const char *end = p + netlink_last.len;
	for (; p < end; p += strlen(p) + 1) {
		if (!strncmp(p, "SEQNUM=", 7))
			continue;
		if (text[0])
			strlcat(text, "|", sizeof(text));
		strlcat(text, p, sizeof(text));
	}
	return text;
}
