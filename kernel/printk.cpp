/*
 * The kernel log ring and printk.
 *
 * Every message becomes one record in a ring of variable-length records
 * (printk-internal.h); fragments of a line without its newline wait in the
 * continuation buffer and are stored joined. printk only stores and then
 * tries the console lock: whoever releases that lock prints what is new
 * (console.cpp). The ring is static, so printk works from the first
 * instruction; setup_log_buf may move it to a larger buffer once.
 */
#include <qarno/bootmem.h>
#include <qarno/debug_locks.h>
#include <qarno/delay.h>
#include <qarno/init.h>
#include <qarno/irq_work.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/math64.h>
#include <qarno/memblock.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/ratelimit.h>
#include <qarno/sched.h>
#include <qarno/seqlock.h>
#include <qarno/string.h>
#include <qarno/wait.h>
#include <asm/atomic.h>
#include <asm/page.h>
#include "printk-internal.h"

alignas(8) constinit char __log_buf[LOG_BUF_LEN_DEFAULT];
constinit char *log_buf = __log_buf;
constinit u32 log_buf_len = LOG_BUF_LEN_DEFAULT;
constinit u64 log_first_seq;
constinit u32 log_first_idx;
constinit u64 log_next_seq;
constinit u32 log_next_idx;
constinit u64 syslog_seq;
constinit u32 syslog_idx;
constinit u8 syslog_prev;

constinit cont_buffer cont;
constinit u32 logbuf_cpu = NO_CPU;

constinit bool printk_time;
kernel_param_named("printk.time", printk_time, param_ops_bool, 0644);

constinit unsigned long new_log_buf_len;
constinit int printk_delay_msec;
DEFINE_RATELIMIT_STATE(printk_ratelimit_state, DEFAULT_RATELIMIT_INTERVAL, DEFAULT_RATELIMIT_BURST);

namespace {

constexpr u32 THIS_CPU = 0;
constexpr unsigned long ZAP_INTERVAL = 30000; /* jiffies: 30 s between lock resets during an oops */

constinit bool recursion_bug;
constexpr char recursion_msg[] = "BUG: recent printk recursion!";
constinit char textbuf[LOG_LINE_MAX];

constexpr u32 record_pad(u32 payload) { return (0u - payload) & 7u; }

/* A level marker's level ('d': the default, -1), or -2 when text does not begin with one. */
int marker_level(const char *text, size_t len)
{
	if (len < 2 || text[0] != KERN_SOH[0])
		return -2;
	if (text[1] >= '0' && text[1] <= '7')
		return text[1] - '0';
	if (text[1] == 'd')
		return -1;
	return -2;
}

/*
 * During an oops the holder of the console semaphore may be the code that
 * crashed: reset it, at most once per 30 s, so the report can be printed.
 */
void zap_locks()
{
	static constinit bool zapped;
	static constinit unsigned long oops_timestamp;
	/* Before the first reset there is no window (jiffies pass 0 five minutes after boot). */
	if (zapped && time_after_eq(jiffies, oops_timestamp) && !time_after(jiffies, oops_timestamp + ZAP_INTERVAL))
		return;
	zapped = true;
	oops_timestamp = jiffies;
	debug_locks_off();
	sema_init(&console_sem, 1);
}

void printk_delay()
{
	for (int m = printk_delay_msec; m > 0; m--)
		udelay(1000);
}

/*
 * Inside the tick's write section of jiffies_lock, whose count is then odd
 * (on one processor, with interrupts masked, the section is the caller's
 * own): the clock must not be read through the lock, and the consoles,
 * which may (a waiter of the console lock woken takes the scheduler's
 * clock), wait for the section's end. A crash report is printed at once.
 */
bool in_jiffies_writer() { return jiffies_lock.sequence & 1; }
constinit bool consoles_deferred;

u64 log_clock() { return in_jiffies_writer() ? local_clock_in_jiffies_writer() : local_clock(); }

/* What is new goes to the consoles now when the console lock is free; else its holder prints it. */
void print_to_consoles()
{
	if (down_trylock(&console_sem))
		return;
	if (console_suspended) {
		up(&console_sem);
		return;
	}
	console_locked = 1;
	console_may_schedule = 0;
	console_unlock(); /* prints with interrupts still masked */
}

} // namespace

