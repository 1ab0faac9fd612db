/*
 * The device-model tests' pieces: a bus "qbus" that names unnamed devices
 * "qd<id>" and matches a driver to the devices whose name begins with the
 * driver's, devices that count their releases, and the last uevent as
 * text ("add@/devices/qd3|ACTION=add|...", SEQNUM left out), and questions
 * about the sysfs tree by path from its root ("devices/qd3/dev").
 */
#pragma once

#include <qarno/device.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include "drivers/base/base.h"
#include "fs/sysfs/sysfs.h"
#include "tests/ktest/uevent_listener.h"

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
	const char *p = reinterpret_cast<const char *>(uevents::last().data);
	const char *end = p + uevents::last().len;
	for (; p < end; p += strlen(p) + 1) {
		if (!strncmp(p, "SEQNUM=", 7))
			continue;
		if (text[0])
			strlcat(text, "|", sizeof(text));
		strlcat(text, p, sizeof(text));
	}
	return text;
}

namespace sysfs_tree {

/* The node at path, or null. */
inline sysfs_dirent *node(const char *path)
{
	char part[64];
	mutex_lock(&sysfs_mutex);
	sysfs_dirent *sd = &sysfs_root;
	while (sd && *path) {
		const char *slash = strchr(path, '/');
		size_t n = slash ? size_t(slash - path) : strlen(path);
		if (n >= sizeof(part) || sysfs_type(sd) != SYSFS_DIR) {
			sd = nullptr;
			break;
		}
		memcpy(part, path, n);
		part[n] = '\0';
		sd = sysfs_find_dirent(sd, nullptr, part);
		path += n + (slash != nullptr);
	}
	mutex_unlock(&sysfs_mutex);
	return sd;
}

inline bool exists(const char *path) { return node(path) != nullptr; }

/* What dev's attribute file at path shows; "" when there is no such file. */
inline const char *attr_text(const char *path, device *dev)
{
	static char text[4096];
	text[0] = 0;
	sysfs_dirent *sd = node(path);
	if (!sd)
		return text;
	device_attribute *a = container_of(sd->s_attr.attr, device_attribute, attr);
	ssize_t n = a->show(dev, a, text);
	text[n > 0 ? n : 0] = 0;
	return text;
}

/* Where the link at path points ("/devices/qd3"); "" when path is no link. */
inline const char *link(const char *path)
{
	static char target[4096];
	target[0] = '\0';
	sysfs_dirent *sd = node(path);
	if (sd && sysfs_type(sd) == SYSFS_KOBJ_LINK) {
		mutex_lock(&sysfs_mutex);
		sysfs_pathname(sd->s_symlink.target_sd, target);
		mutex_unlock(&sysfs_mutex);
	}
	return target;
}

/* The names in the directory at path, sorted, each after one space. */
inline const char *names(const char *path)
{
	static char text[512];
	const char *sorted[32];
	int n = 0;
	text[0] = '\0';
	sysfs_dirent *dir = node(path);
	if (!dir || sysfs_type(dir) != SYSFS_DIR)
		return text;
	mutex_lock(&sysfs_mutex);
	for (rb_node *r = rb_first(&dir->s_dir.children); r && n < 32; r = rb_next(r)) {
		const char *name = rb_entry(r, sysfs_dirent, s_rb)->s_name;
		int i = n++;
		for (; i > 0 && strcmp(sorted[i - 1], name) > 0; i--)
			sorted[i] = sorted[i - 1];
		sorted[i] = name;
	}
	for (int i = 0; i < n; i++) {
		strlcat(text, " ", sizeof(text));
		strlcat(text, sorted[i], sizeof(text));
	}
	mutex_unlock(&sysfs_mutex);
	return text;
}

} // namespace sysfs_tree
