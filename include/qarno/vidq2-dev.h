/*
 * Video device nodes under major 81: a driver fills a video_device and
 * registers it with a node type; the core picks the node number and the
 * minor, makes the character device and the sysfs device "%s%d", and
 * routes the node's file operations to the driver until it is
 * unregistered. Also the per-device priority state.
 *
 * Locks: videodev_lock over the node table and the number maps; the
 * registered flag is an atomic bit read without a lock.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/device.h>
#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>

struct cdev;
struct module;
struct poll_table;
struct vm_area_struct;
struct vidq2_device;
struct vidq2_ctrl_handler;
struct vidq2_ioctl_ops;

constexpr int VIDQ_NODE_VIDEO = 0, VIDQ_NODE_VBI = 1, VIDQ_NODE_RADIO = 2, VIDQ_NODE_SUBDEV = 3,
	      VIDQ_NODE_TYPES = 4;
constexpr int VIDQ_DIR_RX = 0, VIDQ_DIR_TX = 1, VIDQ_DIR_BOTH = 2;
constexpr unsigned VIDQ_FL_REGISTERED = 0, VIDQ_FL_USES_FH = 1, VIDQ_FL_USE_FH_PRIO = 2;
constexpr unsigned VIDQ_MAJOR = 81, VIDQ_MINORS = 256;
constexpr unsigned VIDQ_IOCTLS = 192; /* bits of the command maps */

constexpr u32 VIDQ2_PRIORITY_UNSET = 0, VIDQ2_PRIORITY_BACKGROUND = 1, VIDQ2_PRIORITY_INTERACTIVE = 2,
	      VIDQ2_PRIORITY_RECORD = 3, VIDQ2_PRIORITY_DEFAULT = VIDQ2_PRIORITY_INTERACTIVE;

struct vidq2_prio_state {
	int prios[4]; /* atomic: open handles per level */
};

struct vidq2_file_operations {
	module *owner;
	ssize_t (*read)(file *f, char *buf, size_t count, loff_t *pos);
	ssize_t (*write)(file *f, const char *buf, size_t count, loff_t *pos);
	unsigned (*poll)(file *f, poll_table *wait);
	long (*ioctl)(file *f, unsigned cmd, unsigned long arg);
	long (*unlocked_ioctl)(file *f, unsigned cmd, unsigned long arg);
	long (*unused)(file *f, unsigned cmd, unsigned long arg); /* never called */
	int (*mmap)(file *f, vm_area_struct *vma);
	int (*open)(file *f);
	int (*release)(file *f);
};

/* The part of a buffer queue the core reads: its serialising lock. */
struct vidq2_queue {
	mutex *lock;
};

struct video_device {
	const vidq2_file_operations *file_ops;
	device dev;
	::cdev *cdev;
	device *parent;
	vidq2_device *vidq2_dev;
	vidq2_ctrl_handler *ctrl_handler;
	vidq2_queue *queue;
	vidq2_prio_state *prio;
	char name[32];
	int node_type;
	int direction;
	int minor;
	u16 number;
	unsigned long flags;
	int index;
	list_head fh_list;
	int debug;
	u64 supported_norms;
	u64 current_norm;
	void (*release)(video_device *vdev);
	const vidq2_ioctl_ops *ioctl_ops;
	DECLARE_BITMAP(valid_ioctls, VIDQ_IOCTLS);
	DECLARE_BITMAP(lockless_ioctls, VIDQ_IOCTLS);
	mutex *lock;
};

inline video_device *vidq2_node_of(device *d) { return container_of(d, video_device, dev); }
inline bool vidq2_node_registered(const video_device *vdev) { return test_bit(VIDQ_FL_REGISTERED, &vdev->flags); }
inline void *vidq2_node_data(video_device *vdev) { return dev_get_drvdata(&vdev->dev); }
inline void vidq2_set_node_data(video_device *vdev, void *data) { dev_set_drvdata(&vdev->dev, data); }
inline const char *vidq2_node_name(video_device *vdev) { return dev_name(&vdev->dev); }

int __video_register_device(video_device *vdev, int type, int nr, int warn_if_nr_in_use, module *owner);
inline int video_register_device(video_device *vdev, int type, int nr)
{
	return __video_register_device(vdev, type, nr, 1, vdev->file_ops ? vdev->file_ops->owner : nullptr);
}
void video_unregister_device(video_device *vdev);
video_device *video_device_alloc();
void video_device_release(video_device *vdev);
void video_device_release_empty(video_device *vdev);
video_device *video_devdata(file *f);
/* The node table entry at a minor (for tests and the core's own users). */
video_device *video_device_at(unsigned minor);

void vidq2_prio_init(vidq2_prio_state *global);
int vidq2_prio_change(vidq2_prio_state *global, u32 *local, u32 new_prio);
void vidq2_prio_open(vidq2_prio_state *global, u32 *local);
void vidq2_prio_close(vidq2_prio_state *global, u32 local);
u32 vidq2_prio_max(vidq2_prio_state *global);
int vidq2_prio_check(vidq2_prio_state *global, u32 local);

/* The lock of nodes that fill only the locked ioctl slot and have no driver instance. */
extern mutex vidq2_ioctl_mutex;

/* The lock that serialises cmd on vdev, or null. */
mutex *vidq2_ioctl_get_lock(video_device *vdev, unsigned cmd);

extern device_class video_class;
