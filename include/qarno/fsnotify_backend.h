/*
 * The notification core as its back ends (dnotify, inotify) see it:
 * groups with an event queue, shared event records, and marks that hang
 * a group's interest on an inode or a mount.
 *
 * Lifetimes: a group lives while its creator, its marks and the private
 * data it left on events hold references. An event is shared by every
 * queue of one dispatch and counted; the first queue uses the holder
 * embedded in it. A mark is freed only after an SRCU grace period of
 * fsnotify_mark_srcu, by the "fsnotify_mark" thread, since dispatch walks
 * the object lists without locks.
 *
 * Locks: [N] the group's notification_mutex, [M] its mark_mutex.
 */
#pragma once

#include <qarno/fsnotify.h>
#include <qarno/gfp.h>
#include <qarno/idr.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/path.h>
#include <qarno/srcu.h>
#include <qarno/types.h>
#include <qarno/wait.h>

struct fasync_struct;
struct file;
struct fsnotify_event;
struct fsnotify_event_private_data;
struct fsnotify_group;
struct fsnotify_mark;
struct pid;
struct user_record;

struct fsnotify_ops {
	bool (*should_send_event)(fsnotify_group *group, inode *to_tell, fsnotify_mark *inode_mark,
				  fsnotify_mark *vfsmount_mark, u32 mask, void *data, int data_type);
	int (*handle_event)(fsnotify_group *group, fsnotify_mark *inode_mark, fsnotify_mark *vfsmount_mark,
			    fsnotify_event *event);
	void (*free_group_priv)(fsnotify_group *group);
	void (*freeing_mark)(fsnotify_mark *mark, fsnotify_group *group);
	void (*free_event_priv)(fsnotify_event_private_data *priv);
};

struct fsnotify_group {
	int refcnt;                      /* [a] */
	const fsnotify_ops *ops;
	mutex notification_mutex;
	list_head notification_list;     /* [N] holders, oldest first */
	wait_queue_head notification_waitq;
	unsigned q_len;                  /* [N] */
	unsigned max_events;
	unsigned priority;               /* 0 for every group here */
	mutex mark_mutex;
	int num_marks;                   /* [a] live marks */
	list_head marks_list;            /* [M] newest first */
	fasync_struct *fsn_fa;
	union {
		struct {
			::idr idr;       /* watch descriptors to marks */
			int last_wd;
			user_record *user; /* a reference */
		} inotify_data;
	};
};

/* A queue entry; the one embedded in an event is free while its link is empty. */
struct fsnotify_event_holder {
	fsnotify_event *event;
	list_head event_list;
};

/* A back end's data on one event, for one group; back ends embed it first. */
struct fsnotify_event_private_data {
	fsnotify_group *group;
	list_head event_list;
};

struct fsnotify_event {
	fsnotify_event_holder holder;
	inode *to_tell;     /* none for the overflow event and removal records */
	union {
		path p;     /* FSNOTIFY_EVENT_PATH: a reference on both halves */
		inode *i;   /* FSNOTIFY_EVENT_INODE: no reference */
	};
	int data_type;
	int refcnt;         /* [a] the creator's and one per queue */
	u32 mask;
	u32 sync_cookie;
	char *file_name;    /* own copy, or null */
	size_t name_len;
	::pid *tgid;        /* a reference */
	list_head private_data_list; /* [N] */
};

/* Mark flags. */
constexpr unsigned FSNOTIFY_MARK_FLAG_INODE = 0x01, FSNOTIFY_MARK_FLAG_VFSMOUNT = 0x02,
		   FSNOTIFY_MARK_FLAG_OBJECT_PINNED = 0x04, FSNOTIFY_MARK_FLAG_IGNORED_SURV_MODIFY = 0x08,
		   FSNOTIFY_MARK_FLAG_ALIVE = 0x10;

struct fsnotify_mark {
	u32 mask;               /* interest */
	int refcnt;             /* [a] the creator's, the object list's, each finder's */
	fsnotify_group *group;  /* a reference; null after a failed add */
	list_head g_list;       /* [M] in group->marks_list */
	union {
		::inode *inode;
		vfsmount *mnt;
	};                      /* null once off the object's list */
	hlist_node obj_list;    /* in the object's mark list */
	list_head free_list;    /* while all marks of an object are taken off */
	u32 ignored_mask;
	unsigned flags;         /* FSNOTIFY_MARK_FLAG_* */
	list_head destroy_list;
	void (*free_mark)(fsnotify_mark *mark);
};

extern srcu_struct fsnotify_mark_srcu;

/* Groups (fs/notify/group.cpp). */
fsnotify_group *fsnotify_alloc_group(const fsnotify_ops *ops);
void fsnotify_get_group(fsnotify_group *group);
void fsnotify_put_group(fsnotify_group *group);
void fsnotify_final_destroy_group(fsnotify_group *group);
void fsnotify_destroy_group(fsnotify_group *group);
int fsnotify_fasync(int fd, file *f, int on);

