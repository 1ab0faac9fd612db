/*
 * Stand-ins for the virtual filesystem core that later work provides (see
 * the README's list of what the system does not do yet): seq_printf into
 * the caller's buffer, as the sequential-file code will do it.
 */
#include <qarno/kernel.h>
#include <qarno/seq_file.h>

int seq_printf(seq_file *m, const char *fmt, ...)
{
	if (m->count < m->size) {
		va_list args;
		va_start(args, fmt);
		int len = vsnprintf(m->buf + m->count, m->size - m->count, fmt, args);
		va_end(args);
		if (m->count + len < m->size) {
			m->count += len;
			return 0;
		}
	}
	m->count = m->size;
	return -1;
}

/* No dentry or inode hash tables yet: nothing to allocate early. */
void vfs_caches_init_early() {}

/* No /proc yet: a line's /proc/irq/N directory and its handlers' entries are not made. */
struct irq_desc;
struct irqaction;
void register_irq_proc(unsigned, irq_desc *) {}
void register_handler_proc(unsigned, irqaction *) {}
void unregister_handler_proc(unsigned, irqaction *) {}

/*
 * No /proc/sys yet: registering a sysctl table only records it, so its
 * entries exist as data with working handlers but no files.
 */
#include <qarno/sysctl.h>

struct ctl_table_header {
	ctl_table *ctl_table_arg;
};

ctl_table_header *register_sysctl_table(ctl_table *table)
{
	static constinit ctl_table_header headers[16];
	for (ctl_table_header &h : headers)
		if (!h.ctl_table_arg) {
			h.ctl_table_arg = table;
			return &h;
		}
	return nullptr;
}

/* No timer file descriptors yet: a clock change has none to tell. */
void timerfd_clock_was_set() {}
