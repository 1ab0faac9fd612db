/*
 * The kernel log's insides, shared by the log ring (printk.cpp), the
 * console layer (console.cpp) and their tests.
 *
 * Locks: [L] the log lock: interrupts masked (one processor); [C] the
 * console lock. Ring positions, the continuation buffer and the console's
 * read position change only under [L].
 */
#pragma once

#include <qarno/semaphore.h>

#include <qarno/console.h>
#include <qarno/types.h>

struct task_struct;

/* Nanoseconds since boot, for the records' time stamps (the scheduler clock). */
u64 local_clock();
/* The same, read by the writer of jiffies_lock inside its section. */
u64 local_clock_in_jiffies_writer();

/* Record flags (bits 0-4 of a record's last byte). */
enum : u8 {
	REC_NO_CONSOLE = 1, /* the text already went to the consoles as a fragment; skipped once */
	REC_NEWLINE = 2,    /* the message ended with a newline */
	REC_PREFIX = 4,     /* the message carried a level marker or a dictionary */
	REC_CONT = 8,       /* a fragment of a longer line */
};

/*
 * One record in the ring, followed by its text, its dictionary and zero
 * padding to a multiple of 8 bytes. A length of 0 marks the wrap point:
 * the record there is the one at index 0.
 */
struct log_record {
	u64 ts_nsec;  /* since boot */
	u16 len;      /* the whole record, padding included */
	u16 text_len;
	u16 dict_len;
	u8 facility;  /* 0: the kernel */
	u8 flags : 5; /* REC_* */
	u8 level : 3;
};
static_assert(sizeof(log_record) == 16 && __builtin_offsetof(log_record, len) == 8 &&
		      __builtin_offsetof(log_record, text_len) == 10 &&
		      __builtin_offsetof(log_record, dict_len) == 12 &&
		      __builtin_offsetof(log_record, facility) == 14,
	      "the ring's record header");

constexpr u32 LOG_BUF_LEN_DEFAULT = 16384;
constexpr size_t LOG_LINE_MAX = 992; /* the formatting buffer; a line has at most 991 characters */

extern char __log_buf[]; /* the static ring, LOG_BUF_LEN_DEFAULT bytes */
extern char *log_buf;    /* [L] the ring in use */
extern u32 log_buf_len;  /* [L] its size, a power of two */
extern u64 log_first_seq; /* [L] oldest record still present */
extern u32 log_first_idx;
extern u64 log_next_seq; /* [L] where the next record goes */
extern u32 log_next_idx;
/* The syslog reader's position, where a replaying console starts. [L] */
extern u64 syslog_seq;
extern u32 syslog_idx;
extern u8 syslog_prev;
extern size_t syslog_partial; /* bytes of the record at syslog_seq already returned [L] */
/* The first record after the last clear; read-all starts here. [L] */
extern u64 clear_seq;
extern u32 clear_idx;

inline char *log_text(const log_record *msg) { return (char *)msg + sizeof(log_record); }
inline char *log_dict(const log_record *msg) { return log_text(msg) + msg->text_len; }
/* The record at idx (past a wrap marker: the one at 0), and the index after it. */
log_record *log_from_idx(u32 idx);
u32 log_next(u32 idx);

/* The processor inside the log section, or NO_CPU: detects printk from inside printk. [L] */
constexpr u32 NO_CPU = 0xffffffffu;
extern u32 logbuf_cpu;

/* Appends a record, dropping the oldest to make room; a time of 0 is now. */
void log_store(int facility, int level, u8 flags, u64 ts_nsec, const char *dict, u16 dict_len,
	       const char *text, u16 text_len);

/*
 * The continuation buffer: fragments of one task's line, joined before they
 * are stored. Empty (len 0), filling, or flushed: stored in the ring but
 * not yet wholly printed (the console layer empties it then).
 */
struct cont_buffer {
	char buf[LOG_LINE_MAX];
	size_t len;          /* bytes held */
	size_t cons;         /* bytes already printed on the consoles */
	task_struct *owner;  /* the task that began the line */
	u64 ts_nsec;         /* of the first fragment */
	u8 level;
	u8 facility;
	u8 flags;            /* stored with the record when flushed */
	bool flushed;
};
extern cont_buffer cont; /* [L] */

/* False when the buffer cannot take the text (it is flushed, or full: then it is flushed). */
bool cont_add(int facility, int level, const char *text, size_t len);
void cont_flush(u8 flags);

/*
 * Renders msg as lines, each with its prefix ("<n>" when syslog, then the
 * time stamp when printk_time is on); prev: the flags of the record
 * rendered before. With buf, stops at the first line that does not fit
 * with a NUL; returns the bytes written. Without buf, the length it takes.
 */
size_t msg_print_text(const log_record *msg, u8 prev, bool syslog, char *buf, size_t size);
size_t print_prefix(const log_record *msg, bool syslog, char *buf);
size_t print_time(u64 ts, char *buf);

/* The console semaphore: held by whoever prints the log to the consoles. */
extern semaphore console_sem;

extern int console_locked;       /* [C] held as the console lock */
extern int console_may_schedule; /* [C] the holder may sleep while printing */
extern int console_suspended;
extern console *exclusive_console; /* [C] alone receives output during a replay */
/* The consoles' read position in the ring and the flags of the last record printed. [L] */
extern u64 console_seq;
extern u32 console_idx;
extern u8 console_prev;

/* The command-line console table: the consoles the user or the board asked for. */
constexpr int MAX_CMDLINECONSOLES = 8;
struct console_cmdline_entry {
	char name[8]; /* empty: the end of the table */
	int index;
	char *options; /* or null */
};
extern console_cmdline_entry console_cmdline[MAX_CMDLINECONSOLES];
extern int selected_console;  /* the entry behind /dev/console, or -1 */
extern int preferred_console; /* the entry registration honours, or -1 */
extern int console_set_on_cmdline;

extern bool console_suspend_enabled;
extern int keep_bootcon;
extern bool ignore_loglevel;

/* Handler of "console=": the value text, cut up in place. Returns 1. */
int console_setup(char *str);
int printk_late_init();
int log_buf_len_setup(char *str);
extern unsigned long new_log_buf_len;
