/*
 * /dev/kmsg: one record per read, with its level, sequence number, time
 * and continuation mark in a header, and bytes that are not plain text
 * escaped; writes put lines into the log. Each open file reads on its own
 * position and changes nothing that other readers see.
 */
#include <qarno/errno.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/mutex.h>
#include <qarno/poll.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/uio.h>
#include <qarno/wait.h>
#include "printk-internal.h"

namespace {

/* Room for one record of LOG_LINE_MAX text bytes, each escaped, and a short dictionary; larger ones get a buffer of their own. */
constexpr size_t KMSG_BUF = 4 * LOG_LINE_MAX + 256;

struct kmsg_reader {
	u64 seq; /* the next record to return */
	u32 idx;
	u8 prev; /* flags of the record returned before */
	mutex lock;
	char buf[KMSG_BUF];
};

bool needs_escape(unsigned char c) { return c < ' ' || c >= 0x7f || c == '\\'; }

/* Writes bytes escaped at out (when not null); returns the length taken. */
size_t put_escaped(const char *p, size_t n, char *out)
{
	static constexpr char hex[] = "0123456789abcdef";
	size_t len = 0;
	for (size_t i = 0; i < n; i++) {
		unsigned char c = (unsigned char)p[i];
		if (!needs_escape(c)) {
			if (out)
				out[len] = (char)c;
			len++;
			continue;
		}
		if (out) {
			out[len] = '\\';
			out[len + 1] = 'x';
			out[len + 2] = hex[c >> 4];
			out[len + 3] = hex[c & 15];
		}
		len += 4;
	}
	return len;
}

char cont_mark(u8 flags, u8 prev)
{
	if ((flags & REC_CONT) && !(prev & REC_CONT))
		return 'c';
	if ((flags & REC_CONT) || ((prev & REC_CONT) && !(flags & REC_PREFIX)))
		return '+';
	return '-';
}

/*
 * A record as a read returns it: the header (with seq, the record's
 * sequence number), the escaped text and a newline, then each dictionary
 * entry on a line of its own after a blank and a final empty line.
 * Without out only the length.
 */
size_t kmsg_format(const log_record *msg, u64 seq, u8 prev, char *out)
{
	char head[64];
	size_t len = scnprintf(head, sizeof(head), "%u,%llu,%llu,%c;", (unsigned)(msg->facility << 3) | msg->level,
			       (unsigned long long)seq, (unsigned long long)div_u64(msg->ts_nsec, 1000),
			       cont_mark(msg->flags, prev));
	if (out)
		memcpy(out, head, len);
	len += put_escaped(log_text(msg), msg->text_len, out ? out + len : nullptr);
	if (out)
		out[len] = '\n';
	len++;
	if (!msg->dict_len)
		return len;

	const char *dict = log_dict(msg);
	bool line_start = true;
	for (size_t i = 0; i < msg->dict_len; i++) {
		if (line_start) {
			if (out)
				out[len] = ' ';
			len++;
			line_start = false;
		}
		if (!dict[i]) {
			if (out)
				out[len] = '\n';
			len++;
			line_start = true;
			continue;
		}
		len += put_escaped(dict + i, 1, out ? out + len : nullptr);
	}
	if (out)
		out[len] = '\n';
	return len + 1;
}

/* Sleeps until a record is stored past the reader's position. [L] held on entry and on return. */
int wait_for_record(kmsg_reader *r, unsigned long *flags)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	while (r->seq == log_next_seq) {
		prepare_to_wait(&log_wait, &wait, TASK_INTERRUPTIBLE);
		local_irq_restore(*flags);
		if (signal_pending(current))
			ret = -ERESTARTSYS;
		else
			schedule();
		*flags = local_irq_save();
		if (ret)
			break;
	}
	finish_wait(&log_wait, &wait);
	return ret;
}

/* Takes the next record into r->buf or a buffer of its own (*text): its length or an error. */
ssize_t take_record(kmsg_reader *r, bool nonblock, char **text)
{
	unsigned long flags = local_irq_save();
	ssize_t ret = 0;
	if (r->seq == log_next_seq)
		ret = nonblock ? -EAGAIN : wait_for_record(r, &flags);
	if (!ret && r->seq < log_first_seq) {
		/* Overwritten while this reader was away: say so once, go on at the oldest. */
		r->seq = log_first_seq;
		r->idx = log_first_idx;
		ret = -EPIPE;
	}
	if (!ret) {
		const log_record *msg = log_from_idx(r->idx);
		size_t len = kmsg_format(msg, r->seq, r->prev, nullptr);
		*text = len <= sizeof(r->buf) ? r->buf : static_cast<char *>(kmalloc(len, GFP_ATOMIC));
		if (!*text) {
			ret = -ENOMEM;
		} else {
			kmsg_format(msg, r->seq, r->prev, *text);
			r->prev = msg->flags;
			r->idx = log_next(r->idx);
			r->seq++;
			ret = (ssize_t)len;
		}
	}
	local_irq_restore(flags);
	return ret;
}

