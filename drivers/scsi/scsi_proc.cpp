/*
 * /proc/scsi: the list of attached units, the commands that add or
 * remove one unit by its address, a directory per driver with the old
 * proc interface and a file per host of it; and the logging-level sysctl.
 */
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/mutex.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi.h>
#include <qarno/scsi/scsi_device.h>
#include <qarno/scsi/scsi_host.h>
#include <qarno/scsi/scsi_scan.h>
#include <qarno/scsi/scsi_transport.h>
#include "scsi_priv.h"

// Turns reads and writes under /proc/scsi into walks of the SCSI bus, scan or removal calls and
// calls of a driver's proc_info hook. Reading scsi/scsi goes through seq_file with a referenced
// device as the iterator; writing it goes through scsi_proc_text, a match of the command name and
// four_numbers. Driver directories are counted in the host template and the per-host files hang
// below them, so a directory has to be added before its hosts' files and removed after them.
// scsi_init_procfs must run before any of that, since proc_scsi is the parent of those
// directories.
proc_dir_entry *proc_scsi;

namespace {

/* The old per-host interface asks no more than this of one write. */
constexpr unsigned PROC_BLOCK_SIZE = 3 * 1024;

// Serializes changes to present and proc_dir of the host templates while hosts of one driver come
// and go.
DEFINE_MUTEX(global_host_template_mutex);

int proc_scsi_read(char *buffer, char **start, loff_t offset, int length, int *eof, void *data)
{
	auto *shost = static_cast<Scsi_Host *>(data);
	// The last argument is the direction: 0 has proc_info fill the buffer, 1 in
	// proc_scsi_write_proc has it take the text. Fewer bytes than asked for mark the end of the
	// file.
	int n = shost->hostt->proc_info(shost, buffer, start, long(offset), length, 0);
	*eof = n < length;
	return n;
}

int proc_scsi_write_proc(file *, const char *buf, unsigned long count, void *data)
{
	auto *shost = static_cast<Scsi_Host *>(data);
	if (count > PROC_BLOCK_SIZE)
		return -EOVERFLOW;
	char *page = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	if (!page)
		return -ENOMEM;
	int ret;
	// proc_info works on kernel memory, so the text is copied in first; the page is freed on both
	// outcomes.
	if (user_read_block(page, buf, count)) {
		ret = -EFAULT;
	} else {
		char *start;
		ret = shost->hostt->proc_info(shost, page, &start, 0, int(count), 1);
	}
	free_page(reinterpret_cast<unsigned long>(page));
	return ret;
}

/* ---- /proc/scsi/scsi ---- */

void print_field(seq_file *s, const char *field, unsigned n)
{
	// INQUIRY fields have a fixed width and no terminator, so the count alone ends the loop;
	// control bytes become blanks.
	for (unsigned i = 0; i < n; i++)
		seq_putc(s, u8(field[i]) >= 0x20 ? field[i] : ' ');
}

int proc_print_scsidevice(device *dev, void *data)
{
	auto *s = static_cast<seq_file *>(data);
	// Targets sit on the same bus; returning 0 for them prints nothing and lets the walk go on.
	if (!scsi_is_sdev_device(dev))
		return 0;
	scsi_device *sdev = to_scsi_device(dev);
	seq_printf(s, "Host: scsi%d Channel: %02d Id: %02d Lun: %02d\n  Vendor: ", sdev->host->host_no,
		   sdev->channel, sdev->id, sdev->lun);
	print_field(s, sdev->vendor, 8);
	seq_printf(s, " Model: ");
	print_field(s, sdev->model, 16);
	seq_printf(s, " Rev: ");
	print_field(s, sdev->rev, 4);
	seq_printf(s, "\n");
	seq_printf(s, "  Type:   %s ", scsi_device_type(unsigned(sdev->type)));
	// Stored levels above 1 are one higher than the ANSI number, because 2 stands for CCS: a
	// stored 3 prints 02, a stored 2 prints 01 followed by CCS.
	seq_printf(s, "               ANSI  SCSI revision: %02x",
		   sdev->scsi_level - (sdev->scsi_level > 1));
	if (sdev->scsi_level == 2)
		seq_printf(s, " CCS\n");
	else
		seq_printf(s, "\n");
	return 0;
}

int always_match(device *, void *) { return 1; }

// Hands the iterator's reference on: the next device comes back referenced, and the previous one
// is released only after the search has started from it.
device *next_scsi_device(device *start)
{
	device *next = bus_find_device(&scsi_bus_type, start, nullptr, always_match);
	put_device(start);
	return next;
}

// Counts from the head of the bus on every start: for *pos 2 two devices are passed and the third
// is returned, still referenced. Past the end the result is null, which ends the sequence.
void *scsi_seq_start(seq_file *, loff_t *pos)
{
	device *dev = nullptr;
	loff_t n = *pos;
	while ((dev = next_scsi_device(dev)))
		if (!n--)
			break;
	return dev;
}

void *scsi_seq_next(seq_file *, void *v, loff_t *pos)
{
	(*pos)++;
	return next_scsi_device(static_cast<device *>(v));
}

void scsi_seq_stop(seq_file *, void *v) { put_device(static_cast<device *>(v)); }

int scsi_seq_show(seq_file *s, void *v)
{
	// The heading goes above whichever device is first on the bus now, so no state has to be kept
	// between reads.
	device *first = next_scsi_device(nullptr);
	if (first == v)
		seq_puts(s, "Attached devices:\n");
	put_device(first);
	return proc_print_scsidevice(static_cast<device *>(v), s);
}

const seq_operations scsi_seq_ops = {
	.start = scsi_seq_start,
	.stop = scsi_seq_stop,
	.next = scsi_seq_next,
	.show = scsi_seq_show,
};

int proc_scsi_open(inode *, file *f) { return seq_open(f, &scsi_seq_ops); }

int scsi_add_single_device(unsigned host, unsigned channel, unsigned id, unsigned lun)
{
	Scsi_Host *shost = scsi_host_lookup(u16(host));
	if (!shost)
		return -ENXIO;
	int error;
	// A transport with a user_scan of its own takes over; otherwise the general scan runs with
	// rescan set to 1.
	if (shost->transportt->user_scan)
		error = shost->transportt->user_scan(shost, channel, id, lun);
	else
		error = scsi_scan_host_selected(shost, channel, id, lun, 1);
	scsi_host_put(shost);
	return error;
}

int scsi_remove_single_device(unsigned host, unsigned channel, unsigned id, unsigned lun)
{
	Scsi_Host *shost = scsi_host_lookup(u16(host));
	if (!shost)
		return -ENXIO;
	int error = -ENXIO;
	// The lookup's reference keeps the unit's memory valid through its removal and is dropped
	// afterwards.
	scsi_device *sdev = scsi_device_lookup(shost, channel, id, lun);
	if (sdev) {
		scsi_remove_device(sdev);
		scsi_device_put(sdev);
		error = 0;
	}
	scsi_host_put(shost);
	return error;
}

/*
 * Four numbers after the command's name (len characters of p) and one
 * separating character each; a number the text ends before is 0, and
 * nothing past the terminator is read.
 */
void four_numbers(char *p, size_t len, unsigned v[4])
{
	p += len;
	for (int i = 0; i < 4; i++) {
		// For " 0 1 2 3" each pass steps over one blank and parses one number, leaving p on the
		// next blank. Base 0 also accepts 0x and octal forms.
		if (*p)
			p++;
		v[i] = unsigned(simple_strtoul(p, &p, 0));
	}
}

ssize_t proc_scsi_write(file *, const char *buf, size_t length, loff_t *)
{
	ssize_t err;
	char *buffer = scsi_proc_text(buf, length, &err);
	if (!buffer)
		return err;
	unsigned v[4];
	err = -EINVAL;
	// 22 and 25 are the lengths of the two command names, so the numbers after them take no part
	// in the match; other text keeps -EINVAL.
	if (!strncmp("scsi add-single-device", buffer, 22)) {
		four_numbers(buffer, 22, v);
		err = scsi_add_single_device(v[0], v[1], v[2], v[3]);
	} else if (!strncmp("scsi remove-single-device", buffer, 25)) {
		four_numbers(buffer, 25, v);
		err = scsi_remove_single_device(v[0], v[1], v[2], v[3]);
	}
	// A write handler reports the bytes it took, so success becomes the full length.
	if (err == 0)
		err = ssize_t(length);
	free_page(reinterpret_cast<unsigned long>(buffer));
	return err;
}

// Starts from the seq_file set and adds the write side during constant initialization, so the
// table can be const.
constinit const file_operations proc_scsi_operations = [] {
	file_operations fops = seq_file_operations(proc_scsi_open);
	fops.write = proc_scsi_write;
	return fops;
}();

/* ---- dev.scsi.logging_level ---- */

ctl_table scsi_table[] = {
	{.procname = "logging_level", .data = &scsi_logging_level, .maxlen = sizeof(scsi_logging_level),
	 .mode = 0644, .proc_handler = proc_dointvec},
	{},
};
// The tables nest to dev/scsi/logging_level; an empty entry ends each level.
ctl_table scsi_dir_table[] = {
	{.procname = "scsi", .mode = 0555, .child = scsi_table},
	{},
};
ctl_table scsi_root_table[] = {
	{.procname = "dev", .mode = 0555, .child = scsi_dir_table},
	{},
};
ctl_table_header *scsi_table_header;

} // namespace

