/*
 * Reading the log as text lines: syslog(2) and /proc/kmsg. Both consume
 * from one position (syslog_seq), so what one reads the other does not
 * see; read-all and clear work from the clear position instead and
 * consume nothing.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/syscalls.h>
#include <qarno/uaccess.h>
#include <qarno/wait.h>
#include "printk-internal.h"

constinit size_t syslog_partial;
constinit u64 clear_seq;
constinit u32 clear_idx;
constinit int dmesg_restrict;

namespace {

constinit int saved_console_loglevel = -1;
/* One rendered record: the line's text with its "<n>" prefix. */
constexpr size_t SYSLOG_BUF = LOG_LINE_MAX + 32;

bool restricted(int type)
{
	if (dmesg_restrict)
		return true;
	/* Reading all and the buffer's size are open to everybody otherwise. */
	return type != SYSLOG_ACTION_READ_ALL && type != SYSLOG_ACTION_SIZE_BUFFER;
}

/* Moves a reader that fell behind the ring to its oldest record. [L] */
void syslog_catch_up()
{
	if (syslog_seq < log_first_seq) {
		syslog_seq = log_first_seq;
		syslog_idx = log_first_idx;
		syslog_prev = 0;
		syslog_partial = 0;
	}
}

/* Takes whole lines from the consuming position; a line too long for the request goes in pieces. */
int syslog_print(char *buf, size_t size)
{
	char *text = static_cast<char *>(kmalloc(SYSLOG_BUF, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	int len = 0;
	while (size > 0) {
		size_t n, skip;
		{
			guard<irqsave> g;
			syslog_catch_up();
			if (syslog_seq == log_next_seq)
				break;
			const log_record *msg = log_from_idx(syslog_idx);
			n = msg_print_text(msg, syslog_prev, true, text, SYSLOG_BUF);
			/* With "printk.time" switched off since the last piece the line is shorter than what was handed out. */
			if (syslog_partial > n)
				syslog_partial = n;
			skip = syslog_partial;
			if (n - syslog_partial <= size) {
				syslog_idx = log_next(syslog_idx);
				syslog_seq++;
				syslog_prev = msg->flags;
				n -= syslog_partial;
				syslog_partial = 0;
				if (!n)
					continue;
			} else if (!len) {
				n = size;
				syslog_partial += n;
			} else {
				break;
			}
		}
		if (user_write_block(buf, text + skip, n)) {
			if (!len)
				len = -EFAULT;
			break;
		}
		len += n;
		size -= n;
		buf += n;
	}
	kfree(text);
	return len;
}

size_t rendered_len(u64 *seq, u32 *idx, u8 *prev)
{
	const log_record *msg = log_from_idx(*idx);
	size_t n = msg_print_text(msg, *prev, true, nullptr, 0);
	*prev = msg->flags;
	*idx = log_next(*idx);
	(*seq)++;
	return n;
}

void clear_log() /* [L] */
{
	clear_seq = log_next_seq;
	clear_idx = log_next_idx;
}

/* The newest lines from the clear position on that fit into size, oldest first; buf may be null to clear only. */
int syslog_print_all(char *buf, size_t size, bool clear)
{
	char *text = static_cast<char *>(kmalloc(SYSLOG_BUF, GFP_KERNEL));
	if (!text)
		return -ENOMEM;
	long len = 0;
	unsigned long flags = local_irq_save();
	if (buf) {
		if (clear_seq < log_first_seq) {
			clear_seq = log_first_seq;
			clear_idx = log_first_idx;
		}
		u64 seq = clear_seq;
		u32 idx = clear_idx;
		u8 prev = 0;
		size_t total = 0;
		while (seq < log_next_seq)
			total += rendered_len(&seq, &idx, &prev);
		seq = clear_seq;
		idx = clear_idx;
		prev = 0;
		while (total > size && seq < log_next_seq)
			total -= rendered_len(&seq, &idx, &prev);

		u64 end_seq = log_next_seq;
		while (len >= 0 && seq < end_seq) {
			const log_record *msg = log_from_idx(idx);
			size_t n = msg_print_text(msg, prev, true, text, SYSLOG_BUF);
			prev = msg->flags;
			idx = log_next(idx);
			seq++;
			/* After an overwrite the first line may gain a prefix: never pass size. */
			if ((size_t)len + n > size)
				break;
			local_irq_restore(flags);
			if (user_write_block(buf + len, text, n))
				len = -EFAULT;
			else
				len += n;
			flags = local_irq_save();
			if (seq < log_first_seq) {
				seq = log_first_seq;
				idx = log_first_idx;
				prev = 0;
			}
		}
	}
	if (clear)
		clear_log();
	local_irq_restore(flags);
	kfree(text);
	return (int)len;
}

/* Sleeps until a record is stored past *seq. -ERESTARTSYS on a signal. */
int wait_for_records(const u64 *seq)
{
	DEFINE_WAIT(wait);
	int ret = 0;
	for (;;) {
		prepare_to_wait(&log_wait, &wait, TASK_INTERRUPTIBLE);
		bool ready;
		{
			guard<irqsave> g;
			ready = *seq != log_next_seq;
		}
		if (ready)
			break;
		if (signal_pending(current)) {
			ret = -ERESTARTSYS;
			break;
		}
		schedule();
	}
	finish_wait(&log_wait, &wait);
	return ret;
}

int check_read_args(const char *buf, int len)
{
	if (!buf || len < 0)
		return -EINVAL;
	if (len && !user_range_ok(buf, (unsigned long)len))
		return -EFAULT;
	return 0;
}

/* What a consuming read would return now. [L] */
int unread_size(bool from_file)
{
	syslog_catch_up();
	if (from_file)
		return (int)(log_next_idx - syslog_idx); /* only tested for non-zero */
	u64 seq = syslog_seq;
	u32 idx = syslog_idx;
	u8 prev = syslog_prev;
	size_t n = 0;
	if (seq < log_next_seq) {
		/* What was handed out of the first line, no more than the line is now. */
		size_t first = rendered_len(&seq, &idx, &prev);
		n = first > syslog_partial ? first - syslog_partial : 0;
	}
	while (seq < log_next_seq)
		n += rendered_len(&seq, &idx, &prev);
	return (int)n;
}

} // namespace

int check_syslog_permissions(int type, bool from_file)
{
	/* The file's reader passed the test when it opened it. */
	if (from_file && type != SYSLOG_ACTION_OPEN)
		return 0;
	if (!restricted(type))
		return 0;
	if (capable(CAP_SYSLOG))
		return 0;
	if (capable(CAP_SYS_ADMIN)) {
		static constinit bool warned;
		if (!warned) {
			warned = true;
			printk(KERN_WARNING "%s (%d): Attempt to access syslog with CAP_SYS_ADMIN but no CAP_SYSLOG "
					    "(deprecated).\n",
			       current->comm, task_pid_nr(current));
		}
		return 0;
	}
	return -EPERM;
}

int do_syslog(int type, char *buf, int len, bool from_file)
{
	int error = check_syslog_permissions(type, from_file);
	if (error)
		return error;

	switch (type) {
	case SYSLOG_ACTION_CLOSE:
	case SYSLOG_ACTION_OPEN:
		return 0;
	case SYSLOG_ACTION_READ:
		error = check_read_args(buf, len);
		if (error || !len)
			return error;
		error = wait_for_records(&syslog_seq);
		if (error)
			return error;
		return syslog_print(buf, (size_t)len);
	case SYSLOG_ACTION_READ_CLEAR:
	case SYSLOG_ACTION_READ_ALL:
		error = check_read_args(buf, len);
		if (error || !len)
			return error;
		return syslog_print_all(buf, (size_t)len, type == SYSLOG_ACTION_READ_CLEAR);
	case SYSLOG_ACTION_CLEAR: {
		guard<irqsave> g;
		clear_log();
		return 0;
	}
	case SYSLOG_ACTION_CONSOLE_OFF:
		if (saved_console_loglevel == -1)
			saved_console_loglevel = console_loglevel;
		console_loglevel = minimum_console_loglevel;
		return 0;
	case SYSLOG_ACTION_CONSOLE_ON:
		if (saved_console_loglevel != -1) {
			console_loglevel = saved_console_loglevel;
			saved_console_loglevel = -1;
		}
		return 0;
	case SYSLOG_ACTION_CONSOLE_LEVEL:
		if (len < 1 || len > 8)
			return -EINVAL;
		if (len < minimum_console_loglevel)
			len = minimum_console_loglevel;
		console_loglevel = len;
		saved_console_loglevel = -1;
		return 0;
	case SYSLOG_ACTION_SIZE_UNREAD: {
		guard<irqsave> g;
		return unread_size(from_file);
	}
	case SYSLOG_ACTION_SIZE_BUFFER:
		return (int)log_buf_len;
	default:
		return -EINVAL;
	}
}

long sys_syslog(int type, char *buf, int len) { return do_syslog(type, buf, len, false); }
