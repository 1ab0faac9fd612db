/*
 * /proc/scsi/sg: the generic driver's settings, its version, and one
 * line per device index of what is attached there and what its open
 * files are doing.
 */
#include <qarno/capability.h>
#include <qarno/cred.h>
#include <qarno/errno.h>
#include <qarno/fs.h>
#include <qarno/guard.h>
#include <qarno/irqflags.h>
#include <qarno/jiffies.h>
#include <qarno/kernel.h>
#include <qarno/proc_fs.h>
#include <qarno/seq_file.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>
#include <qarno/scsi/scsi_host.h>
#include "sg_priv.h"

namespace {

// Publishes a directory of proc entries built from sg_proc_leaf_arr. Some print a single value or
// line, two of them accepting writes; the others walk the device indexes. The walks share
// dev_seq_start, dev_seq_next and an sg_proc_deviter allocated for each open, and differ in their
// show call. No lock is held between steps, so each show looks its index up again under its own
// irqsave guard and copes with an index that has no device. sg_proc_cleanup undoes what
// sg_proc_init set up.
proc_dir_entry *sg_proc_sgp;
constexpr const char *sg_proc_sg_dirname = "scsi/sg";

// Gives one more than the highest index in use, or 0 when there is none. With devices at 0 and 3,
// the search from 0 finds 0, from 1 finds 3, from 4 finds nothing, and the result is 4.
int last_dev()
{
	int k = -1;
	guard<irqsave> g;
	int id = 0;
	while (idr_get_next(&sg_index_idr, &id)) {
		k = id;
		id++;
	}
	return k + 1;
}

/* The value written, parsed with base detection. */
ssize_t write_number(const char *buffer, size_t count, unsigned long *num)
{
	// Both capabilities are required on each write, whatever the mode bits of the proc entry
	// allow.
	if (!capable(CAP_SYS_ADMIN) || !capable(CAP_SYS_RAWIO))
		return -EACCES;
	char text[24];
	// One byte is kept for the terminator, so at most 23 characters are parsed. That is room for
	// the 20 digits of the largest 64-bit number and a newline.
	if (count >= sizeof(text))
		count = sizeof(text) - 1;
	if (user_read_block(text, buffer, count))
		return -EFAULT;
	text[count] = '\0';
	// The shell's echo ends its text with a newline, which is cut off before parsing.
	if (count && text[count - 1] == '\n')
		text[count - 1] = '\0';
	// Base 0 lets the prefix choose: "16" and "0x10" both give 16.
	int err = _kstrtoul(text, 0, num);
	return err ? err : 0;
}

int sg_proc_seq_show_int(seq_file *s, void *v)
{
	seq_printf(s, "%d\n", *static_cast<int *>(s->private_data));
	(void)v;
	return 0;
}

int sg_proc_single_open_adio(inode *, file *filp) { return single_open(filp, sg_proc_seq_show_int, &sg_allow_dio); }
int sg_proc_single_open_dressz(inode *, file *filp)
{
	return single_open(filp, sg_proc_seq_show_int, &sg_big_buff);
}

ssize_t sg_proc_write_adio(file *, const char *buffer, size_t count, loff_t *)
{
	unsigned long num;
	ssize_t err = write_number(buffer, count, &num);
	if (err)
		return err;
	sg_allow_dio = num ? 1 : 0;
	// Reports the full count, even if write_number parsed a shortened copy, so the writer does not
	// send the remainder as a second number.
	return ssize_t(count);
}

ssize_t sg_proc_write_dressz(file *, const char *buffer, size_t count, loff_t *)
{
	unsigned long k = ~0ul;
	ssize_t err = write_number(buffer, count, &k);
	if (err)
		return err;
	// The limit itself is accepted: 1048576 is stored and 1048577 gives -ERANGE. It also
	// guarantees that the cast to int below loses nothing.
	if (k > 1048576)
		return -ERANGE;
	sg_big_buff = int(k);
	return ssize_t(count);
}

int sg_proc_seq_show_version(seq_file *s, void *)
{
	seq_printf(s, "%d\t%s [%s]\n", SG_DRIVER_VERSION_NUM, SG_VERSION_STR, SG_VERSION_DATE);
	return 0;
}

int sg_proc_seq_show_devhdr(seq_file *s, void *)
{
	seq_puts(s, "host\tchan\tid\tlun\ttype\topens\tqdepth\tbusy\tonline\n");
	return 0;
}

struct sg_proc_deviter {
	loff_t index;
	int max;
};

// Runs at the start of each stretch of reading, so the position is taken from *pos and the end is
// measured afresh. The iterator itself serves as the element passed to show and next; null ends
// the walk.
void *dev_seq_start(seq_file *s, loff_t *pos)
{
	auto *it = static_cast<sg_proc_deviter *>(s->private_data);
	if (!it)
		return nullptr;
	it->index = *pos;
	it->max = last_dev();
	if (it->index >= it->max)
		return nullptr;
	return it;
}

// Moves the iterator and the file position together; dev_seq_start resumes from *pos, so the two
// must not drift apart.
void *dev_seq_next(seq_file *s, void *v, loff_t *pos)
{
	auto *it = static_cast<sg_proc_deviter *>(s->private_data);
	*pos = ++it->index;
	return it->index < it->max ? v : nullptr;
}

// Nothing to release, as dev_seq_start keeps no lock.
void dev_seq_stop(seq_file *, void *) {}

/* The device at the walk's index, attached; under the index lock. */
Sg_device *dev_at(void *v)
{
	auto *it = static_cast<sg_proc_deviter *>(v);
	auto *sdp = static_cast<Sg_device *>(idr_find(&sg_index_idr, int(it->index)));
	// Null for a hole in the index as well as for a device that is going away. The pointer is good
	// while the caller's guard lasts.
	return sdp && sdp->device && !sdp->detached ? sdp : nullptr;
}

int sg_proc_seq_show_dev(seq_file *s, void *v)
{
	guard<irqsave> g;
	Sg_device *sdp = dev_at(v);
	if (sdp) {
		scsi_device *scsidp = sdp->device;
		seq_printf(s, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", int(scsidp->host->host_no), int(scsidp->channel),
			   int(scsidp->id), int(scsidp->lun), int(scsidp->type), 1, int(scsidp->queue_depth),
			   int(scsidp->device_busy), int(scsi_device_online(scsidp)));
	} else {
		// An index without a device still gets a row, so row n of this table and row n of the
		// strings table describe the same index.
		seq_puts(s, "-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\t-1\n");
	}
	return 0;
}

int sg_proc_seq_show_devstrs(seq_file *s, void *v)
{
	guard<irqsave> g;
	Sg_device *sdp = dev_at(v);
	// The precisions bound the reads at 8, 16 and 4 characters, so the fields need no terminator.
	if (sdp)
		seq_printf(s, "%8.8s\t%16.16s\t%4.4s\n", sdp->device->vendor, sdp->device->model, sdp->device->rev);
	else
		seq_puts(s, "<no active device>\n");
	return 0;
}

// Walks the device's open files and each one's commands; the caller's guard must cover the whole
// call.
void sg_proc_debug_helper(seq_file *s, Sg_device *sdp)
{
	int k = 0;
	Sg_file *fp;
	list_for_each_entry(fp, &sdp->sfds, sfd_siblings) {
		k++;
		seq_printf(s, "   FD(%d): timeout=%dms bufflen=%d (res)sgat=%d low_dma=%d\n", k,
			   int(jiffies_to_msecs(unsigned(fp->timeout))), int(fp->reserve.bufflen),
			   int(fp->reserve.k_use_sg), int(fp->low_dma));
		seq_printf(s, "   cmd_q=%d f_packid=%d k_orphan=%d closed=0\n", int(fp->cmd_q), int(fp->force_packid),
			   int(fp->keep_orphan));
		Sg_command *srp = fp->headrp;
		if (!srp)
			seq_puts(s, "     No requests active\n");
		for (; srp; srp = srp->nextrp) {
			sg_io_hdr *hp = &srp->header;
			// A command with an interface id carries its own timeout in milliseconds; for the
			// others the file's timeout, kept in ticks, is converted below.
			bool new_interface = hp->interface_id != '\0';
			if (srp->res_used) {
				if (new_interface && (hp->flags & SG_FLAG_MMAP_IO))
					seq_puts(s, "     mmap>> ");
				else
					seq_puts(s, "     rb>> ");
			} else if (hp->info & SG_INFO_DIRECT_IO) {
				seq_puts(s, "     dio>> ");
			} else {
				seq_puts(s, "     ");
			}
			seq_printf(s, "%s id=%d blen=%d", srp->done == 0 ? "act:" : srp->done == 1 ? "rcv:" : "fin:",
				   hp->pack_id, int(srp->data.bufflen));
			// A finished command shows its total time; one in flight shows its limit and the time
			// elapsed, as in "t_o/elap=60000/12ms".
			if (srp->done)
				seq_printf(s, " dur=%d", int(hp->duration));
			else
				seq_printf(s, " t_o/elap=%d/%d",
					   new_interface ? int(hp->timeout) : int(jiffies_to_msecs(unsigned(fp->timeout))),
					   int(sg_duration(srp)));
			seq_printf(s, "ms sgat=%d op=0x%02x\n", int(srp->data.k_use_sg), int(srp->data.cmd_opcode));
		}
	}
}

int sg_proc_seq_show_debug(seq_file *s, void *v)
{
	auto *it = static_cast<sg_proc_deviter *>(v);
	// The heading belongs to index 0, so it appears once per walk, even if that index has no
	// device.
	if (it->index == 0)
		seq_printf(s, "max_active_device=%d(origin 1)\n def_reserved_size=%d\n", it->max, sg_big_buff);
	guard<irqsave> g;
	// Looked up directly rather than through dev_at, which hides detached devices: one that still
	// has open files is to be listed here.
	auto *sdp = static_cast<Sg_device *>(idr_find(&sg_index_idr, int(it->index)));
	if (sdp && !list_empty(&sdp->sfds)) {
		seq_printf(s, " >>> device=%s ", sdp->disk->disk_name);
		if (sdp->detached) {
			seq_puts(s, "detached pending close ");
		} else if (sdp->device) {
			scsi_device *scsidp = sdp->device;
			seq_printf(s, "scsi%d chan=%d id=%d lun=%d   em=%d", int(scsidp->host->host_no),
				   int(scsidp->channel), int(scsidp->id), int(scsidp->lun),
				   int(scsidp->host->hostt->emulated));
		}
		seq_printf(s, " sg_tablesize=%d excl=%d\n", sdp->sg_tablesize, int(sdp->exclusive));
		sg_proc_debug_helper(s, sdp);
	}
	return 0;
}

constexpr seq_operations dev_seq_ops = {dev_seq_start, dev_seq_stop, dev_seq_next, sg_proc_seq_show_dev};
constexpr seq_operations devstrs_seq_ops = {dev_seq_start, dev_seq_stop, dev_seq_next, sg_proc_seq_show_devstrs};
constexpr seq_operations debug_seq_ops = {dev_seq_start, dev_seq_stop, dev_seq_next, sg_proc_seq_show_debug};

int sg_proc_open_dev(inode *, file *filp) { return seq_open_private(filp, &dev_seq_ops, sizeof(sg_proc_deviter)); }
int sg_proc_open_devstrs(inode *, file *filp)
{
	return seq_open_private(filp, &devstrs_seq_ops, sizeof(sg_proc_deviter));
}
int sg_proc_open_debug(inode *, file *filp)
{
	return seq_open_private(filp, &debug_seq_ops, sizeof(sg_proc_deviter));
}
int sg_proc_single_open_version(inode *, file *filp) { return single_open(filp, sg_proc_seq_show_version, nullptr); }
int sg_proc_single_open_devhdr(inode *, file *filp) { return single_open(filp, sg_proc_seq_show_devhdr, nullptr); }

constexpr file_operations with_write(file_operations f, ssize_t (*w)(file *, const char *, size_t, loff_t *))
{
	f.write = w;
	return f;
}
constexpr file_operations private_seq(int (*open)(inode *, file *))
{
	file_operations f = seq_file_operations(open);
	// seq_open_private allocated an iterator at open; this release frees it along with the
	// seq_file, where the plain one would leave it behind.
	f.release = seq_release_private;
	return f;
}

constexpr file_operations adio_fops =
	with_write(single_file_operations(sg_proc_single_open_adio), sg_proc_write_adio);
constexpr file_operations debug_fops = private_seq(sg_proc_open_debug);
constexpr file_operations dressz_fops =
	with_write(single_file_operations(sg_proc_single_open_dressz), sg_proc_write_dressz);
constexpr file_operations devhdr_fops = single_file_operations(sg_proc_single_open_devhdr);
constexpr file_operations dev_fops = private_seq(sg_proc_open_dev);
constexpr file_operations devstrs_fops = private_seq(sg_proc_open_devstrs);
constexpr file_operations version_fops = single_file_operations(sg_proc_single_open_version);

struct sg_proc_leaf {
	const char *name;
	const file_operations *fops;
};

constexpr sg_proc_leaf sg_proc_leaf_arr[] = {
	{"allow_dio", &adio_fops},
	{"debug", &debug_fops},
	{"def_reserved_size", &dressz_fops},
	{"device_hdr", &devhdr_fops},
	{"devices", &dev_fops},
	{"device_strs", &devstrs_fops},
	{"version", &version_fops},
};

} // namespace

int sg_proc_init()
{
	sg_proc_sgp = proc_mkdir(sg_proc_sg_dirname, nullptr);
	if (!sg_proc_sgp)
		return 1;
	for (const sg_proc_leaf &leaf : sg_proc_leaf_arr) {
		// An entry is writable by its owner exactly when its operations have a write call.
		u16 mode = leaf.fops->write ? 0644 : 0444;
		proc_create(leaf.name, mode, sg_proc_sgp, leaf.fops);
	}
	return 0;
}

void sg_proc_cleanup()
{
	if (!sg_proc_sgp)
		return;
	// The entries go before the directory that holds them.
	for (const sg_proc_leaf &leaf : sg_proc_leaf_arr)
		remove_proc_entry(leaf.name, sg_proc_sgp);
	remove_proc_entry(sg_proc_sg_dirname, nullptr);
	// Makes a second call return at the check above.
	sg_proc_sgp = nullptr;
}
