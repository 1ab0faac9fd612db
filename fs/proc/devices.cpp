/* /proc/devices: the claimed character majors, then the block majors, slot by slot. */
#include <qarno/blkdev.h>
#include <qarno/cdev.h>
#include <qarno/init.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>

/* Positions: the character slots, then as many block slots; one past them ends the file. */
constexpr loff_t DEVINFO_END = 2 * loff_t(CHRDEV_MAJOR_HASH_SIZE);

static int devinfo_show(seq_file *m, void *v)
{
	loff_t i = *static_cast<loff_t *>(v);
	if (i < CHRDEV_MAJOR_HASH_SIZE) {
		if (i == 0)
			seq_puts(m, "Character devices:\n");
		chrdev_show(m, unsigned(i));
	} else {
		i -= CHRDEV_MAJOR_HASH_SIZE;
		if (i == 0)
			seq_puts(m, "\nBlock devices:\n");
		blkdev_show(m, unsigned(i));
	}
	return 0;
}

static void *devinfo_start(seq_file *, loff_t *pos) { return *pos < DEVINFO_END ? pos : nullptr; }

static void *devinfo_next(seq_file *, void *, loff_t *pos)
{
	++*pos;
	return *pos < DEVINFO_END ? pos : nullptr;
}

static void devinfo_stop(seq_file *, void *) {}

static constinit const seq_operations devinfo_ops = {
	.start = devinfo_start,
	.stop = devinfo_stop,
	.next = devinfo_next,
	.show = devinfo_show,
};

static int devinfo_open(inode *, file *f) { return seq_open(f, &devinfo_ops); }

static constexpr file_operations proc_devinfo_operations = seq_file_operations(devinfo_open);

static int __init proc_devices_init()
{
	proc_create("devices", 0, nullptr, &proc_devinfo_operations);
	return 0;
}
device_initcall(proc_devices_init, 170);
