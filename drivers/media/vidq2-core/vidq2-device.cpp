/*
 * Video driver instances and their sub-devices: naming, the reference
 * count held by the nodes, registering companion chips (their module
 * held, their controls merged into the instance's handler) and the
 * sub-device nodes with their own small dispatcher.
 */
#include <qarno/bug.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/i2c.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vidq2-ctrls.h>
#include <qarno/vidq2-dev.h>
#include <qarno/vidq2-device.h>
#include <qarno/vidq2-fh.h>
#include <qarno/vidq2-ioctl.h>
#include <asm/atomic.h>

// Sets up an instance with one reference and an empty sub-device list, to which companion chips
// are then added and, if they ask for it, given nodes. Each registered node takes a further
// reference on the instance, and the last vidq2_device_put calls its release. Unregistering
// detaches the parent device first and then takes the sub-devices off one by one, without dropping
// the initial reference itself. A null dev is accepted, but the name must then be set beforehand.
int vidq2_device_register(device *dev, vidq2_device *vidq2_dev)
{
	if (!vidq2_dev)
		return -EINVAL;
	INIT_LIST_HEAD(&vidq2_dev->subdevs);
	__mutex_init(&vidq2_dev->ioctl_lock, "&vidq2_dev->ioctl_lock", nullptr);
	vidq2_prio_init(&vidq2_dev->prio);
	vidq2_dev->ref = 1;
	vidq2_dev->dev = dev;
	if (!dev) {
		WARN_ON(!vidq2_dev->name[0]);
		return 0;
	}
	get_device(dev);
	if (!vidq2_dev->name[0])
		snprintf(vidq2_dev->name, sizeof(vidq2_dev->name), "%s %s", dev->driver->name, dev_name(dev));
	if (!dev_get_drvdata(dev))
		dev_set_drvdata(dev, vidq2_dev);
	return 0;
}

int vidq2_device_set_name(vidq2_device *vidq2_dev, const char *basename, int *instance)
{
	// Gives the counter's value before the increment, so a counter at 0 numbers the first instance
	// 0 and is left at 1.
	int num = atomic_add_return(1, instance) - 1;
	size_t len = strlen(basename);
	// A dash keeps the two numbers apart: with num 0, "chip" becomes "chip0" but "chip7" becomes
	// "chip7-0". The len test keeps an empty basename from being indexed at -1.
	if (len && basename[len - 1] >= '0' && basename[len - 1] <= '9')
		snprintf(vidq2_dev->name, sizeof(vidq2_dev->name), "%s-%d", basename, num);
	else
		snprintf(vidq2_dev->name, sizeof(vidq2_dev->name), "%s%d", basename, num);
	return num;
}

void vidq2_device_disconnect(vidq2_device *vidq2_dev)
{
	if (!vidq2_dev->dev)
		return;
	// Driver data is cleared only if it points to this instance, since registration leaves a
	// pointer set by someone else in place.
	if (dev_get_drvdata(vidq2_dev->dev) == vidq2_dev)
		dev_set_drvdata(vidq2_dev->dev, nullptr);
	put_device(vidq2_dev->dev);
	// Makes a second disconnect return early instead of putting the device twice.
	vidq2_dev->dev = nullptr;
}

void vidq2_device_unregister(vidq2_device *vidq2_dev)
{
	if (!vidq2_dev)
		return;
	vidq2_device_disconnect(vidq2_dev);
	vidq2_subdev *sd, *next;
	// The safe form is needed because unregistering unlinks sd from the list being walked.
	list_for_each_entry_safe(sd, next, &vidq2_dev->subdevs, list) {
		vidq2_device_unregister_subdev(sd);
		if ((sd->flags & VIDQ2_SUBDEV_FL_I2C) && sd->driver_priv)
			i2c_unregister_device(static_cast<i2c_client *>(sd->driver_priv));
	}
}

/* Taking a reference on a released record is a driver's mistake, but counts all the same. */
void vidq2_device_get(vidq2_device *vidq2_dev)
{
	if (atomic_add_return(1, &vidq2_dev->ref) == 1)
		WARN_ON(1);
}

int vidq2_device_put(vidq2_device *vidq2_dev)
{
	if (atomic_sub_return(1, &vidq2_dev->ref))
		return 0;
	if (vidq2_dev->release)
		vidq2_dev->release(vidq2_dev);
	return 1;
}

