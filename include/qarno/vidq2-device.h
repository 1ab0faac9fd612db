/*
 * A video driver instance (vidq2_device) and its companion chips
 * (vidq2_subdev). The instance is kept alive by its nodes' references;
 * the sub-devices merge their controls into the instance's handler and
 * may get a node of their own ("vidq-subdev%d").
 */
#pragma once

#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-records.h>

struct device;
struct module;
struct vidq2_fh;
struct vidq2_subdev;

struct vidq2_device {
	device *dev;
	list_head subdevs;
	int lock; /* the sub-device list needs no lock on this uniprocessor build */
	char name[36];
	void (*callback)(vidq2_subdev *sd, unsigned notification, void *arg); /* not used by this core */
	vidq2_ctrl_handler *ctrl_handler;
	vidq2_prio_state prio;
	mutex ioctl_lock;
	int ref;
	void (*release)(vidq2_device *vidq2_dev);
};

int vidq2_device_register(device *dev, vidq2_device *vidq2_dev);
int vidq2_device_set_name(vidq2_device *vidq2_dev, const char *basename, int *instance);
void vidq2_device_disconnect(vidq2_device *vidq2_dev);
void vidq2_device_unregister(vidq2_device *vidq2_dev);
void vidq2_device_get(vidq2_device *vidq2_dev);
int vidq2_device_put(vidq2_device *vidq2_dev);

struct vidq2_subdev_core_ops {
	void *slot1;
	int (*log_status)(vidq2_subdev *sd);
	void *slots3_16[14];
	long (*ioctl)(vidq2_subdev *sd, unsigned cmd, void *arg);
	void *slots18_19[2];
	int (*subscribe_event)(vidq2_subdev *sd, vidq2_fh *fh, const vidq2_event_subscription *sub);
	int (*unsubscribe_event)(vidq2_subdev *sd, vidq2_fh *fh, const vidq2_event_subscription *sub);
};

struct vidq2_subdev_ops {
	const vidq2_subdev_core_ops *core;
	const void *groups[7]; /* the drivers' own operation groups */
};

struct vidq2_subdev_internal_ops {
	int (*registered)(vidq2_subdev *sd);
	void (*unregistered)(vidq2_subdev *sd);
	int (*open)(vidq2_subdev *sd, vidq2_fh *fh);
	int (*close)(vidq2_subdev *sd, vidq2_fh *fh);
};

constexpr u32 VIDQ2_SUBDEV_FL_I2C = 1 << 0, VIDQ2_SUBDEV_FL_WANTS_NODE = 1 << 2,
	      VIDQ2_SUBDEV_FL_EVENTS = 1 << 3;

struct vidq2_subdev {
	list_head list;
	module *owner;
	u32 flags;
	vidq2_device *vidq2_dev;
	const vidq2_subdev_ops *ops;
	const vidq2_subdev_internal_ops *internal_ops;
	vidq2_ctrl_handler *ctrl_handler;
	char name[32];
	u32 group_id;
	void *driver_priv;
	void *bridge_priv;
	video_device *node;
};

void vidq2_subdev_init(vidq2_subdev *sd, const vidq2_subdev_ops *ops);
int vidq2_device_register_subdev(vidq2_device *vidq2_dev, vidq2_subdev *sd);
void vidq2_device_unregister_subdev(vidq2_subdev *sd);
int vidq2_device_register_subdev_nodes(vidq2_device *vidq2_dev);
