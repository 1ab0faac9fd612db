/*
 * Consoles: the list of registered consoles, the console table that the
 * board and "console=" fill, the console lock, and the print loop that
 * sends every new log record to the enabled consoles when the lock is
 * released.
 *
 * Lifecycle: boot consoles register first (from early start-up); the
 * first real console that becomes preferred replaces them, and
 * printk_late_init removes any left over. Lock order: the console lock,
 * then the log lock (interrupts masked).
 */
#include <qarno/bug.h>
#include <qarno/console.h>
#include <qarno/init.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include "printk-internal.h"

/* The scheduler's yield point (tasks). */
int _cond_resched();

constinit console *console_drivers;

constinit console_cmdline_entry console_cmdline[MAX_CMDLINECONSOLES];
constinit int selected_console = -1;
constinit int preferred_console = -1;
constinit int console_set_on_cmdline;

constinit DEFINE_SEMAPHORE(console_sem);
constinit int console_locked;
constinit int console_may_schedule;
constinit int console_suspended;
constinit console *exclusive_console;
constinit u64 console_seq;
constinit u32 console_idx;
constinit u8 console_prev;

constinit bool console_suspend_enabled = true;
kernel_param_named("printk.console_suspend", console_suspend_enabled, param_ops_bool, 0644);
constinit int keep_bootcon;
constinit bool ignore_loglevel;
kernel_param_named("printk.ignore_loglevel", ignore_loglevel, param_ops_bool, 0644);

namespace {

constexpr size_t CONSOLE_TEXT_SIZE = 1024;

constinit u64 seen_seq; /* the last log_next_seq the print loop saw */
constinit char text[CONSOLE_TEXT_SIZE]; /* [C] the print loop's rendering buffer */

void set_cmdline_entry(int i, const char *name, int idx, char *options)
{
	console_cmdline_entry &c = console_cmdline[i];
	strlcpy(c.name, name, sizeof(c.name));
	c.index = idx;
	c.options = options;
}

/* Sends text to every enabled console that can write (only the exclusive one during a replay). */
void call_console_drivers(int level, const char *s, size_t len)
{
	if (level >= console_loglevel && !ignore_loglevel)
		return;
	for (console *con = console_drivers; con; con = con->next) {
		if (exclusive_console && con != exclusive_console)
			continue;
		if (!(con->flags & CONSOLE_ENABLED) || !con->write)
			continue;
		con->write(con, s, (unsigned)len);
	}
}

/* The part of the continuation buffer not printed yet, and its newline once it was stored. */
size_t cont_print_text(char *buf, size_t size)
{
	size_t textlen = 0;
	if (cont.cons == 0 && (console_prev & REC_NEWLINE)) {
		textlen += print_time(cont.ts_nsec, buf);
		size -= textlen;
	}
	size_t len = cont.len - cont.cons;
	if (len > 0) {
		if (len + 1 > size)
			len = size - 1;
		memcpy(buf + textlen, cont.buf + cont.cons, len);
		textlen += len;
		cont.cons = cont.len;
	}
	if (cont.flushed) {
		if (cont.flags & REC_NEWLINE)
			buf[textlen++] = '\n';
		cont.len = 0;
	}
	return textlen;
}

void console_cont_flush()
{
	guard<irqsave> g;
	if (cont.len && (console_seq == log_next_seq || cont.cons)) {
		size_t len = cont_print_text(text, sizeof(text));
		if (len)
			call_console_drivers(cont.level, text, len);
	}
}

/* Boot consoles are retired once a real console is preferred, or at the end of start-up. */
void unregister_boot_consoles(bool announce)
{
	for (console *con = console_drivers, *next; con; con = next) {
		next = con->next;
		if (!(con->flags & CONSOLE_BOOT))
			continue;
		if (announce)
			pr_info("turn off boot console %s%d\n", con->name, con->index);
		unregister_console(con);
	}
}

} // namespace

void console_lock()
{
	down(&console_sem);
	if (console_suspended)
		return;
	console_locked = 1;
	console_may_schedule = 1;
}

int console_trylock()
{
	if (down_trylock(&console_sem))
		return 0;
	if (console_suspended) {
		up(&console_sem);
		return 0;
	}
	console_locked = 1;
	console_may_schedule = 0;
	return 1;
}

int is_console_locked() { return console_locked; }

void console_conditional_schedule()
{
	if (console_may_schedule)
		_cond_resched();
}

