/*
 * The log dumpers: kernel code that copies the log out when the system
 * panics, oopses or goes down. A dump may run in panic context, so the
 * iterator works with interrupts masked and takes no sleeping lock.
 */
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/kmsg_dump.h>
#include <qarno/moduleparam.h>
#include <qarno/rcupdate.h>
#include "printk-internal.h"

constinit bool always_kmsg_dump;
kernel_param_named("printk.always_kmsg_dump", always_kmsg_dump, param_ops_bool, 0644);

namespace {

constinit list_head dump_list = LIST_HEAD_INIT(dump_list);

/* Steps seq/idx one record on, rendering it into buf (when not null). [L] */
size_t next_line(u64 *seq, u32 *idx, u8 *prev, bool syslog, char *buf, size_t size)
{
	const log_record *msg = log_from_idx(*idx);
	size_t n = msg_print_text(msg, *prev, syslog, buf, size);
	*prev = msg->flags;
	*idx = log_next(*idx);
	(*seq)++;
	return n;
}

} // namespace

int kmsg_dump_register(kmsg_dumper *dumper)
{
	if (!dumper->dump)
		return -EINVAL;
	guard<irqsave> g;
	if (dumper->registered)
		return -EBUSY;
	dumper->registered = true;
	list_add_tail(&dumper->list, &dump_list);
	return 0;
}

int kmsg_dump_unregister(kmsg_dumper *dumper)
{
	{
		guard<irqsave> g;
		if (!dumper->registered)
			return -EINVAL;
		dumper->registered = false;
		list_del(&dumper->list);
	}
	synchronize_sched();
	return 0;
}

void kmsg_dump_rewind_nolock(kmsg_dumper *dumper)
{
	dumper->cur_seq = clear_seq;
	dumper->cur_idx = clear_idx;
	dumper->next_seq = log_next_seq;
	dumper->next_idx = log_next_idx;
}

void kmsg_dump_rewind(kmsg_dumper *dumper)
{
	guard<irqsave> g;
	kmsg_dump_rewind_nolock(dumper);
}

void kmsg_dump(kmsg_dump_reason reason)
{
	if (reason > KMSG_DUMP_OOPS && !always_kmsg_dump)
		return;
	kmsg_dumper *d;
	list_for_each_entry(d, &dump_list, list) {
		if (d->max_reason && reason > d->max_reason)
			continue;
		d->active = true;
		kmsg_dump_rewind(d);
		d->dump(d, reason);
		d->active = false;
	}
}

bool kmsg_dump_get_line_nolock(kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len)
{
	size_t n = 0;
	bool ret = false;
	if (dumper->active) {
		if (dumper->cur_seq < log_first_seq) {
			dumper->cur_seq = log_first_seq;
			dumper->cur_idx = log_first_idx;
		}
		if (dumper->cur_seq < log_next_seq) {
			u8 prev = 0;
			n = next_line(&dumper->cur_seq, &dumper->cur_idx, &prev, syslog, line, size);
			ret = true;
		}
	}
	if (len)
		*len = n;
	return ret;
}

bool kmsg_dump_get_line(kmsg_dumper *dumper, bool syslog, char *line, size_t size, size_t *len)
{
	guard<irqsave> g;
	return kmsg_dump_get_line_nolock(dumper, syslog, line, size, len);
}

bool kmsg_dump_get_buffer(kmsg_dumper *dumper, bool syslog, char *buf, size_t size, size_t *len)
{
	size_t l = 0;
	bool ret = false;
	if (!dumper->active)
		goto out;
	{
		guard<irqsave> g;
		if (dumper->cur_seq < log_first_seq) {
			dumper->cur_seq = log_first_seq;
			dumper->cur_idx = log_first_idx;
		}
		if (dumper->cur_seq >= dumper->next_seq)
			goto out;

		u64 seq = dumper->cur_seq;
		u32 idx = dumper->cur_idx;
		u8 prev = 0;
		while (seq < dumper->next_seq)
			l += next_line(&seq, &idx, &prev, syslog, nullptr, 0);

		/* Rendering a line wants a byte to spare: a record filling the rest exactly would come out empty. */
		seq = dumper->cur_seq;
		idx = dumper->cur_idx;
		prev = 0;
		while (l >= size && seq < dumper->next_seq)
			l -= next_line(&seq, &idx, &prev, syslog, nullptr, 0);

		u64 first_seq = seq;
		u32 first_idx = idx;
		l = 0;
		while (seq < dumper->next_seq)
			l += next_line(&seq, &idx, &prev, syslog, buf + l, size - l);

		/* Not even the newest record fits: nothing more can be had. */
		ret = first_seq < dumper->next_seq;
		dumper->next_seq = first_seq;
		dumper->next_idx = first_idx;
	}
out:
	if (len)
		*len = l;
	return ret;
}