/* Events and queues (fs/notify/notification.cpp); the *_notify_event calls below need [N]. */
fsnotify_event *fsnotify_create_event(inode *to_tell, u32 mask, void *data, int data_type, const char *name,
				      u32 cookie, gfp_t gfp);
void fsnotify_get_event(fsnotify_event *event);
void fsnotify_put_event(fsnotify_event *event);
using fsnotify_merge_fn = fsnotify_event *(*)(list_head *queue, fsnotify_event *event);
fsnotify_event *fsnotify_add_notify_event(fsnotify_group *group, fsnotify_event *event,
					  fsnotify_event_private_data *priv, fsnotify_merge_fn merge);
bool fsnotify_notify_queue_is_empty(fsnotify_group *group);
fsnotify_event *fsnotify_peek_notify_event(fsnotify_group *group);
fsnotify_event *fsnotify_remove_notify_event(fsnotify_group *group);
fsnotify_event_private_data *fsnotify_remove_priv_from_event(fsnotify_group *group, fsnotify_event *event);
void fsnotify_flush_notify(fsnotify_group *group);
fsnotify_event_holder *fsnotify_alloc_event_holder();
void fsnotify_destroy_event_holder(fsnotify_event_holder *holder);
fsnotify_event *fsnotify_clone_event(fsnotify_event *old);
int fsnotify_replace_event(fsnotify_event_holder *old_holder, fsnotify_event *new_event);
/* The single overflow event. */
extern fsnotify_event *q_overflow_event;

/* Marks (fs/notify/mark.cpp, inode_mark.cpp, vfsmount_mark.cpp). */
void fsnotify_init_mark(fsnotify_mark *mark, void (*free_mark)(fsnotify_mark *mark));
void fsnotify_get_mark(fsnotify_mark *mark);
void fsnotify_put_mark(fsnotify_mark *mark);
/* Exactly one of i and mnt: 0, or -EEXIST for a second mark of the group without allow_dups. */
int fsnotify_add_mark(fsnotify_mark *mark, fsnotify_group *group, inode *i, vfsmount *mnt, bool allow_dups);
int fsnotify_add_mark_locked(fsnotify_mark *mark, fsnotify_group *group, inode *i, vfsmount *mnt,
			     bool allow_dups);
void fsnotify_destroy_mark(fsnotify_mark *mark, fsnotify_group *group);
void fsnotify_destroy_mark_locked(fsnotify_mark *mark, fsnotify_group *group);
void fsnotify_set_mark_mask_locked(fsnotify_mark *mark, u32 mask);
void fsnotify_set_mark_ignored_mask_locked(fsnotify_mark *mark, u32 mask);
void fsnotify_duplicate_mark(fsnotify_mark *new_mark, fsnotify_mark *old);
void fsnotify_clear_marks_by_group_flags(fsnotify_group *group, unsigned flags);
void fsnotify_clear_marks_by_group(fsnotify_group *group);
void fsnotify_clear_inode_marks_by_group(fsnotify_group *group);
void fsnotify_clear_vfsmount_marks_by_group(fsnotify_group *group);

fsnotify_mark *fsnotify_find_inode_mark(fsnotify_group *group, inode *i);
void fsnotify_recalc_inode_mask(inode *i);
void fsnotify_clear_marks_by_inode(inode *i);
fsnotify_mark *fsnotify_find_vfsmount_mark(fsnotify_group *group, vfsmount *mnt);
void fsnotify_recalc_vfsmount_mask(vfsmount *mnt);
void fsnotify_clear_marks_by_mount(vfsmount *mnt);

/* The back halves of the mark calls (fs/notify/). */
namespace fsnotify_internal {
int fsnotify_add_inode_mark(fsnotify_mark *mark, fsnotify_group *group, inode *i, bool allow_dups);
void fsnotify_destroy_inode_mark(fsnotify_mark *mark);
void fsnotify_set_inode_mark_mask_locked(fsnotify_mark *mark, u32 mask);
int fsnotify_add_vfsmount_mark(fsnotify_mark *mark, fsnotify_group *group, vfsmount *mnt, bool allow_dups);
void fsnotify_destroy_vfsmount_mark(fsnotify_mark *mark);
/* Puts a mark on the destroy list for the thread's put after a grace period. */
void queue_mark_destroy(fsnotify_mark *mark);
/* Inserts mark into an object's list ordered by (priority, group) descending. */
int add_to_obj_list(hlist_head *head, fsnotify_mark *mark, bool allow_dups);
/* Unlinks from an object list keeping the forward link for walkers in a read section. */
void del_from_obj_list(fsnotify_mark *mark);
u32 obj_list_mask(hlist_head *head);
fsnotify_mark *find_in_obj_list(hlist_head *head, fsnotify_group *group);
/* Moves every mark of the list to free (references taken) and destroys each. */
void clear_obj_list(hlist_head *head);
} // namespace fsnotify_internal
