/*
 * inotify descriptors: their mask bits, the record read from them, the
 * limits of /proc/sys/fs/inotify, and the back end's watch record.
 */
#pragma once

#include <qarno/fsnotify_backend.h>
#include <qarno/types.h>

struct kmem_cache;

/* The user's mask: event bits and flags. */
constexpr u32 IN_ACCESS = 0x1, IN_MODIFY = 0x2, IN_ATTRIB = 0x4, IN_CLOSE_WRITE = 0x8, IN_CLOSE_NOWRITE = 0x10,
	      IN_OPEN = 0x20, IN_MOVED_FROM = 0x40, IN_MOVED_TO = 0x80, IN_CREATE = 0x100, IN_DELETE = 0x200,
	      IN_DELETE_SELF = 0x400, IN_MOVE_SELF = 0x800, IN_UNMOUNT = 0x2000, IN_Q_OVERFLOW = 0x4000,
	      IN_IGNORED = 0x8000, IN_ONLYDIR = 0x01000000, IN_DONT_FOLLOW = 0x02000000,
	      IN_EXCL_UNLINK = 0x04000000, IN_MASK_ADD = 0x20000000, IN_ISDIR = 0x40000000,
	      IN_ONESHOT = 0x80000000;
constexpr u32 IN_ALL_EVENTS = 0xfff, IN_MOVE = IN_MOVED_FROM | IN_MOVED_TO;
/* Every bit inotify_add_watch accepts. */
constexpr u32 ALL_INOTIFY_BITS = 0xe700efff;
/* What a watch's mark keeps of the user's mask, and what every watch wants besides. */
constexpr u32 INOTIFY_MARK_USER_BITS = 0x84000fff, INOTIFY_MARK_FIXED_BITS = 0x0800a000;
/* What a record shows of an event's mask. */
constexpr u32 INOTIFY_RECORD_BITS = 0x4000efff;

constexpr unsigned IN_CLOEXEC = 0x80000, IN_NONBLOCK = 0x80;

/* The record read from the descriptor; the name follows, padded with zeros to len. */
struct inotify_event {
	s32 wd;
	u32 mask;
	u32 cookie;
	u32 len;
};
static_assert(sizeof(inotify_event) == 16, "inotify_event layout");

/* /proc/sys/fs/inotify. */
extern int inotify_max_user_instances, inotify_max_user_watches, inotify_max_queued_events;

/* A watch: the mark and its descriptor, -1 while in no table. */
struct inotify_inode_mark {
	fsnotify_mark fsn_mark;
	int wd;
};

/* The event's data for one descriptor: its watch descriptor. */
struct inotify_event_private_data {
	fsnotify_event_private_data fsnotify_event_priv_data;
	int wd;
};

/* Between the core's callbacks and the system calls (fs/notify/inotify/). */
extern const fsnotify_ops inotify_fsnotify_ops;
extern kmem_cache *inotify_inode_mark_cachep, *event_priv_cachep;
fsnotify_event *inotify_merge(list_head *queue, fsnotify_event *event);
void inotify_ignored_and_remove_idr(fsnotify_mark *mark, fsnotify_group *group);
void inotify_free_event_priv(fsnotify_event_private_data *priv);
/* Private data for wd with a group reference, or null. */
inotify_event_private_data *alloc_priv(fsnotify_group *group, int wd, gfp_t gfp);
/* Queues event with priv; priv is released when it did not go onto the queue. 0 or -ENOMEM. */
int queue_with_priv(fsnotify_group *group, fsnotify_event *event, inotify_event_private_data *priv,
		    fsnotify_merge_fn merge);