void console_unlock()
{
	if (console_suspended) {
		up(&console_sem);
		return;
	}
	console_may_schedule = 0;
	console_cont_flush();

	bool wake_klogd = false;
	unsigned long flags;
	for (;;) {
		for (;;) {
			flags = local_irq_save();
			if (seen_seq != log_next_seq) {
				wake_klogd = true;
				seen_seq = log_next_seq;
			}
			if (console_seq < log_first_seq) {
				/* Overwritten before they were printed. */
				console_seq = log_first_seq;
				console_idx = log_first_idx;
				console_prev = 0;
			}
			log_record *msg = nullptr;
			while (console_seq != log_next_seq) {
				msg = log_from_idx(console_idx);
				if (!(msg->flags & REC_NO_CONSOLE))
					break;
				/* Printed as a fragment already; a replaying console will want it. */
				msg->flags = msg->flags & ~REC_NO_CONSOLE;
				console_prev = msg->flags;
				console_idx = log_next(console_idx);
				console_seq++;
				msg = nullptr;
			}
			if (!msg)
				break; /* interrupts stay masked until the lock is released */
			int level = msg->level;
			size_t len = msg_print_text(msg, console_prev, false, text, sizeof(text));
			console_idx = log_next(console_idx);
			console_seq++;
			console_prev = msg->flags;
			call_console_drivers(level, text, len);
			local_irq_restore(flags);
		}
		console_locked = 0;
		exclusive_console = nullptr;
		up(&console_sem);
		/* A record stored between the last check and the release would wait for the next printk. */
		bool retry = console_seq != log_next_seq;
		local_irq_restore(flags);
		if (!retry || !console_trylock())
			break;
	}
	if (wake_klogd)
		wake_up_klogd();
}

void console_start(console *con)
{
	console_lock();
	con->flags |= CONSOLE_ENABLED;
	console_unlock();
}

void console_stop(console *con)
{
	console_lock();
	con->flags &= ~CONSOLE_ENABLED;
	console_unlock();
}

void suspend_console()
{
	if (!console_suspend_enabled)
		return;
	printk("Suspending console(s) (use no_console_suspend to debug)\n");
	console_lock();
	console_suspended = 1;
	up(&console_sem);
}

void resume_console()
{
	if (!console_suspend_enabled)
		return;
	down(&console_sem);
	console_suspended = 0;
	console_unlock();
}

void console_unblank()
{
	if (oops_in_progress) {
		if (down_trylock(&console_sem))
			return;
	} else {
		console_lock();
	}
	console_locked = 1;
	console_may_schedule = 0;
	for (console *c = console_drivers; c; c = c->next)
		if ((c->flags & CONSOLE_ENABLED) && c->unblank)
			c->unblank();
	console_unlock();
}

tty_driver *console_device(int *index)
{
	tty_driver *driver = nullptr;
	console_lock();
	for (console *c = console_drivers; c; c = c->next) {
		if (!c->device)
			continue;
		driver = c->device(c, index);
		if (driver)
			break;
	}
	console_unlock();
	return driver;
}

int add_preferred_console(const char *name, int idx, char *options)
{
	set_cmdline_entry(0, name, idx, options);
	selected_console = 0;
	return 0;
}

int update_console_cmdline(const char *name, int idx, const char *name_new, int idx_new, char *options)
{
	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		console_cmdline_entry &c = console_cmdline[i];
		if (strcmp(c.name, name) == 0 && c.index == idx) {
			set_cmdline_entry(i, name_new, idx_new, options);
			return i;
		}
	}
	return -1;
}

int __init console_setup(char *str)
{
	char buf[sizeof(console_cmdline[0].name) + 4]; /* "ttyS" and 7 characters, or 11 */
	if (!str)
		return 1;
	if (str[0] >= '0' && str[0] <= '9') {
		strcpy(buf, "ttyS");
		strlcpy(buf + 4, str, sizeof(buf) - 4);
	} else {
		strlcpy(buf, str, sizeof(buf));
	}

	char *options = strchr(str, ',');
	if (options)
		*options++ = '\0';

	char *s = buf;
	while (*s && !(*s >= '0' && *s <= '9') && *s != ',')
		s++;
	int idx = (int)simple_strtoul(s, nullptr, 10);
	*s = '\0';

	add_preferred_console(buf, idx, options);
	console_set_on_cmdline = 1;
	return 1;
}
__setup("console=", console_setup, 038);

static int __init keep_bootcon_setup(char *)
{
	keep_bootcon = 1;
	pr_info("debug: skip boot console de-registration.\n");
	return 0;
}
early_param("keep_bootcon", keep_bootcon_setup, 036);