// Leaves owner, internal_ops, ctrl_handler and node untouched, so the caller must have zeroed or
// set them. The name is emptied and has to be filled in before vidq2_device_register_subdev, which
// rejects an empty one.
void vidq2_subdev_init(vidq2_subdev *sd, const vidq2_subdev_ops *ops)
{
	INIT_LIST_HEAD(&sd->list);
	sd->ops = ops;
	sd->vidq2_dev = nullptr;
	sd->flags = 0;
	sd->name[0] = '\0';
	sd->group_id = 0;
	sd->driver_priv = nullptr;
	sd->bridge_priv = nullptr;
}

int vidq2_device_register_subdev(vidq2_device *vidq2_dev, vidq2_subdev *sd)
{
	if (!vidq2_dev || !sd || !sd->name[0])
		return -EINVAL;
	WARN_ON(sd->vidq2_dev);
	// The module is pinned before any of its callbacks run; every failure below has to put it
	// again.
	if (!try_module_get(sd->owner))
		return -ENODEV;
	// Set before the registered callback so that the callback can reach its instance through sd.
	sd->vidq2_dev = vidq2_dev;
	if (sd->internal_ops && sd->internal_ops->registered) {
		int err = sd->internal_ops->registered(sd);
		if (err) {
			module_put(sd->owner);
			sd->vidq2_dev = nullptr;
			return err;
		}
	}
	int err = vidq2_ctrl_add_handler(vidq2_dev->ctrl_handler, sd->ctrl_handler, nullptr);
	if (err) {
		// The registered callback has already succeeded, so it is balanced before the module is
		// let go.
		if (sd->internal_ops && sd->internal_ops->unregistered)
			sd->internal_ops->unregistered(sd);
		module_put(sd->owner);
		sd->vidq2_dev = nullptr;
		return err;
	}
	list_add_tail(&sd->list, &vidq2_dev->subdevs);
	return 0;
}

void vidq2_device_unregister_subdev(vidq2_subdev *sd)
{
	if (!sd || !sd->vidq2_dev)
		return;
	list_del_init(&sd->list);
	if (sd->internal_ops && sd->internal_ops->unregistered)
		sd->internal_ops->unregistered(sd);
	sd->vidq2_dev = nullptr;
	video_unregister_device(sd->node);
	// Comes last because the unregistered callback above may be code of that module.
	module_put(sd->owner);
}

static void vidq2_device_release_subdev_node(video_device *vdev)
{
	auto *sd = static_cast<vidq2_subdev *>(vidq2_node_data(vdev));
	// Stops later unregister calls from following a pointer to the freed node.
	sd->node = nullptr;
	kfree(vdev);
}

extern const vidq2_file_operations vidq2_subdev_fops;

int vidq2_device_register_subdev_nodes(vidq2_device *vidq2_dev)
{
	vidq2_subdev *sd;
	int err = 0;
	list_for_each_entry(sd, &vidq2_dev->subdevs, list) {
		if (!(sd->flags & VIDQ2_SUBDEV_FL_WANTS_NODE))
			continue;
		video_device *vdev = video_device_alloc();
		if (!vdev) {
			err = -ENOMEM;
			goto clean_up;
		}
		vidq2_set_node_data(vdev, sd);
		strlcpy(vdev->name, sd->name, sizeof(vdev->name));
		vdev->vidq2_dev = vidq2_dev;
		vdev->file_ops = &vidq2_subdev_fops;
		vdev->release = vidq2_device_release_subdev_node;
		vdev->ctrl_handler = sd->ctrl_handler;
		err = __video_register_device(vdev, VIDQ_NODE_SUBDEV, -1, 1, sd->owner);
		if (err < 0) {
			// A failed registration never calls vdev->release, so the node is freed directly.
			// sd->node is not set yet, so the cleanup loop does not meet the freed pointer.
			kfree(vdev);
			goto clean_up;
		}
		sd->node = vdev;
	}
	return 0;

clean_up:
	/* Every node this call made goes, also past sub-devices that never wanted one. */
	list_for_each_entry(sd, &vidq2_dev->subdevs, list) {
		if (sd->node)
			video_unregister_device(sd->node);
	}
	return err;
}