log_record *log_from_idx(u32 idx)
{
	log_record *msg = reinterpret_cast<log_record *>(log_buf + idx);
	if (!msg->len)
		return reinterpret_cast<log_record *>(log_buf);
	return msg;
}

u32 log_next(u32 idx)
{
	const log_record *msg = reinterpret_cast<const log_record *>(log_buf + idx);
	if (!msg->len)
		return reinterpret_cast<const log_record *>(log_buf)->len;
	return idx + msg->len;
}

void log_store(int facility, int level, u8 flags, u64 ts_nsec, const char *dict, u16 dict_len,
	       const char *text, u16 text_len)
{
	/* A record must leave room for a wrap marker in an otherwise empty ring. */
	const u32 max_payload = log_buf_len / 2;
	if (dict_len > max_payload)
		dict_len = 0;
	if (text_len + dict_len > max_payload)
		text_len = (u16)(max_payload - dict_len);

	u32 pad = record_pad(text_len + dict_len);
	u32 size = sizeof(log_record) + text_len + dict_len + pad;

	while (log_first_seq < log_next_seq) {
		u32 free;
		if (log_next_idx > log_first_idx)
			free = max(log_buf_len - log_next_idx, log_first_idx);
		else
			free = log_first_idx - log_next_idx;
		if (free > size + sizeof(log_record))
			break;
		log_first_idx = log_next(log_first_idx);
		log_first_seq++;
	}

	if (log_next_idx + size + sizeof(log_record) >= log_buf_len) {
		memset(log_buf + log_next_idx, 0, sizeof(log_record));
		log_next_idx = 0;
	}

	log_record *msg = reinterpret_cast<log_record *>(log_buf + log_next_idx);
	memcpy(log_text(msg), text, text_len);
	msg->text_len = text_len;
	memcpy(log_text(msg) + text_len, dict, dict_len);
	msg->dict_len = dict_len;
	msg->facility = (u8)facility;
	msg->flags = flags & 0x1f;
	msg->level = (u8)(level & 7);
	msg->ts_nsec = ts_nsec ? ts_nsec : log_clock();
	memset(log_dict(msg) + dict_len, 0, pad);
	msg->len = (u16)size;

	log_next_idx += size;
	log_next_seq++;
}

void cont_flush(u8 flags)
{
	if (cont.flushed || !cont.len)
		return;
	if (cont.cons) {
		/* The consoles printed part of it: keep it until they print the rest. */
		log_store(cont.facility, cont.level, flags | REC_NO_CONSOLE, cont.ts_nsec, nullptr, 0, cont.buf,
			  (u16)cont.len);
		cont.flags = flags;
		cont.flushed = true;
	} else {
		log_store(cont.facility, cont.level, flags, 0, nullptr, 0, cont.buf, (u16)cont.len);
		cont.len = 0;
	}
}

bool cont_add(int facility, int level, const char *text, size_t len)
{
	if (cont.len && cont.flushed)
		return false;
	if (cont.len + len > sizeof(cont.buf)) {
		cont_flush(REC_CONT);
		return false;
	}
	if (!cont.len) {
		cont.facility = (u8)facility;
		cont.level = (u8)level;
		cont.owner = get_current();
		cont.ts_nsec = log_clock();
		cont.flags = 0;
		cont.cons = 0;
		cont.flushed = false;
	}
	memcpy(cont.buf + cont.len, text, len);
	cont.len += len;
	if (cont.len > sizeof(cont.buf) * 80 / 100)
		cont_flush(REC_CONT);
	return true;
}

size_t print_time(u64 ts, char *buf)
{
	if (!printk_time)
		return 0;
	u32 rem_nsec;
	unsigned long secs = (unsigned long)div_u64_rem(ts, 1000000000, &rem_nsec);
	char tmp[32];
	if (!buf)
		return scnprintf(tmp, sizeof(tmp), "[%5lu.000000] ", secs);
	return sprintf(buf, "[%5lu.%06lu] ", secs, (unsigned long)(rem_nsec / 1000));
}

size_t print_prefix(const log_record *msg, bool syslog, char *buf)
{
	size_t len = 0;
	unsigned prefix = (msg->facility << 3) | msg->level;
	if (syslog) {
		if (buf) {
			len += sprintf(buf, "<%u>", prefix);
		} else {
			len += 3;
			if (prefix > 999)
				len += 3;
			else if (prefix > 99)
				len += 2;
			else if (prefix > 9)
				len++;
		}
	}
	len += print_time(msg->ts_nsec, buf ? buf + len : nullptr);
	return len;
}