char *scsi_proc_text(const char *buf, size_t length, ssize_t *err)
{
	*err = -EINVAL;
	if (!buf || length > PAGE_SIZE)
		return nullptr;
	char *page = reinterpret_cast<char *>(__get_free_page(GFP_KERNEL));
	*err = -ENOMEM;
	if (!page)
		return nullptr;
	*err = -EFAULT;
	if (user_read_block(page, buf, length))
		goto fail;
	*err = -EINVAL;
	// A shorter text has room for an added NUL; one of exactly a page must bring its own as the
	// last byte.
	if (length < PAGE_SIZE)
		page[length] = '\0';
	else if (page[PAGE_SIZE - 1])
		goto fail;
	return page;
fail:
	free_page(reinterpret_cast<unsigned long>(page));
	return nullptr;
}

void scsi_proc_hostdir_add(scsi_host_template *sht)
{
	if (!sht->proc_info)
		return;
	mutex_lock(&global_host_template_mutex);
	// Only the first host of a driver creates the directory. If that fails the host is still
	// counted, and the null proc_dir makes the per-host functions return early.
	if (!sht->present++) {
		sht->proc_dir = proc_mkdir(sht->proc_name, proc_scsi);
		if (!sht->proc_dir)
			printk(KERN_ERR "%s: proc_mkdir failed for %s\n", "scsi_proc_hostdir_add", sht->proc_name);
	}
	mutex_unlock(&global_host_template_mutex);
}

