/*
 * File handles and events of the video nodes. A handle carries the
 * file's priority level, an optional control handler and the events it
 * subscribed to, each subscription with a ring of slots allocated up
 * front: a full ring drops its oldest event (merged into the next or
 * replaced by the new one when the subscription has the operations).
 * Queuing may come from interrupt handlers, so the lists and ring
 * counters change only with interrupts masked.
 */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>
#include <qarno/vidq2-records.h>
#include <qarno/wait.h>

struct file;
struct video_device;
struct vidq2_ctrl_handler;
struct vidq2_subdev;
struct vidq2_subscribed_event;

struct vidq2_fh {
	list_head list;
	video_device *node;
	vidq2_ctrl_handler *ctrl_handler;
	u32 prio;
	wait_queue_head wait;
	list_head subscribed;
	list_head available;
	unsigned available_count;
	u32 sequence;
};

struct vidq2_kevent {
	list_head list;
	vidq2_subscribed_event *rec;
	vidq2_event event;
};

struct vidq2_subscribed_event_ops {
	int (*add)(vidq2_subscribed_event *rec, unsigned elems);
	void (*del)(vidq2_subscribed_event *rec);
	void (*replace)(vidq2_event *old, const vidq2_event *new_ev);
	void (*merge)(const vidq2_event *old, vidq2_event *new_ev);
};

struct vidq2_subscribed_event {
	list_head list;
	u32 type;
	u32 id;
	u32 flags;
	vidq2_fh *fh;
	list_head source_link; /* free for the event source */
	const vidq2_subscribed_event_ops *ops;
	unsigned slot_count;
	unsigned first;
	unsigned used;
	vidq2_kevent slots[];
};

void vidq2_fh_init(vidq2_fh *fh, video_device *vdev);
void vidq2_fh_add(vidq2_fh *fh);
int vidq2_fh_open(file *f);
void vidq2_fh_del(vidq2_fh *fh);
void vidq2_fh_exit(vidq2_fh *fh);
int vidq2_fh_release(file *f);
bool vidq2_fh_is_singular(vidq2_fh *fh);

unsigned vidq2_event_pending(vidq2_fh *fh);
void vidq2_event_queue(video_device *vdev, const vidq2_event *ev);
void vidq2_event_queue_fh(vidq2_fh *fh, const vidq2_event *ev);
int __vidq2_event_dequeue(vidq2_fh *fh, vidq2_event *event);
int vidq2_event_dequeue(vidq2_fh *fh, vidq2_event *event, bool nonblocking);
int vidq2_event_subscribe(vidq2_fh *fh, const vidq2_event_subscription *sub, unsigned elems,
			  const vidq2_subscribed_event_ops *ops);
int vidq2_event_unsubscribe(vidq2_fh *fh, const vidq2_event_subscription *sub);
void vidq2_event_unsubscribe_all(vidq2_fh *fh);
int vidq2_event_subdev_unsubscribe(vidq2_subdev *sd, vidq2_fh *fh, const vidq2_event_subscription *sub);
