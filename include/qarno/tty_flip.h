/*
 * Flip buffers: chunks of received bytes with a flag byte each, queued by
 * a driver (also from interrupt context) and handed to the discipline by
 * the port's work item.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/workqueue.h>

struct tty_port;
struct tty_struct;

/* Flag bytes. */
enum : char {
	TTY_NORMAL = 0,
	TTY_BREAK = 1,
	TTY_FRAME = 2,
	TTY_PARITY = 3,
	TTY_OVERRUN = 4,
};

/* One chunk: the header, then size data bytes, then size flag bytes. */
struct tty_buffer {
	tty_buffer *next;
	u8 *char_buf_ptr;
	char *flag_buf_ptr;
	int used;
	int size;    /* a multiple of 256 */
	int commit;  /* bytes visible to the reader */
	int read;    /* bytes already handed on */
	unsigned long data[];
};

static_assert(sizeof(tty_buffer) == 28);

/* The first member of every tty_port; its lock is interrupt masking. */
struct tty_bufhead {
	work_item work; /* runs flush_to_ldisc */
	tty_buffer *head;  /* oldest, being read */
	tty_buffer *tail;  /* being written */
	tty_buffer *free;  /* kept for reuse */
	int memory_used;   /* chunks on the queue, the free list excluded */
};

constexpr int TTY_BUFFER_PAGE = ((4096 - (int)sizeof(tty_buffer)) / 2) & ~0xff;
constexpr int TTY_BUFFER_LIMIT = 65536;

void tty_buffer_init(tty_port *port);
void tty_buffer_free_all(tty_port *port);
void tty_buffer_flush(tty_struct *tty);
int tty_buffer_request_room(tty_port *port, unsigned long size);
int tty_insert_flip_string_fixed_flag(tty_port *port, const u8 *chars, char flag, unsigned long size);
int tty_insert_flip_string_flags(tty_port *port, const u8 *chars, const char *flags, unsigned long size);
int tty_prepare_flip_string(tty_port *port, u8 **chars, unsigned long size);
int tty_prepare_flip_string_flags(tty_port *port, u8 **chars, char **flags, unsigned long size);
void tty_flip_buffer_push(tty_port *port);
void tty_schedule_flip(tty_port *port);
void tty_flush_to_ldisc(tty_struct *tty);

inline int tty_insert_flip_string(tty_port *port, const u8 *chars, unsigned long size)
{
	return tty_insert_flip_string_fixed_flag(port, chars, TTY_NORMAL, size);
}
int tty_insert_flip_char(tty_port *port, u8 ch, char flag);
