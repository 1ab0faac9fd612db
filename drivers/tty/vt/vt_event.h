/* The console event record and its waiters, shared by the VT ioctls. */
#pragma once

#include <qarno/list.h>
#include <qarno/types.h>

/* The 28-byte user record of a wait for an event. */
struct vt_event {
	u32 event;  /* VT_EVENT_* mask in, the event that came out */
	u32 oldev;  /* consoles counted from 1 */
	u32 newev;
	u32 pad[4];
};
static_assert(sizeof(vt_event) == 28);

struct vt_event_wait {
	list_head list;
	vt_event event;
	int done;
};

/* Sleeps until a post matches vw's mask: 0 with the record filled, or -EINTR. */
int vt_event_wait_for(vt_event_wait *vw);
