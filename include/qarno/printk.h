/*
 * printk and its level markers: "\001" and a digit (or 'd', the default
 * level) before the text. A message without a marker and without a final
 * newline is a fragment that the next message of the same task continues.
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/stdarg.h>

#define KERN_SOH "\001"
#define KERN_EMERG KERN_SOH "0"
#define KERN_ALERT KERN_SOH "1"
#define KERN_CRIT KERN_SOH "2"
#define KERN_ERR KERN_SOH "3"
#define KERN_WARNING KERN_SOH "4"
#define KERN_NOTICE KERN_SOH "5"
#define KERN_INFO KERN_SOH "6"
#define KERN_DEBUG KERN_SOH "7"
#define KERN_DEFAULT KERN_SOH "d"
#define KERN_CONT ""

/*
 * Console levels (kernel/printk_levels.cpp): messages of a level below the
 * first reach the consoles; then the level of a message without a prefix,
 * the lowest the first may be set to, and the first's default.
 */
extern int console_printk[4];
#define console_loglevel (console_printk[0])
#define default_message_loglevel (console_printk[1])
#define minimum_console_loglevel (console_printk[2])
#define default_console_loglevel (console_printk[3])

/*
 * Stores the message in the kernel log and prints it on the consoles when
 * the console lock is free; returns the number of text bytes stored. Any
 * context; never sleeps.
 */
extern "C" int printk(const char *fmt, ...) __printf(1, 2);
int vprintk(const char *fmt, va_list args);
/* level -1: from the marker, else the default; dict: key=value entries separated by NULs, or null. */
int vprintk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt, va_list args);
int printk_emit(int facility, int level, const char *dict, size_t dictlen, const char *fmt, ...)
	__printf(5, 6);

/* Whether rendered records begin with "[seconds.microseconds] " (parameter "printk.time"). */
extern bool printk_time;

/* Milliseconds of busy waiting before each message (sysctl "printk_delay"); 0: none. */
extern int printk_delay_msec;

/* The shared limit of printk_ratelimit: 10 messages per 5 s (sysctls "printk_ratelimit", "..._burst"). */
struct ratelimit_state;
struct file_operations;

/* /dev/kmsg (minor 11 of the memory major). */
extern const file_operations kmsg_fops;
extern ratelimit_state printk_ratelimit_state;
/* Non-zero when the caller may print under the shared limit. */
int __printk_ratelimit(const char *func);
#define printk_ratelimit() __printk_ratelimit(__func__)

/* True, storing jiffies in *caller_jiffies, when it is 0 or interval_msec have passed since. */
bool printk_timed_ratelimit(unsigned long *caller_jiffies, unsigned int interval_msec);

/* Output through a console of the firmware's: there is none. */
void early_printk(const char *fmt, ...) __printf(1, 2);

/* Moves the log to a buffer of the size "log_buf_len" asked for, if any; once, at start-up. */
void setup_log_buf(int early);

/* Non-zero while a crash is being reported: printk then breaks locks to be heard. */
extern int oops_in_progress;

/* Wakes the readers waiting for new log records, at the next tick; any context. */
void wake_up_klogd();
/* The consoles print what was logged inside the write section of jiffies_lock; called as it ends. */
void printk_flush_deferred();
/* Where the log readers wait for new records. */
struct wait_queue_head;
extern wait_queue_head log_wait;

/* Reading the log: syslog(2) and /proc/kmsg (from_file), the actions 0 to 10. */
enum {
	SYSLOG_ACTION_CLOSE, SYSLOG_ACTION_OPEN, SYSLOG_ACTION_READ, SYSLOG_ACTION_READ_ALL,
	SYSLOG_ACTION_READ_CLEAR, SYSLOG_ACTION_CLEAR, SYSLOG_ACTION_CONSOLE_OFF, SYSLOG_ACTION_CONSOLE_ON,
	SYSLOG_ACTION_CONSOLE_LEVEL, SYSLOG_ACTION_SIZE_UNREAD, SYSLOG_ACTION_SIZE_BUFFER,
};
int do_syslog(int type, char *buf, int len, bool from_file);
/* 0 when the caller may take the action, else -EPERM. */
int check_syslog_permissions(int type, bool from_file);
extern int dmesg_restrict; /* sysctl "dmesg_restrict": reading the log needs CAP_SYSLOG */

/*
 * printk for code that holds the scheduler's locks: the message is kept
 * (512 bytes, truncated) and printed at the next tick as
 * "[sched_delayed] " and the text; only the last one before that survives.
 * Returns the length kept.
 */
int printk_sched(const char *fmt, ...) __printf(1, 2);

#define pr_emerg(fmt, ...) printk(KERN_EMERG fmt, ##__VA_ARGS__)
#define pr_alert(fmt, ...) printk(KERN_ALERT fmt, ##__VA_ARGS__)
#define pr_crit(fmt, ...) printk(KERN_CRIT fmt, ##__VA_ARGS__)
#define pr_err(fmt, ...) printk(KERN_ERR fmt, ##__VA_ARGS__)
#define pr_warning(fmt, ...) printk(KERN_WARNING fmt, ##__VA_ARGS__)
#define pr_warn pr_warning
#define pr_notice(fmt, ...) printk(KERN_NOTICE fmt, ##__VA_ARGS__)
#define pr_info(fmt, ...) printk(KERN_INFO fmt, ##__VA_ARGS__)
#define pr_debug(fmt, ...) printk(KERN_DEBUG fmt, ##__VA_ARGS__)
#define pr_cont(fmt, ...) printk(KERN_CONT fmt, ##__VA_ARGS__)