ssize_t devkmsg_read(file *f, char *buf, size_t count, loff_t *)
{
	kmsg_reader *r = static_cast<kmsg_reader *>(f->private_data);
	if (!r)
		return -EBADF;
	int err = mutex_lock_interruptible(&r->lock);
	if (err)
		return err;
	char *text = nullptr;
	ssize_t len = take_record(r, f->f_flags & O_NONBLOCK, &text);
	if (len > 0) {
		/* A buffer too small loses the record: it was taken all the same. */
		if ((size_t)len > count)
			len = -EINVAL;
		else if (user_write_block(buf, text, (size_t)len))
			len = -EFAULT;
		if (text != r->buf)
			kfree(text);
	}
	mutex_unlock(&r->lock);
	return len;
}

ssize_t devkmsg_writev(kiocb *, const iovec *iv, unsigned long count, loff_t)
{
	size_t len = 0;
	for (unsigned long i = 0; i < count; i++)
		len += iv[i].iov_len;
	if (len > LOG_LINE_MAX)
		return -EINVAL;
	char *buf = static_cast<char *>(kmalloc(len + 1, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	char *p = buf;
	for (unsigned long i = 0; i < count; i++) {
		if (user_read_block(p, iv[i].iov_base, iv[i].iov_len)) {
			kfree(buf);
			return -EFAULT;
		}
		p += iv[i].iov_len;
	}
	*p = '\0';

	int level = default_message_loglevel, facility = 1;
	char *line = buf;
	if (line[0] == '<') {
		char *endp = nullptr;
		unsigned long u = simple_strtoul(line + 1, &endp, 10);
		if (endp && *endp == '>') {
			level = (int)(u & 7);
			if (u >> 3)
				facility = (int)(u >> 3);
			line = endp + 1;
		}
	}
	printk_emit(facility, level, nullptr, 0, "%s", line);
	kfree(buf);
	return (ssize_t)len;
}

loff_t devkmsg_llseek(file *f, loff_t offset, int whence)
{
	kmsg_reader *r = static_cast<kmsg_reader *>(f->private_data);
	if (!r)
		return -EBADF;
	if (offset)
		return -ESPIPE;
	guard<irqsave> g;
	switch (whence) {
	case SEEK_SET:
		r->seq = log_first_seq;
		r->idx = log_first_idx;
		break;
	case SEEK_DATA: /* what a read-and-clear left: the records since */
		r->seq = clear_seq;
		r->idx = clear_idx;
		break;
	case SEEK_END:
		r->seq = log_next_seq;
		r->idx = log_next_idx;
		break;
	default:
		return -EINVAL;
	}
	r->prev = 0;
	return 0;
}

unsigned devkmsg_poll(file *f, poll_table *wait)
{
	kmsg_reader *r = static_cast<kmsg_reader *>(f->private_data);
	if (!r)
		return POLLERR | POLLNVAL;
	poll_wait(f, &log_wait, wait);
	guard<irqsave> g;
	return r->seq < log_next_seq ? POLLIN | POLLRDNORM : 0;
}

int devkmsg_open(inode *, file *f)
{
	if (!(f->f_mode & FMODE_READ))
		return 0;
	/* The node is world-readable: reading takes the rights that reading all through syslog takes. */
	int err = check_syslog_permissions(SYSLOG_ACTION_READ_ALL, false);
	if (err)
		return err;
	kmsg_reader *r = static_cast<kmsg_reader *>(kmalloc(sizeof(kmsg_reader), GFP_KERNEL));
	if (!r)
		return -ENOMEM;
	mutex_init(&r->lock);
	guard<irqsave> g;
	r->seq = log_first_seq;
	r->idx = log_first_idx;
	r->prev = 0;
	f->private_data = r;
	return 0;
}

int devkmsg_release(inode *, file *f)
{
	kfree(f->private_data);
	return 0;
}

} // namespace

constinit const file_operations kmsg_fops = {
	.llseek = devkmsg_llseek,
	.read = devkmsg_read,
	.aio_write = devkmsg_writev,
	.poll = devkmsg_poll,
	.open = devkmsg_open,
	.release = devkmsg_release,
};
