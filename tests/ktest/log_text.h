/*
 * What the kernel logged: the records of the kernel log itself, every
 * level, also what the console log level keeps off the console. Both
 * builds: the emulator-test image reads its reports here too.
 */
#pragma once

#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/irqflags.h>
#include "kernel/printk-internal.h"

/* The level of the newest record in the kernel log. */
inline u32 newest_level()
{
	u32 idx = log_first_idx;
	for (u64 seq = log_first_seq; seq + 1 < log_next_seq; seq++)
		idx = log_next(idx);
	return log_from_idx(idx)->level;
}

/* A position in the kernel log: the sequence number of the next record. */
inline u64 ring_mark() { return log_next_seq; }

/*
 * The records from mark on (those overwritten since are gone), rendered as
 * the consoles show them but without time stamps, then the line still
 * waiting in the continuation buffer; NUL-terminated, in a buffer that the
 * next call reuses. *len gets the length.
 */
inline const char *ring_text_since(u64 mark, size_t *len)
{
	static char text[2 * LOG_BUF_LEN_DEFAULT];
	size_t n = 0;
	unsigned long flags = local_irq_save();
	bool saved_time = printk_time;
	printk_time = false;
	u64 seq = log_first_seq;
	u32 idx = log_first_idx;
	u8 prev = 0;
	for (; seq < log_next_seq; seq++, idx = log_next(idx)) {
		const log_record *msg = log_from_idx(idx);
		if (seq >= mark)
			n += msg_print_text(msg, prev, false, text + n, sizeof(text) - 1 - n);
		prev = msg->flags;
	}
	if (cont.len && !cont.flushed) {
		size_t c = min(cont.len, sizeof(text) - 1 - n);
		memcpy(text + n, cont.buf, c);
		n += c;
	}
	printk_time = saved_time;
	local_irq_restore(flags);
	text[n] = '\0';
	*len = n;
	return text;
}

/* Whether text was logged after mark, whatever its level. */
inline bool ring_logged_since(u64 mark, const char *text)
{
	size_t n;
	const char *log = ring_text_since(mark, &n);
	return strnstr(log, text, n) != nullptr;
}

/* Occurrences of text in the log since mark. */
inline int logged_times(u64 mark, const char *text)
{
	size_t n;
	const char *log = ring_text_since(mark, &n);
	int times = 0;
	for (const char *p = log; (p = strstr(p, text)); p += strlen(text))
		times++;
	return times;
}

/* The lower-case hexadecimal number right after the first prefix in text; 0 when there is none. */
inline unsigned long hex_after(const char *text, const char *prefix)
{
	const char *p = strstr(text, prefix);
	unsigned long v = 0;
	if (p)
		for (p += strlen(prefix); (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'); p++)
			v = v * 16 + (unsigned long)(*p <= '9' ? *p - '0' : *p - 'a' + 10);
	return v;
}
