/*
 * /proc/net/wireless: each device's wireless statistics, read under the
 * routing lock in device-list order. Reading takes the news: the
 * statistics' updated bits are cleared once printed.
 */
#include "wext-internal.h"

#include <net/net_namespace.h>
#include <net/wext.h>
#include <net/wireless.h>
#include <qarno/errno.h>
#include <qarno/netdevice.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/rtnetlink.h>
#include <qarno/seq_file.h>

namespace {

// Prints one line per wireless device through the sequence-file callbacks. Start takes the routing
// lock and stop releases it, so the device pointers handed from start and next to show stay valid
// in between. Position 0 is the heading and position n the n-th device of the reader's namespace.
// The lock is not held between two reads, so a long listing may skip or repeat a device if the
// list changes meanwhile.
net *seq_file_net(seq_file *seq) { return static_cast<seq_net_private *>(seq->private_data)->net; }

/* The pos-th device (from 1), or null. */
net_device *dev_at(net *ns, loff_t pos)
{
	loff_t i = 0;
	net_device *dev;
	list_for_each_entry(dev, &ns->dev_base_head, dev_list)
		if (++i == pos)
			return dev;
	return nullptr;
}

void *wireless_seq_start(seq_file *seq, loff_t *pos)
{
	// Taken even when no device is found, because stop is called after start in that case too.
	rtnl_lock();
	return *pos ? dev_at(seq_file_net(seq), *pos) : SEQ_START_TOKEN;
}

void *wireless_seq_next(seq_file *seq, void *, loff_t *pos)
{
	++*pos;
	// Walks the list again from its head for each step, keeping no cursor; null past the last
	// device ends the listing.
	return dev_at(seq_file_net(seq), *pos);
}

void wireless_seq_stop(seq_file *, void *) { rtnl_unlock(); }

/* Level and noise in dBm are signed bytes. */
int level_value(u8 v, u8 updated) { return (updated & IW_QUAL_DBM) ? (int)v - 256 : v; }

int wireless_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_printf(seq,
			   "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
			   " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | %d\n",
			   WIRELESS_EXT);
		return 0;
	}
	auto *dev = static_cast<net_device *>(v);
	wext_stats zero = {};
	wext_stats *stats = get_wireless_stats(dev);
	if (!stats) {
		// A device with neither handlers nor a wireless description is left out, while a wireless
		// one that has no statistics at the moment still gets a line of zeros.
		if (!wext_handlers_of(dev) && !dev->ieee80211_ptr)
			return 0;
		stats = &zero;
	}
	// Read once before printing: its bits choose the dots that mark fresh values and tell whether
	// level and noise are in dBm. A level byte of 200 then prints as 200 - 256 = -56.
	u8 upd = stats->qual.updated;
	seq_printf(seq, "%6s: %04x  %3d%c  %3d%c  %3d%c  %6d %6d %6d %6d %6d   %6d\n", dev->name, stats->status,
		   stats->qual.qual, (upd & IW_QUAL_QUAL_UPDATED) ? '.' : ' ', level_value(stats->qual.level, upd),
		   (upd & IW_QUAL_LEVEL_UPDATED) ? '.' : ' ', level_value(stats->qual.noise, upd),
		   (upd & IW_QUAL_NOISE_UPDATED) ? '.' : ' ', stats->discard.nwid, stats->discard.code,
		   stats->discard.fragment, stats->discard.retries, stats->discard.misc, stats->miss.beacon);
	// This changes the driver's own record, so the next reader sees no dots until the driver
	// updates it. For a device without statistics it only touches the local zeros.
	stats->qual.updated &= ~IW_QUAL_ALL_UPDATED;
	return 0;
}

constexpr seq_operations wireless_seq_ops = {
	.start = wireless_seq_start,
	.stop = wireless_seq_stop,
	.next = wireless_seq_next,
	.show = wireless_seq_show,
};

// Opening through the network variant stores the reader's namespace in the private data, where
// seq_file_net finds it.
int wireless_seq_open(inode *i, file *f) { return seq_open_net(i, f, &wireless_seq_ops, sizeof(seq_net_private)); }

constexpr file_operations wireless_seq_fops = seq_net_file_operations(wireless_seq_open);

} // namespace

int wext_proc_init(net *ns)
{
	return proc_create("wireless", 0444, ns->proc_net, &wireless_seq_fops) ? 0 : -ENOMEM;
}

void wext_proc_exit(net *ns) { remove_proc_entry("wireless", ns->proc_net); }