size_t msg_print_text(const log_record *msg, u8 prev, bool syslog, char *buf, size_t size)
{
	const char *text = log_text(msg);
	size_t text_size = msg->text_len;
	bool prefix = true, newline = true;
	size_t len = 0;

	if ((prev & REC_CONT) && !(msg->flags & REC_PREFIX))
		prefix = false;
	if (msg->flags & REC_CONT) {
		if ((prev & REC_CONT) && !(prev & REC_NEWLINE))
			prefix = false;
		if (!(msg->flags & REC_NEWLINE))
			newline = false;
	}

	do {
		const char *next = static_cast<const char *>(memchr(text, '\n', text_size));
		size_t text_len;
		if (next) {
			text_len = next - text;
			next++;
			text_size -= next - text;
		} else {
			text_len = text_size;
		}

		if (buf) {
			if (print_prefix(msg, syslog, nullptr) + text_len + 1 >= size - len)
				break;
			if (prefix)
				len += print_prefix(msg, syslog, buf + len);
			memcpy(buf + len, text, text_len);
			len += text_len;
			if (next || newline)
				buf[len++] = '\n';
		} else {
			if (prefix)
				len += print_prefix(msg, syslog, nullptr);
			len += text_len;
			if (next || newline)
				len++;
		}
		prefix = true;
		text = next;
	} while (text);

	return len;
}

int vprintk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt, va_list args)
{
	printk_delay();
	guard<irqsave> g;

	if (unlikely(logbuf_cpu == THIS_CPU)) {
		/* A console driver or the log code itself printed: only a crash report may go on. */
		if (!oops_in_progress) {
			recursion_bug = true;
			return 0;
		}
		zap_locks();
	}
	logbuf_cpu = THIS_CPU;

	int printed_len = 0;
	if (recursion_bug) {
		recursion_bug = false;
		log_store(0, 2, REC_PREFIX | REC_NEWLINE, 0, nullptr, 0, recursion_msg, sizeof(recursion_msg) - 1);
		printed_len += sizeof(recursion_msg) - 1;
	}

	char *text = textbuf;
	size_t text_len = vscnprintf(text, sizeof(textbuf), fmt, args);
	u8 lflags = 0;
	if (text_len && text[text_len - 1] == '\n') {
		text_len--;
		lflags |= REC_NEWLINE;
	}
	if (facility == 0) {
		int marker = marker_level(text, text_len);
		if (marker != -2) {
			if (level == -1)
				level = marker;
			text += 2;
			text_len -= 2;
			lflags |= REC_PREFIX;
		}
	}
	if (level == -1)
		level = default_message_loglevel;
	printed_len += text_len;
	if (dict) {
		lflags |= REC_PREFIX | REC_NEWLINE;
		if (dictlen > 0xffff)
			dictlen = 0xffff;
	}

	if (!(lflags & REC_NEWLINE)) {
		/* A fragment: a marker, or another task's line in the buffer, ends that line. */
		if (cont.len && ((lflags & REC_PREFIX) || cont.owner != get_current()))
			cont_flush(REC_NEWLINE);
		if (!cont_add(facility, level, text, text_len))
			log_store(facility, level, lflags | REC_CONT, 0, dict, (u16)dictlen, text, (u16)text_len);
	} else {
		bool stored = false;
		if (cont.len && cont.owner == get_current()) {
			if (!(lflags & REC_PREFIX))
				stored = cont_add(facility, level, text, text_len);
			cont_flush(REC_NEWLINE);
		}
		if (!stored)
			log_store(facility, level, lflags, 0, dict, (u16)dictlen, text, (u16)text_len);
	}

	logbuf_cpu = NO_CPU;
	if (in_jiffies_writer() && !oops_in_progress)
		consoles_deferred = true;
	else
		print_to_consoles();
	return printed_len;
}

void printk_flush_deferred()
{
	if (!consoles_deferred)
		return;
	guard<irqsave> g;
	consoles_deferred = false;
	print_to_consoles();
}

int vprintk(const char *fmt, va_list args) { return vprintk_emit(0, -1, nullptr, 0, fmt, args); }

