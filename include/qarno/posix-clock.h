/*
 * Clocks provided by drivers and reached through a character device
 * (kernel/time/posix_clock.cpp): a program opens the device and turns the
 * descriptor into a clock id, ((~fd) << 3) | CLOCKFD, for the POSIX clock
 * and timer calls; reads, polls, ioctls and mappings of the device go to
 * the driver too.
 *
 * Lifecycle: registered -> unregistered (a zombie: the device is gone,
 * open files keep the record, every operation gives -ENODEV) -> released
 * at the last reference (the driver's release frees the record). When
 * the last reference is a file's, the release comes a grace period
 * later: the file's close still puts the embedded cdev after the file's
 * release method returns.
 *
 * Locks: every operation holds rwsem for reading for its whole length;
 * unregistering takes it for writing, so it waits out running operations.
 */
#pragma once

#include <qarno/cdev.h>
#include <qarno/rcupdate.h>
#include <qarno/rwsem.h>
#include <qarno/types.h>

struct file;
struct itimerspec;
struct k_itimer;
struct module;
struct poll_table;
struct timespec;
struct timex;
struct vm_area_struct;
struct posix_clock;

/* What the driver offers; a missing operation gives the call's "not offered" answer. */
struct posix_clock_operations {
	module *owner;
	int (*clock_adjtime)(posix_clock *pc, timex *tx);
	int (*clock_gettime)(posix_clock *pc, timespec *ts);
	int (*clock_getres)(posix_clock *pc, timespec *ts);
	int (*clock_settime)(posix_clock *pc, const timespec *ts);
	int (*timer_create)(posix_clock *pc, k_itimer *kit);
	int (*timer_delete)(posix_clock *pc, k_itimer *kit);
	void (*timer_gettime)(posix_clock *pc, k_itimer *kit, itimerspec *tsp);
	int (*timer_settime)(posix_clock *pc, k_itimer *kit, int flags, itimerspec *tsp, itimerspec *old);
	int (*fasync)(posix_clock *pc, int fd, file *f, int on);
	long (*ioctl)(posix_clock *pc, unsigned cmd, unsigned long arg);
	int (*mmap)(posix_clock *pc, vm_area_struct *vma);
	int (*open)(posix_clock *pc, unsigned f_mode);
	unsigned (*poll)(posix_clock *pc, file *f, poll_table *wait);
	int (*release)(posix_clock *pc);
	ssize_t (*read)(posix_clock *pc, unsigned flags, char *buf, size_t cnt); /* buf: a user address */
};

/* Embedded by the driver in its own record. */
struct posix_clock {
	posix_clock_operations ops;
	::cdev cdev;
	int kref;            /* 1 for the registration, 1 per open file */
	::rwsem rwsem;
	bool zombie;         /* the driver unregistered */
	void (*release)(posix_clock *clk); /* at the last reference */
	rcu_callback rcu;    /* a file's last reference: the release waits until its close let go of cdev */
};

/* Serves one minor at devid: cdev_add's result. */
int posix_clock_register(posix_clock *clk, dev_t devid);
void posix_clock_unregister(posix_clock *clk);