void scsi_proc_hostdir_rm(scsi_host_template *sht)
{
	if (!sht->proc_info)
		return;
	mutex_lock(&global_host_template_mutex);
	// The last host takes the directory away; clearing the pointer keeps later calls from using a
	// removed entry.
	if (!--sht->present && sht->proc_dir) {
		remove_proc_entry(sht->proc_name, proc_scsi);
		sht->proc_dir = nullptr;
	}
	mutex_unlock(&global_host_template_mutex);
}

void scsi_proc_host_add(Scsi_Host *shost)
{
	scsi_host_template *sht = shost->hostt;
	if (!sht->proc_dir)
		return;
	char name[10];
	snprintf(name, sizeof(name), "%d", shost->host_no);
	proc_dir_entry *p = create_proc_entry(name, S_IFREG | 0644, sht->proc_dir);
	if (!p) {
		printk(KERN_ERR "%s: Failed to register host %d in%s\n", "scsi_proc_host_add", shost->host_no,
		       sht->proc_name);
		return;
	}
	p->write_proc = proc_scsi_write_proc;
	p->read_proc = proc_scsi_read;
	// Both handlers get the host back through data, so the file must be removed before the host
	// goes away.
	p->data = shost;
}

void scsi_proc_host_rm(Scsi_Host *shost)
{
	if (!shost->hostt->proc_dir)
		return;
	char name[10];
	snprintf(name, sizeof(name), "%d", shost->host_no);
	remove_proc_entry(name, shost->hostt->proc_dir);
}

int scsi_init_procfs()
{
	proc_scsi = proc_mkdir("scsi", nullptr);
	if (!proc_scsi)
		return -ENOMEM;
	if (!proc_create("scsi/scsi", 0, nullptr, &proc_scsi_operations)) {
		// Takes the directory back, so a failed start leaves nothing behind.
		remove_proc_entry("scsi", nullptr);
		return -ENOMEM;
	}
	return 0;
}

void scsi_exit_procfs()
{
	// The file goes before the directory that holds it.
	remove_proc_entry("scsi/scsi", nullptr);
	remove_proc_entry("scsi", nullptr);
}

int scsi_init_sysctl()
{
	scsi_table_header = register_sysctl_table(scsi_root_table);
	return scsi_table_header ? 0 : -ENOMEM;
}

void scsi_exit_sysctl() { unregister_sysctl_table(scsi_table_header); }

/* No trace reader exists: the text is left as it is. */
const char *scsi_trace_parse_cdb(char *p, const unsigned char *, int) { return p; }
