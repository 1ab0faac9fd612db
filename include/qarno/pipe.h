/*
 * Pipes and FIFOs: a ring of page-sized buffers between a reading and a
 * writing end. Anonymous pipes live on the internal "pipefs"; a FIFO
 * inode gets its pipe at its first open and loses it at its last close.
 *
 * Locks: the owning inode's i_mutex is the pipe lock and guards every
 * field; pipe_poll reads the counters without it. A pipe with no inode is
 * used by one task only and is not locked.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/wait.h>

struct fasync_struct;
struct file;
struct file_operations;
struct inode;
struct page;
struct pipe_info;

constexpr unsigned PIPE_DEF_BUFFERS = 16;
constexpr unsigned PIPE_BUF_FLAG_LRU = 0x1, PIPE_BUF_FLAG_ATOMIC = 0x2, PIPE_BUF_FLAG_GIFT = 0x4,
		   PIPE_BUF_FLAG_PACKET = 0x8;

struct pipe_buf_operations;

struct pipe_buffer {
	page *pg;
	unsigned offset, len;
	const pipe_buf_operations *ops; /* null: an empty slot */
	unsigned flags;
	unsigned long private_;
};

struct pipe_buf_operations {
	int can_merge;
	void *(*map)(pipe_info *pipe, pipe_buffer *buf, int atomic);
	void (*unmap)(pipe_info *pipe, pipe_buffer *buf, void *addr);
	int (*confirm)(pipe_info *pipe, pipe_buffer *buf);
	void (*release)(pipe_info *pipe, pipe_buffer *buf);
	int (*steal)(pipe_info *pipe, pipe_buffer *buf);
	void (*get)(pipe_info *pipe, pipe_buffer *buf);
};

struct pipe_info {
	wait_queue_head wait;
	unsigned nrbufs, curbuf, buffers; /* occupied, oldest, slots (a power of two) */
	unsigned readers, writers;
	unsigned waiting_writers;
	unsigned r_counter, w_counter;    /* opens of each side, from 1 */
	page *tmp_page;                   /* the spare */
	fasync_struct *fasync_readers, *fasync_writers;
	::inode *inode;
	pipe_buffer *bufs;
};

extern const pipe_buf_operations anon_pipe_buf_ops, packet_pipe_buf_ops;
void *generic_pipe_buf_map(pipe_info *pipe, pipe_buffer *buf, int atomic);
void generic_pipe_buf_unmap(pipe_info *pipe, pipe_buffer *buf, void *addr);
int generic_pipe_buf_confirm(pipe_info *pipe, pipe_buffer *buf);
void generic_pipe_buf_get(pipe_info *pipe, pipe_buffer *buf);
void generic_pipe_buf_release(pipe_info *pipe, pipe_buffer *buf);
int generic_pipe_buf_steal(pipe_info *pipe, pipe_buffer *buf);

void pipe_lock(pipe_info *pipe);
void pipe_unlock(pipe_info *pipe);
void pipe_double_lock(pipe_info *a, pipe_info *b);
/* One interruptible sleep on the pipe's queue with the lock dropped. */
void pipe_wait(pipe_info *pipe);
/*
 * A writer finding the ring full: wakes the readers it owes a wake-up,
 * then sleeps until there may be room. 0 after the wait; -EAGAIN when it
 * may not block, -ERESTARTSYS with a signal pending (the write ends).
 */
int pipe_wait_for_room(pipe_info *pipe, bool nonblock, bool *do_wakeup);

pipe_info *alloc_pipe_info(inode *i);
void __free_pipe_info(pipe_info *pipe);
void free_pipe_info(inode *i);
/* The pipe of a FIFO-mode inode's file, or null. */
pipe_info *get_pipe_info(file *f);

extern const file_operations read_pipefifo_fops, write_pipefifo_fops, rdwr_pipefifo_fops, def_fifo_fops;

/* files[0] reads, files[1] writes; flags O_NONBLOCK and O_DIRECT (a packet pipe). 0 or -errno. */
int create_pipe_files(file **files, int flags);
/* fds[0] reads, fds[1] writes, both installed. */
int do_pipe_flags(int *fds, int flags);
long sys_pipe2(int *fildes, int flags);
long sys_pipe(int *fildes);

/* The set- and get-pipe-size commands of fcntl. */
constexpr unsigned F_SETPIPE_SZ = 1031, F_GETPIPE_SZ = 1032;
long pipe_fcntl(file *f, unsigned cmd, unsigned long arg);

/* fs.pipe-max-size and its floor. */
extern unsigned pipe_max_size, pipe_min_size;
struct ctl_table;
int pipe_proc_fn(ctl_table *table, int write, void *buf, size_t *lenp, loff_t *ppos);

/* The bytes-readable request. */
constexpr unsigned FIONREAD = 0x467f;

/* Registers and mounts "pipefs" (fs initcall). */
int init_pipe_fs();
