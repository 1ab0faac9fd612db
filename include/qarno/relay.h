/*
 * Relay channels: kernel code writes records into a buffer of equal
 * sub-buffers without locks or sleeping, and a user program reads the
 * filled sub-buffers through the buffer's file (read, poll, mmap,
 * splice). The client's callbacks make that file where it chooses and
 * decide what happens when every sub-buffer is full. One processor: a
 * channel has one buffer.
 */
#pragma once

#include <qarno/irqflags.h>
#include <qarno/list.h>
#include <qarno/string.h>
#include <qarno/timer.h>
#include <qarno/wait.h>

struct dentry;
struct file;
struct file_operations;
struct page;
struct rchan;

constexpr u32 RELAYFS_CHANNEL_VERSION = 7;
constexpr size_t RELAY_NAME_LEN = 255;

struct rchan_buf {
	void *start;              /* the buffer: page_count pages mapped in one range */
	void *data;               /* the sub-buffer being written */
	size_t offset;            /* write position in it; subbuf_size + 1: full, writing suspended */
	size_t subbufs_produced;  /* finished by the writer, counting up for ever */
	size_t subbufs_consumed;  /* released by the reader */
	rchan *chan;
	wait_queue_head read_wait;
	timer_list timer;         /* wakes readers a jiffy after a switch: writers never wake anyone */
	dentry *file_entry;       /* the buffer's file, or null */
	int kref;                 /* [a] the channel's and each open file's */
	page **page_array;
	unsigned page_count;
	unsigned finalized;       /* 1 once the channel is closed */
	size_t *padding;          /* bytes left empty at the end of each finished sub-buffer */
	size_t prev_padding;
	size_t bytes_consumed;    /* read in the current read sub-buffer */
	size_t early_bytes;       /* produced before the buffer had a file */
	unsigned cpu;
};

/* A client's callbacks; relay_open puts the default in each null slot. */
struct rchan_callbacks {
	/* Non-zero accepts the switch to subbuf; 0 refuses it (the buffer is full). */
	int (*subbuf_start)(rchan_buf *buf, void *subbuf, void *prev_subbuf, size_t prev_padding);
	void (*buf_mapped)(rchan_buf *buf, file *filp);
	void (*buf_unmapped)(rchan_buf *buf, file *filp);
	/* The new file (its inode's i_private the buffer, relay_file_operations its operations) or null. */
	dentry *(*create_buf_file)(const char *filename, dentry *parent, u16 mode, rchan_buf *buf, int *is_global);
	int (*remove_buf_file)(dentry *file_entry);
};

struct rchan {
	u32 version;
	size_t subbuf_size;
	size_t n_subbufs;
	size_t alloc_size;        /* subbuf_size * n_subbufs in whole pages */
	rchan_callbacks *cb;
	int kref;                 /* [a] the channel's and its buffer's */
	void *private_data;
	size_t last_toobig;       /* the last record refused as larger than a sub-buffer */
	rchan_buf *buf;
	int is_global;
	list_head list;           /* in relay_channels, under relay_channels_mutex */
	dentry *parent;
	int has_base_filename;
	char base_filename[RELAY_NAME_LEN];
};

extern const file_operations relay_file_operations;

/* The channel, or null (a size 0, their product past 32 bits, no memory, or the file not made). */
rchan *relay_open(const char *base_filename, dentry *parent, size_t subbuf_size, size_t n_subbufs,
		  rchan_callbacks *cb, void *private_data);
/* The buffer file of a channel opened without a name: 0, -EINVAL or -EEXIST. */
int relay_late_setup_files(rchan *chan, const char *base_filename, dentry *parent);
void relay_close(rchan *chan);
void relay_flush(rchan *chan);
void relay_reset(rchan *chan);
void relay_subbufs_consumed(rchan *chan, unsigned cpu, size_t consumed);
int relay_buf_full(rchan_buf *buf);
/* Finishes the sub-buffer being written: length when a record of that size now fits, else 0. Any context. */
size_t relay_switch_subbuf(rchan_buf *buf, size_t length);

/* Writes a record, or drops it when it cannot fit; any context. */
inline void relay_write(rchan *chan, const void *data, size_t length)
{
	unsigned long flags = local_irq_save();
	rchan_buf *buf = chan->buf;
	if (buf->offset + length > chan->subbuf_size)
		length = relay_switch_subbuf(buf, length);
	if (length) {
		memcpy(static_cast<char *>(buf->data) + buf->offset, data, length);
		buf->offset += length;
	}
	local_irq_restore(flags);
}
