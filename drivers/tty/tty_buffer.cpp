/*
 * Flip buffers. A port's queue runs from head (being read) to tail (being
 * written); in each chunk bytes below commit are deliverable, bytes from
 * commit to used are still invisible. Drivers append from any context and
 * push; flush_to_ldisc hands committed bytes to the discipline as fast as
 * its receive room allows. The queue pointers and counters change only
 * with interrupts masked; delivery drops that around each receive_buf.
 */
#include <qarno/bitops.h>
#include <qarno/bug.h>
#include <qarno/irqflags.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/tty.h>
#include <qarno/tty_flip.h>

namespace {

/* Chunks below this size are kept on the free list when emptied. */
constexpr int FREE_LIST_BELOW = 512;

/* Interrupts masked. */
void tty_buffer_free(tty_port *port, tty_buffer *b)
{
	tty_bufhead *buf = &port->buf;
	buf->memory_used -= b->size;
	if (buf->memory_used < 0)
		warn_slowpath_null(WARN_SITE("drivers/tty/tty_buffer"), 97);
	if (b->size >= FREE_LIST_BELOW) {
		kfree(b);
		return;
	}
	b->next = buf->free;
	buf->free = b;
}

/* A chunk for size bytes, from the free list or new; null at the limit or without memory. Interrupts masked. */
tty_buffer *tty_buffer_find(tty_port *port, unsigned long size)
{
	tty_bufhead *buf = &port->buf;
	for (tty_buffer **tbh = &buf->free; *tbh; tbh = &(*tbh)->next) {
		tty_buffer *t = *tbh;
		if ((unsigned long)t->size < size)
			continue;
		*tbh = t->next;
		t->next = nullptr;
		t->used = t->commit = t->read = 0;
		buf->memory_used += t->size;
		return t;
	}
	if (size > (unsigned long)TTY_BUFFER_LIMIT)
		return nullptr;
	size = (size + 0xff) & ~0xfful;
	if (buf->memory_used + size > (unsigned long)TTY_BUFFER_LIMIT)
		return nullptr;
	tty_buffer *p = static_cast<tty_buffer *>(kmalloc(sizeof(tty_buffer) + 2 * size, GFP_ATOMIC));
	if (!p)
		return nullptr;
	p->next = nullptr;
	p->used = p->commit = p->read = 0;
	p->size = size;
	p->char_buf_ptr = reinterpret_cast<u8 *>(p->data);
	p->flag_buf_ptr = reinterpret_cast<char *>(p->data) + size;
	buf->memory_used += size;
	return p;
}

/* Everything but the tail chunk released, everything committed in it read. Interrupts masked. */
void discard_queue(tty_port *port)
{
	tty_bufhead *buf = &port->buf;
	tty_buffer *t;
	while ((t = buf->head) && t->next) {
		buf->head = t->next;
		tty_buffer_free(port, t);
	}
	if (buf->head != buf->tail)
		warn_slowpath_null(WARN_SITE("drivers/tty/tty_buffer"), 129);
	if (buf->head)
		buf->head->read = buf->head->commit;
}

void flush_to_ldisc(work_item *work)
{
	tty_port *port = container_of(work, tty_port, buf.work);
	tty_bufhead *buf = &port->buf;
	tty_struct *tty = port->itty;
	if (!tty)
		return;
	tty_ldisc *disc = tty_ldisc_ref(tty);
	if (!disc)
		return;

	unsigned long flags = local_irq_save();
	if (__test_and_set_bit(TTYP_FLUSHING, &port->iflags)) {
		/*
		 * Another delivery is inside receive_buf with a pointer into the
		 * head chunk: a pending flush is its to carry out once that returns.
		 */
		local_irq_restore(flags);
		tty_ldisc_deref(disc);
		return;
	}
	tty_buffer *head;
	while ((head = buf->head)) {
		if (head->read == head->commit) {
			if (!head->next)
				break;
			buf->head = head->next;
			tty_buffer_free(port, head);
			continue;
		}
		if (test_bit(TTYP_FLUSHPENDING, &port->iflags))
			break;
		int count = head->commit - head->read;
		if (!tty->receive_room)
			break;
		if ((unsigned)count > tty->receive_room)
			count = tty->receive_room;
		const u8 *chars = head->char_buf_ptr + head->read;
		const char *flagp = head->flag_buf_ptr + head->read;
		head->read += count;
		local_irq_restore(flags);
		disc->ops->receive_buf(tty, chars, flagp, count);
		flags = local_irq_save();
	}
	__clear_bit(TTYP_FLUSHING, &port->iflags);
	if (test_bit(TTYP_FLUSHPENDING, &port->iflags)) {
		discard_queue(port);
		__clear_bit(TTYP_FLUSHPENDING, &port->iflags);
		wake_up_all(&tty->read_wait);
	}
	local_irq_restore(flags);
	tty_ldisc_deref(disc);
}

/* The tail's written bytes become deliverable. */
void commit_tail(tty_port *port)
{
	guard<irqsave> g;
	if (port->buf.tail)
		port->buf.tail->commit = port->buf.tail->used;
}

/* Copies in steps of at most a page's worth; flags, or flag for every byte when flags is null. */
int insert_flip(tty_port *port, const u8 *chars, const char *flags, char flag, unsigned long size)
{
	unsigned long copied = 0;
	while (copied < size) {
		unsigned long goal = size - copied < (unsigned long)TTY_BUFFER_PAGE ? size - copied : TTY_BUFFER_PAGE;
		int space = tty_buffer_request_room(port, goal);
		if (!space)
			break;
		tty_buffer *tb = port->buf.tail;
		memcpy(tb->char_buf_ptr + tb->used, chars + copied, space);
		if (flags)
			memcpy(tb->flag_buf_ptr + tb->used, flags + copied, space);
		else
			memset(tb->flag_buf_ptr + tb->used, flag, space);
		tb->used += space;
		copied += space;
	}
	return copied;
}

} // namespace