static int __init console_suspend_disable(char *)
{
	console_suspend_enabled = false;
	return 1;
}
__setup("no_console_suspend", console_suspend_disable, 037);

static int __init ignore_loglevel_setup(char *)
{
	ignore_loglevel = true;
	pr_info("debug: ignoring loglevel setting.\n");
	return 0;
}
early_param("ignore_loglevel", ignore_loglevel_setup, 039);

void register_console(console *newcon)
{
	/* A second registration would link the record into the list twice. */
	for (console *c = console_drivers; c; c = c->next)
		if (c == newcon)
			return;

	if (console_drivers && (newcon->flags & CONSOLE_BOOT)) {
		for (console *c = console_drivers; c; c = c->next) {
			if (!(c->flags & CONSOLE_BOOT)) {
				pr_info("Too late to register bootconsole %s%d\n", newcon->name, newcon->index);
				return;
			}
		}
	}

	console *bcon = nullptr;
	if (console_drivers && (console_drivers->flags & CONSOLE_BOOT))
		bcon = console_drivers;
	if (!console_drivers || bcon || preferred_console < 0)
		preferred_console = selected_console;

	if (newcon->early_setup)
		newcon->early_setup();

	if (preferred_console < 0) {
		/* Nothing asked for: take the first console that works without options. */
		if (newcon->index < 0)
			newcon->index = 0;
		if (!newcon->setup || newcon->setup(newcon, nullptr) == 0) {
			newcon->flags |= CONSOLE_ENABLED;
			if (newcon->device) {
				newcon->flags |= CONSOLE_PREFERRED;
				preferred_console = 0;
			}
		}
	}

	for (int i = 0; i < MAX_CMDLINECONSOLES && console_cmdline[i].name[0]; i++) {
		console_cmdline_entry &c = console_cmdline[i];
		if (strcmp(c.name, newcon->name) != 0)
			continue;
		if (newcon->index >= 0 && newcon->index != c.index)
			continue;
		if (newcon->index < 0)
			newcon->index = (s16)c.index;
		if (newcon->setup && newcon->setup(newcon, c.options) != 0)
			break;
		newcon->flags |= CONSOLE_ENABLED;
		newcon->index = (s16)c.index;
		if (i == selected_console) {
			newcon->flags |= CONSOLE_PREFERRED;
			preferred_console = selected_console;
		}
		break;
	}

	if (!(newcon->flags & CONSOLE_ENABLED))
		return;

	bool replaces_boot = bcon && (newcon->flags & (CONSOLE_PREFERRED | CONSOLE_BOOT)) == CONSOLE_PREFERRED;
	if (replaces_boot)
		newcon->flags &= ~CONSOLE_REPLAY; /* the boot console showed the log already */

	console_lock();
	if ((newcon->flags & CONSOLE_PREFERRED) || !console_drivers) {
		newcon->next = console_drivers;
		console_drivers = newcon;
		if (newcon->next)
			newcon->next->flags &= ~CONSOLE_PREFERRED;
	} else {
		newcon->next = console_drivers->next;
		console_drivers->next = newcon;
	}
	if (newcon->flags & CONSOLE_REPLAY) {
		{
			guard<irqsave> g;
			console_seq = syslog_seq;
			console_idx = syslog_idx;
			console_prev = syslog_prev;
		}
		exclusive_console = newcon;
	}
	console_unlock();
	console_sysfs_notify();

	if (replaces_boot && !keep_bootcon) {
		/* Retire the boot consoles first: on a shared UART the line would show twice. */
		unregister_boot_consoles(false);
		pr_info("console [%s%d] enabled, bootconsole disabled\n", newcon->name, newcon->index);
	} else {
		pr_info("%sconsole [%s%d] enabled\n", (newcon->flags & CONSOLE_BOOT) ? "boot" : "", newcon->name,
			newcon->index);
	}
}

int unregister_console(console *con)
{
	int res = 1;
	console_lock();
	if (console_drivers == con) {
		console_drivers = con->next;
		res = 0;
	} else if (console_drivers) {
		for (console *prev = console_drivers, *c = prev->next; c; prev = c, c = c->next) {
			if (c == con) {
				prev->next = c->next;
				res = 0;
				break;
			}
		}
	}
	if (console_drivers && (con->flags & CONSOLE_PREFERRED))
		console_drivers->flags |= CONSOLE_PREFERRED;
	console_unlock();
	console_sysfs_notify();
	return res;
}

int __init printk_late_init()
{
	if (!keep_bootcon)
		unregister_boot_consoles(true);
	return 0;
}
late_initcall(printk_late_init, 003);
