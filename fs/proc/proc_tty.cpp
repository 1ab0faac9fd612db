/* /proc/tty: the table of terminal drivers, the line disciplines, and a directory for the drivers' own files. */
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/mutex.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/stat.h>
#include <qarno/tty.h>
#include <qarno/tty_driver.h>
#include <qarno/tty_ldisc.h>
#include "internal.h"

static constinit proc_dir_entry *proc_tty_driver = nullptr;

static void show_tty_range(seq_file *m, tty_driver *p, dev_t from, int num)
{
	seq_printf(m, "%-20s ", p->driver_name ? p->driver_name : "unknown");
	seq_printf(m, "/dev/%-8s ", p->name);
	if (p->num > 1)
		seq_printf(m, "%3d %d-%d ", MAJOR(from), MINOR(from), MINOR(from) + num - 1);
	else
		seq_printf(m, "%3d %7d ", MAJOR(from), MINOR(from));
	switch (p->type) {
	case TTY_DRIVER_TYPE_SYSTEM:
		seq_puts(m, "system");
		if (p->subtype == 1)
			seq_puts(m, ":/dev/tty");
		else if (p->subtype == 3)
			seq_puts(m, ":console");
		else if (p->subtype == 2)
			seq_puts(m, ":vtmaster");
		break;
	case TTY_DRIVER_TYPE_CONSOLE:
		seq_puts(m, "console");
		break;
	case TTY_DRIVER_TYPE_SERIAL:
		seq_puts(m, "serial");
		break;
	case TTY_DRIVER_TYPE_PTY:
		if (p->subtype == PTY_TYPE_MASTER)
			seq_puts(m, "pty:master");
		else if (p->subtype == PTY_TYPE_SLAVE)
			seq_puts(m, "pty:slave");
		else
			seq_puts(m, "pty");
		break;
	default:
		seq_printf(m, "type:%d.%d", p->type, p->subtype);
	}
	seq_putc(m, '\n');
}

static void show_fixed(seq_file *m, const char *name, const char *dev, int major, int minor, const char *type)
{
	seq_printf(m, "%-20s /dev/%-8s ", name, dev);
	seq_printf(m, "%3d %7d ", major, minor);
	seq_printf(m, "%s\n", type);
}

static int show_tty_driver(seq_file *m, void *v)
{
	tty_driver *p = list_entry(static_cast<list_head *>(v), tty_driver, tty_drivers);
	if (&p->tty_drivers == tty_drivers.next) {
		show_fixed(m, "/dev/tty", "tty", 5, 0, "system:/dev/tty");
		show_fixed(m, "/dev/console", "console", 5, 1, "system:console");
		show_fixed(m, "/dev/ptmx", "ptmx", 5, 2, "system");
		show_fixed(m, "/dev/vc/0", "vc/0", 4, 0, "system:vtmaster");
	}
	dev_t from = MKDEV(u32(p->major), u32(p->minor_start));
	dev_t to = from + p->num;
	while (MAJOR(from) < MAJOR(to)) {
		dev_t next = MKDEV(MAJOR(from) + 1, 0);
		show_tty_range(m, p, from, int(next - from));
		from = next;
	}
	if (from != to)
		show_tty_range(m, p, from, int(to - from));
	return 0;
}

static void *t_start(seq_file *, loff_t *pos)
{
	mutex_lock(&tty_mutex);
	return seq_list_start(&tty_drivers, *pos);
}

static void *t_next(seq_file *, void *v, loff_t *pos) { return seq_list_next(v, &tty_drivers, pos); }

static void t_stop(seq_file *, void *) { mutex_unlock(&tty_mutex); }

static const seq_operations tty_drivers_op = { .start = t_start, .stop = t_stop, .next = t_next, .show = show_tty_driver };

static int tty_drivers_open(inode *, file *f) { return seq_open(f, &tty_drivers_op); }

static constinit const file_operations proc_tty_drivers_operations = {
	.llseek = seq_lseek, .read = seq_read, .open = tty_drivers_open, .release = seq_release,
};

static constinit const file_operations tty_ldiscs_proc_fops = {
	.llseek = seq_lseek, .read = seq_read, .open = proc_tty_ldiscs_open, .release = seq_release,
};

void proc_tty_register_driver(tty_driver *driver)
{
	if (!proc_tty_driver || !driver->driver_name || driver->proc_entry || !driver->ops->proc_fops)
		return;
	driver->proc_entry = proc_create_data(driver->driver_name, 0, proc_tty_driver, driver->ops->proc_fops, driver);
}

void proc_tty_unregister_driver(tty_driver *driver)
{
	if (!driver->proc_entry)
		return;
	remove_proc_entry(driver->driver_name, proc_tty_driver);
	driver->proc_entry = nullptr;
}

void proc_tty_init()
{
	if (!proc_mkdir("tty", nullptr))
		return;
	proc_mkdir("tty/ldisc", nullptr);
	proc_tty_driver = proc_mkdir_mode("tty/driver", S_IFDIR | 0500, nullptr);
	proc_create("tty/ldiscs", 0, nullptr, &tty_ldiscs_proc_fops);
	proc_create("tty/drivers", 0, nullptr, &proc_tty_drivers_operations);
}