extern "C" int printk(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(0, -1, nullptr, 0, fmt, args);
	va_end(args);
	return r;
}

int printk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	int r = vprintk_emit(facility, level, dict, dictlen, fmt, args);
	va_end(args);
	return r;
}

/*
 * Work deferred to the tick: waking the log readers and printing the
 * scheduler's message, neither of which may happen under the caller's
 * locks (a reader's wake-up takes the scheduler's).
 */
constexpr unsigned long PRINTK_PENDING_WAKEUP = 0x01;
constexpr unsigned long PRINTK_PENDING_SCHED = 0x02;
constexpr size_t PRINTK_BUF_SIZE = 512;

constinit unsigned long printk_pending;
constinit char printk_sched_buf[PRINTK_BUF_SIZE];
DECLARE_WAIT_QUEUE_HEAD(log_wait);

void wake_up_klogd_work_func(irq_work *)
{
	unsigned long pending = xchg(&printk_pending, 0ul);
	if (pending & PRINTK_PENDING_SCHED)
		printk(KERN_WARNING "[sched_delayed] %s", printk_sched_buf);
	if (pending & PRINTK_PENDING_WAKEUP)
		wake_up_interruptible(&log_wait);
}

constinit irq_work wake_up_klogd_work = IRQ_WORK_INIT(wake_up_klogd_work_func, IRQ_WORK_LAZY);

void wake_up_klogd()
{
	if (!waitqueue_active(&log_wait))
		return;
	guard<irqsave> g;
	printk_pending |= PRINTK_PENDING_WAKEUP;
	irq_work_queue(&wake_up_klogd_work);
}

int printk_sched(const char *fmt, ...)
{
	guard<irqsave> g;
	va_list args;
	va_start(args, fmt);
	int r = vscnprintf(printk_sched_buf, PRINTK_BUF_SIZE, fmt, args);
	va_end(args);
	printk_pending |= PRINTK_PENDING_SCHED;
	irq_work_queue(&wake_up_klogd_work);
	return r;
}

int __printk_ratelimit(const char *func) { return ___ratelimit(&printk_ratelimit_state, func); }

bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msec)
{
	unsigned long start = *caller_jiffies;
	unsigned long end = start + msecs_to_jiffies(interval_msec);
	if (start == 0 || !(time_after_eq(jiffies, start) && time_before_eq(jiffies, end))) {
		*caller_jiffies = jiffies;
		return true;
	}
	return false;
}

void early_printk(const char *, ...) {}

int __init log_buf_len_setup(char *str)
{
	if (!str)
		return 0;
	unsigned long long size = memparse(str, &str);
	if (size && size <= 0x80000000ull) {
		unsigned long want = 1;
		while (want < size)
			want <<= 1;
		if (want > log_buf_len)
			new_log_buf_len = want;
	}
	return 0;
}
early_param("log_buf_len", log_buf_len_setup, 040);

void __init setup_log_buf(int early)
{
	if (!new_log_buf_len)
		return;
	char *new_buf;
	if (early) {
		/* Before the boot allocator exists the memory blocks are all there is. */
		phys_addr_t mem = __memblock_alloc_base(new_log_buf_len, PAGE_SIZE, MEMBLOCK_ALLOC_ACCESSIBLE);
		new_buf = mem ? static_cast<char *>(__va(mem)) : nullptr;
	} else {
		new_buf = static_cast<char *>(__alloc_bootmem_nopanic(new_log_buf_len, SMP_CACHE_BYTES, BOOTMEM_GOAL));
	}
	if (unlikely(!new_buf)) {
		pr_err("log_buf_len: %ld bytes not available\n", (long)new_log_buf_len);
		return;
	}

	u32 free;
	{
		guard<irqsave> g;
		log_buf_len = (u32)new_log_buf_len;
		log_buf = new_buf;
		new_log_buf_len = 0;
		free = LOG_BUF_LEN_DEFAULT - log_next_idx;
		memcpy(log_buf, __log_buf, LOG_BUF_LEN_DEFAULT);
	}

	pr_info("log_buf_len: %d\n", (int)log_buf_len);
	pr_info("early log buf free: %d(%d%%)\n", (int)free, (int)(free * 100 / LOG_BUF_LEN_DEFAULT));
}