void tty_buffer_init(tty_port *port)
{
	tty_bufhead *buf = &port->buf;
	buf->head = buf->tail = buf->free = nullptr;
	buf->memory_used = 0;
	INIT_WORK(&buf->work, flush_to_ldisc);
}

void tty_buffer_free_all(tty_port *port)
{
	tty_bufhead *buf = &port->buf;
	guard<irqsave> g;
	for (tty_buffer *t; (t = buf->head);) {
		buf->head = t->next;
		kfree(t);
	}
	for (tty_buffer *t; (t = buf->free);) {
		buf->free = t->next;
		kfree(t);
	}
	buf->tail = nullptr;
	buf->memory_used = 0;
}

void tty_buffer_flush(tty_struct *tty)
{
	tty_port *port = tty->port;
	unsigned long flags = local_irq_save();
	if (!test_bit(TTYP_FLUSHING, &port->iflags)) {
		discard_queue(port);
		local_irq_restore(flags);
		return;
	}
	/* A delivery is inside receive_buf: it discards the rest when that returns. */
	__set_bit(TTYP_FLUSHPENDING, &port->iflags);
	local_irq_restore(flags);
	DEFINE_WAIT(w);
	for (;;) {
		prepare_to_wait(&tty->read_wait, &w, TASK_UNINTERRUPTIBLE);
		if (!test_bit(TTYP_FLUSHPENDING, &port->iflags))
			break;
		schedule();
	}
	finish_wait(&tty->read_wait, &w);
}

int tty_buffer_request_room(tty_port *port, unsigned long size)
{
	tty_bufhead *buf = &port->buf;
	guard<irqsave> g;
	tty_buffer *b = buf->tail;
	unsigned long left = b ? b->size - b->used : 0;
	if (left >= size)
		return size;
	tty_buffer *n = tty_buffer_find(port, size);
	if (!n)
		return left;
	if (b) {
		b->next = n;
		b->commit = b->used;
	} else {
		buf->head = n;
	}
	buf->tail = n;
	return size;
}

int tty_insert_flip_string_fixed_flag(tty_port *port, const u8 *chars, char flag, unsigned long size)
{
	return insert_flip(port, chars, nullptr, flag, size);
}

int tty_insert_flip_string_flags(tty_port *port, const u8 *chars, const char *flags, unsigned long size)
{
	return insert_flip(port, chars, flags, TTY_NORMAL, size);
}

int tty_insert_flip_char(tty_port *port, u8 ch, char flag)
{
	return tty_insert_flip_string_flags(port, &ch, &flag, 1);
}

int tty_prepare_flip_string(tty_port *port, u8 **chars, unsigned long size)
{
	int space = tty_buffer_request_room(port, size);
	if (space) {
		tty_buffer *tb = port->buf.tail;
		*chars = tb->char_buf_ptr + tb->used;
		memset(tb->flag_buf_ptr + tb->used, TTY_NORMAL, space);
		tb->used += space;
	}
	return space;
}

int tty_prepare_flip_string_flags(tty_port *port, u8 **chars, char **flags, unsigned long size)
{
	int space = tty_buffer_request_room(port, size);
	if (space) {
		tty_buffer *tb = port->buf.tail;
		*chars = tb->char_buf_ptr + tb->used;
		*flags = tb->flag_buf_ptr + tb->used;
		tb->used += space;
	}
	return space;
}

void tty_flip_buffer_push(tty_port *port)
{
	commit_tail(port);
	if (port->low_latency)
		flush_to_ldisc(&port->buf.work);
	else
		schedule_work(&port->buf.work);
}

void tty_schedule_flip(tty_port *port)
{
	if (port->low_latency)
		warn_slowpath_null(WARN_SITE("drivers/tty/tty_buffer"), 336);
	commit_tail(port);
	schedule_work(&port->buf.work);
}

void tty_flush_to_ldisc(tty_struct *tty)
{
	if (!tty->port->low_latency)
		flush_work(&tty->port->buf.work);
}
