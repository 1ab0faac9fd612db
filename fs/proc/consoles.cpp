/* /proc/consoles: the registered consoles, their operations and flags, under the console lock. */
#include <qarno/console.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/tty_driver.h>

static int show_console_dev(seq_file *m, void *v)
{
	static const struct {
		u16 flag;
		char name;
	} con_flags[] = {
		{ CONSOLE_ENABLED, 'E' }, { CONSOLE_PREFERRED, 'C' }, { CONSOLE_BOOT, 'B' },
		{ CONSOLE_REPLAY, 'p' },  { CONSOLE_BRL, 'b' },       { CONSOLE_ANYTIME, 'a' },
	};
	char flags[ARRAY_SIZE(con_flags) + 1];
	console *con = static_cast<console *>(v);
	for (unsigned a = 0; a < ARRAY_SIZE(con_flags); a++)
		flags[a] = (con->flags & con_flags[a].flag) ? con_flags[a].name : ' ';
	flags[ARRAY_SIZE(con_flags)] = 0;

	tty_driver *driver = nullptr;
	int index = 0;
	if (con->device)
		driver = con->device(con, &index);

	size_t start = m->count;
	seq_printf(m, "%s%d", con->name, con->index);
	int len = 21 - int(m->count - start);
	if (len < 1)
		len = 1;
	seq_printf(m, "%*c%c%c%c (%s)", len, ' ', con->read ? 'R' : '-', con->write ? 'W' : '-',
		   con->unblank ? 'U' : '-', flags);
	if (driver)
		seq_printf(m, " %4d:%d", driver->major, driver->minor_start + index);
	seq_printf(m, "\n");
	return 0;
}

static void *c_start(seq_file *, loff_t *pos)
{
	console_lock();
	console *con = console_drivers;
	for (loff_t off = *pos; con && off > 0; off--)
		con = con->next;
	return con;
}

static void *c_next(seq_file *, void *v, loff_t *pos)
{
	++*pos;
	return static_cast<console *>(v)->next;
}

static void c_stop(seq_file *, void *) { console_unlock(); }

static constinit const seq_operations consoles_op = {
	.start = c_start,
	.stop = c_stop,
	.next = c_next,
	.show = show_console_dev,
};

static int consoles_open(inode *, file *f) { return seq_open(f, &consoles_op); }

static constexpr file_operations proc_consoles_operations = seq_file_operations(consoles_open);

static int __init proc_consoles_init()
{
	proc_create("consoles", 0, nullptr, &proc_consoles_operations);
	return 0;
}
device_initcall(proc_consoles_init, 160);
