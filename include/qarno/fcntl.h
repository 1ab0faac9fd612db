/*
 * fcntl commands and asynchronous-I/O notification: the lists through
 * which a file's implementation signals its owner (SIGIO, or the signal
 * the owner chose) when it becomes readable or writable.
 *
 * Locks: a list is changed under the implementation's own lock (the pipe
 * mutex for pipes) and walked under RCU from any context; an entry and
 * the owner record are touched with interrupts off.
 */
#pragma once

#include <qarno/rcupdate.h>
#include <qarno/types.h>

struct file;
struct fown_struct;
struct pid;

constexpr unsigned F_DUPFD = 0, F_GETFD = 1, F_SETFD = 2, F_GETFL = 3, F_SETFL = 4, F_SETLK = 6, F_SETLKW = 7,
		   F_SETSIG = 10, F_GETSIG = 11, F_GETLK = 14, F_SETOWN_EX = 15, F_GETOWN_EX = 16, F_GETOWN = 23,
		   F_SETOWN = 24, F_GETLK64 = 33, F_SETLK64 = 34, F_SETLKW64 = 35, F_SETLEASE = 1024,
		   F_GETLEASE = 1025, F_NOTIFY = 1026, F_DUPFD_CLOEXEC = 1030;
constexpr int F_OWNER_TID = 0, F_OWNER_PID = 1, F_OWNER_PGRP = 2;
constexpr unsigned FD_CLOEXEC = 1;

struct f_owner_ex {
	int type;
	int pid;
};
static_assert(sizeof(f_owner_ex) == 8 && __builtin_offsetof(f_owner_ex, pid) == 4);

/* The reasons of a SIGIO, as si_code. */
constexpr int POLL_IN = 0x20001, POLL_OUT = 0x20002, POLL_MSG = 0x20003, POLL_ERR = 0x20004, POLL_PRI = 0x20005,
	      POLL_HUP = 0x20006;

constexpr int FASYNC_MAGIC = 0x4601;

struct fasync_struct {
	int magic;
	int fa_fd;
	fasync_struct *fa_next; /* [r] newest first */
	file *fa_file;          /* null once removed */
	rcu_callback fa_rcu;
};

/* "fasync_cache" (device initcall). */
int fcntl_init();
/* 1 if an entry was added or removed, 0 if the file was already there, -ENOMEM. */
int fasync_helper(int fd, file *filp, int on, fasync_struct **fapp);
fasync_struct *fasync_alloc();
void fasync_free(fasync_struct *fa);
fasync_struct *fasync_insert_entry(int fd, file *filp, fasync_struct **fapp, fasync_struct *nw);
int fasync_remove_entry(file *filp, fasync_struct **fapp);
/* band: a POLL_* reason. */
void kill_fasync(fasync_struct **fp, int sig, int band);
void send_sigio(fown_struct *fown, int fd, int band);
int send_sigurg(fown_struct *fown);

void f_modown(file *filp, ::pid *p, int type, int force);
int __f_setown(file *filp, ::pid *p, int type, int force);
int f_setown(file *filp, unsigned long arg, int force);
void f_delown(file *filp);
int f_getown(file *filp);

long do_fcntl(int fd, unsigned cmd, unsigned long arg, file *filp);
long sys_fcntl(unsigned fd, unsigned cmd, unsigned long arg);
long sys_fcntl64(unsigned fd, unsigned cmd, unsigned long arg);
