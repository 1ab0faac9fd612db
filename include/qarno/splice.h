/*
 * Splice: pages handed between files and pipe buffers instead of copied
 * through user memory, and the direct file-to-file path of sendfile
 * through a private pipe of the task.
 *
 * Locks: a pipe's lock is its inode's i_mutex (two in address order); the
 * page-cache write path takes the output inode's i_mutex inside it. The
 * task's internal pipe has no inode and is not locked.
 */
#pragma once

#include <qarno/types.h>

struct file;
struct page;
struct pipe_buffer;
struct pipe_buf_operations;
struct pipe_info;

constexpr unsigned SPLICE_F_MOVE = 0x1, SPLICE_F_NONBLOCK = 0x2, SPLICE_F_MORE = 0x4, SPLICE_F_GIFT = 0x8;

struct partial_page {
	unsigned offset, len;
	unsigned long private_;
};

/* Pages offered to a pipe; the arrays are the caller's until grown past the default. */
struct splice_spd {
	page **pages;
	partial_page *partial;
	int nr_pages;
	unsigned nr_pages_max;
	unsigned flags;
	const pipe_buf_operations *ops;
	void (*spd_release)(splice_spd *spd, unsigned i);
};

/* One transfer out of a pipe. */
struct splice_desc {
	unsigned len, total_len;
	unsigned flags;
	union {
		void *userptr;
		file *filp;
		void *data;
	} u;
	loff_t pos;
	unsigned num_spliced;
	bool need_wakeup;
};

/* Consumes up to sd->len bytes of buf: the bytes taken, or 0 or -errno. */
using splice_actor = int (*)(pipe_info *pipe, pipe_buffer *buf, splice_desc *sd);
using splice_direct_actor = int (*)(pipe_info *pipe, splice_desc *sd);

extern const pipe_buf_operations page_cache_pipe_buf_ops, user_page_pipe_buf_ops, default_pipe_buf_ops;

ssize_t splice_to_pipe(pipe_info *pipe, splice_spd *spd);
int splice_grow_spd(const pipe_info *pipe, splice_spd *spd);
void splice_shrink_spd(splice_spd *spd);

ssize_t generic_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags);
ssize_t default_file_splice_read(file *in, loff_t *ppos, pipe_info *pipe, size_t len, unsigned flags);

ssize_t __splice_from_pipe(pipe_info *pipe, splice_desc *sd, splice_actor actor);
ssize_t splice_from_pipe(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags,
			 splice_actor actor);
ssize_t generic_file_splice_write(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags);
ssize_t default_file_splice_write(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags);
ssize_t generic_splice_sendpage(pipe_info *pipe, file *out, loff_t *ppos, size_t len, unsigned flags);

ssize_t splice_direct_to_actor(file *in, splice_desc *sd, splice_direct_actor actor);
/* File to file through the task's internal pipe; *ppos is the input position. */
long do_splice_direct(file *in, loff_t *ppos, file *out, size_t len, unsigned flags);
