/*
 * epoll sets: a file that watches other files and reports the ready ones.
 * Readiness is pushed: each item hangs wait entries on its file's queues,
 * and the file's wake-ups put it on the set's ready list.
 */
#pragma once

#include <qarno/fs.h>
#include <qarno/list.h>
#include <qarno/types.h>

constexpr int EPOLL_CTL_ADD = 1, EPOLL_CTL_DEL = 2, EPOLL_CTL_MOD = 3;
constexpr unsigned EPOLL_CLOEXEC = 0x80000;
constexpr u32 EPOLLWAKEUP = 0x20000000, EPOLLONESHOT = 0x40000000, EPOLLET = 0x80000000;
/* Woken alone among the exclusive watchers of a queue; added so, never changed. */
constexpr u32 EPOLLEXCLUSIVE = 0x10000000;

/* The user record: 16 bytes, data at 8 whatever the compiler aligns u64 to. */
struct epoll_event {
	u32 events;
	u32 pad; /* copied in, never written out */
	u64 data;
};
static_assert(sizeof(epoll_event) == 16 && __builtin_offsetof(epoll_event, data) == 8);

/* The per-user watch limit, /proc/sys/fs/epoll/max_user_watches. */
extern unsigned long max_user_watches;

void eventpoll_release_file(file *f);

/* The last close of any file: its items leave every set that watches it. */
inline void eventpoll_release(file *f)
{
	if (!list_empty(&f->f_ep_links))
		eventpoll_release_file(f);
}

long sys_epoll_create(int size);
long sys_epoll_create1(int flags);
long sys_epoll_ctl(int epfd, int op, int fd, epoll_event *event);
long sys_epoll_wait(int epfd, epoll_event *events, int maxevents, int timeout);
long sys_epoll_pwait(int epfd, epoll_event *events, int maxevents, int timeout, const void *sigmask,
		     size_t sigsetsize);
