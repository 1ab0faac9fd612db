/*
 * The old sysctl(2) call: an integer name translated through a fixed tree
 * into a path below /proc/sys, and the caller's binary values converted to
 * and from that file's text.
 */
#include <qarno/binfmts.h>
#include <qarno/bitops.h>
#include <qarno/ctype.h>
#include <qarno/errno.h>
#include <qarno/fcntl.h>
#include <qarno/file.h>
#include <qarno/fs.h>
#include <qarno/hexdump.h>
#include <qarno/kernel.h>
#include <qarno/mount.h>
#include <qarno/namei.h>
#include <qarno/netdevice.h>
#include <qarno/nsproxy.h>
#include <qarno/pid.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>
#include <qarno/sysctl.h>
#include <qarno/uaccess.h>

// Translates a numeric name, one int per level, into a path below the caller's /proc mount, and
// converts between the binary values of the old call and the text of the file found there.
// sys_sysctl copies in the arguments and hands them to binary_sysctl, where get_sysctl walks the
// constant tables from bin_root_table and builds the path as it descends. The leaf entry it
// returns carries a converter, which runs on the opened file, reads the old value first and then
// writes the new one. The byte count the converter returns becomes the length stored back for the
// caller. The bitmap of names already reported is the only state kept between calls.
constexpr int CTL_MAXNAME = 10;

// Contract of a converter: it returns the bytes placed in oldval, or a negative errno. A null
// pointer or a zero length means that half of the request is skipped. Where both halves are
// served, the read comes first, so the caller gets the value from before its own write. A failed
// write returns its error even though oldval has been filled by then.
typedef ssize_t bin_convert_t(file *f, void *oldval, size_t oldlen, void *newval, size_t newlen);

/* A level of the tree; each table ends with an all-zero entry. */
struct bin_table {
	// The table scan stops at the first entry where this is null, so directories need a converter
	// too, even though theirs is there only to keep the scan going.
	bin_convert_t *convert;
	// Matched for equality against one int of the name. Negative numbers are ordinary keys, as
	// with -2 for "all".
	int ctl_name;
	const char *procname; /* null with number 0: any network interface, by index */
	// Non-null makes the entry a directory. get_sysctl decides by this field and not by the
	// converter, and it returns only entries where it is null.
	const bin_table *child;
};

// Marks a directory entry with a non-null converter. The bin_dir entries below all have a child
// table, so get_sysctl descends through them rather than returning one to be run. The error
// matches what the lookup itself gives for a name that ends at a directory.
static ssize_t bin_dir(file *, void *, size_t, void *, size_t) { return -ENOTDIR; }

// Passes the text straight between the file and the caller's buffer, except that a newline ending
// the data read is replaced by a NUL and left out of the count. A file holding "abc" and a newline
// read into 16 bytes gives "abc", a NUL and the result 3. Read into 3 bytes it gives "abc" with no
// NUL, and again 3.
static ssize_t bin_string(file *f, void *oldval, size_t oldlen, void *newval, size_t newlen)
{
	ssize_t copied = 0;
	if (oldval && oldlen) {
		// The read and the write each start from a position of their own at 0, so the write does
		// not continue where the read ended.
		loff_t pos = 0;
		ssize_t result = vfs_read(f, static_cast<char *>(oldval), oldlen, &pos);
		if (result < 0)
			return result;
		copied = result;
		/* An empty read has no last byte: the byte before the buffer is not the caller's. */
		if (copied) {
			char *lastp = static_cast<char *>(oldval) + copied - 1;
			char ch;
			// vfs_read has put the data directly in user memory, so the last byte must be fetched
			// back from there, and that access can fail like any other.
			if (user_read_value(ch, lastp))
				return -EFAULT;
			if (ch == '\n') {
				if (user_write_value('\0', lastp))
					return -EFAULT;
				copied--;
			}
		}
	}
	// The new text is written as given: no terminator or newline is added or removed. The number
	// of bytes written is not reported, since the result counts only what was read.
	if (newval && newlen) {
		loff_t pos = 0;
		ssize_t result = vfs_write(f, static_cast<const char *>(newval), newlen, &pos);
		if (result < 0)
			return result;
	}
	return copied;
}

// Bounds the text of a whole vector in either direction, including one byte for the terminating
// NUL.
constexpr size_t BUFSZ = 256;

// Converts between decimal text separated by white space and an array of 32-bit values. Lengths
// are rounded down to whole elements, so 10 bytes hold two values. Text "4 4 1 7" read with an
// oldlen of 8 stores 4 and 4 and returns 8; with 64 it stores all four and returns 16.
static ssize_t bin_intvec(file *f, void *oldval, size_t oldlen, void *newval, size_t newlen)
{
	char *buffer = static_cast<char *>(kmalloc(BUFSZ, GFP_KERNEL));
	if (!buffer)
		return -ENOMEM;
	ssize_t result = 0, copied = 0;
	if (oldval && oldlen) {
		u32 *vec = static_cast<u32 *>(oldval);
		size_t length = oldlen / sizeof(*vec);
		// One byte is held back so that the terminator fits even when the read fills the buffer.
		// simple_strtoul and the scans below rely on that NUL to stop.
		result = kernel_read(f, 0, buffer, BUFSZ - 1);
		if (result < 0)
			goto out;
		buffer[result] = '\0';
		char *str = buffer;
		for (size_t i = 0; i < length; i++) {
			// str is moved past the digits consumed, so each pass of the loop picks up where the
			// last one stopped.
			u32 value = u32(simple_strtoul(str, &str, 10));
			while (isspace(*str))
				str++;
			// Set again ahead of the store because result holds the non-negative count from
			// kernel_read at this point, and leaving through out with it would report success.
			result = -EFAULT;
			if (user_write_value(value, vec + i))
				goto out;
			copied += sizeof(*vec);
			// The test follows the store, so text with no leading digit still yields one element,
			// 0. After that the vector ends at the NUL or at the first character that cannot start
			// a number, and the caller's remaining elements are left untouched.
			if (!isdigit(*str))
				break;
		}
	}
	if (newval && newlen) {
		const u32 *vec = static_cast<const u32 *>(newval);
		size_t length = newlen / sizeof(*vec);
		size_t used = 0;
		/* A long vector is cut at the buffer's end, never written past it. */
		for (size_t i = 0; i < length; i++) {
			u32 value;
			result = -EFAULT;
			if (user_read_value(value, vec + i))
				goto out;
			// scnprintf returns the characters really stored, without the NUL, so used never
			// exceeds 255 and the space left is at least 1. The values 1 and 20 become "1", tab,
			// "20", tab, with used at 5. The longest element takes 11 characters, so 23 of any
			// size fit whole.
			used += size_t(scnprintf(buffer + used, BUFSZ - used, "%lu\t", (unsigned long)value));
		}
		// The vector goes out in a single write at offset 0, so the file's handler is given all
		// the elements together instead of one by one.
		result = kernel_write(f, buffer, used, 0);
		if (result < 0)
			goto out;
	}
	// Replaces the count left by kernel_read or kernel_write: callers expect the bytes stored in
	// oldval, which is 0 for a pure write.
	result = copied;
// Reached on success and on each failure after the allocation, so the buffer is released exactly
// once.
out:
	kfree(buffer);
	return result;
}

/* Longs are ints on this processor. */
static ssize_t bin_ulongvec(file *f, void *oldval, size_t oldlen, void *newval, size_t newlen)
{
	// The element size matches, so the 32-bit conversion serves these entries unchanged.
	return bin_intvec(f, oldval, oldlen, newval, newlen);
}

// Thirty-two hex digits and four dashes, without a terminator.
constexpr size_t UUID_STRING_LEN = 36;

// Read-only converter from the dashed hex text to 16 raw bytes in the order they are written: text
// beginning "0a1b" gives 0x0a, then 0x1b. A request carrying a new value is refused before
// anything is read, even if it also asks for the old one.
static ssize_t bin_uuid(file *f, void *oldval, size_t oldlen, void *newval, size_t newlen)
{
	if (newval && newlen)
		return -EPERM;
	if (!oldval || !oldlen)
		return 0;
	char buf[UUID_STRING_LEN + 1];
	// A short read is not an error here; the NUL placed after it makes the digit test below fail
	// with -EIO.
	ssize_t result = kernel_read(f, 0, buf, sizeof(buf) - 1);
	if (result < 0)
		return result;
	buf[result] = '\0';
	u8 uuid[16];
	const char *str = buf;
	for (u8 &b : uuid) {
		// The first test fails on the terminator and skips the second, so str[1] is not looked at
		// beyond the end of the text. hex_to_bin is then given hex digits only.
		if (!isxdigit(str[0]) || !isxdigit(str[1]))
			return -EIO;
		b = u8((hex_to_bin(str[0]) << 4) | hex_to_bin(str[1]));
		str += 2;
		// A dash is accepted after any byte, not just at the usual places, and its absence is
		// accepted too.
		if (*str == '-')
			str++;
	}
	// A shorter oldlen gets just the leading bytes: 4 returns the first four and the result 4. A
	// longer one leaves the rest of the caller's buffer alone.
	if (oldlen > sizeof(uuid))
		oldlen = sizeof(uuid);
	if (user_write_block(oldval, uuid, oldlen))
		return -EFAULT;
	return ssize_t(oldlen);
}

/* A 16-bit node address shown as "area.node". */
static ssize_t bin_dn_node_address(file *f, void *oldval, size_t oldlen, void *newval, size_t newlen)
{
	ssize_t copied = 0;
	// Used for the text in both directions. The longest address written is "63.1023", 7
	// characters.
	char buf[15];
	if (oldval && oldlen) {
		u16 dnaddr;
		// A read accepts a larger buffer and fills its first two bytes, while a write below
		// insists on exactly two.
		if (oldlen < sizeof(dnaddr))
			return -EINVAL;
		ssize_t result = kernel_read(f, 0, buf, sizeof(buf) - 1);
		if (result < 0)
			return result;
		buf[result] = '\0';
		char *dot = strchr(buf, '.');
		if (!dot)
			return -EIO;
		unsigned long area = simple_strtoul(buf, nullptr, 10);
		unsigned long node = simple_strtoul(dot + 1, nullptr, 10);
		// Checked before packing, because the area has 6 bits and the node 10. An area of 64 would
		// be shifted out of the 16 bits, and a node of 1024 would spill into the area.
		if (area > 63 || node > 1023)
			return -EIO;
		// The area takes the upper 6 bits: "1.5" becomes 1 * 1024 + 5 = 1029.
		dnaddr = u16((area << 10) | node);
		if (user_write_block(oldval, &dnaddr, sizeof(dnaddr)))
			return -EFAULT;
		copied = sizeof(dnaddr);
	}
	if (newval && newlen) {
		u16 dnaddr;
		if (newlen != sizeof(dnaddr))
			return -EINVAL;
		if (user_read_block(&dnaddr, newval, sizeof(dnaddr)))
			return -EFAULT;
		// Undoes the packing: 1029 gives 1029 >> 10 = 1 and 1029 & 0x3ff = 5, hence "1.5".
		int len = scnprintf(buf, sizeof(buf), "%hu.%hu", (unsigned short)(dnaddr >> 10),
				    (unsigned short)(dnaddr & 0x3ff));
		ssize_t result = kernel_write(f, buf, size_t(len), 0);
		if (result < 0)
			return result;
	}
	return copied;
}

// Gives "abi" a child table with no entries. The entry therefore counts as a directory, and any
// further number finds no match and ends in -ENOTDIR.
static constinit const bin_table bin_empty_table[] = {
	{},
};

// Both uuid entries use bin_uuid, so a new value for either is refused with -EPERM after the file
// has been opened.
static constinit const bin_table bin_kernel_random_table[] = {
	{ bin_intvec, 1, "poolsize" },
	{ bin_intvec, 2, "entropy_avail" },
	{ bin_intvec, 3, "read_wakeup_threshold" },
	{ bin_intvec, 4, "write_wakeup_threshold" },
	{ bin_uuid, 5, "boot_id" },
	{ bin_uuid, 6, "uuid" },
	{},
};

static constinit const bin_table bin_kernel_pty_table[] = {
	{ bin_intvec, 1, "max" },
	{ bin_intvec, 2, "nr" },
	{},
};

// Numbers may have gaps, since an entry is found by comparison and not by position. A number not
// listed, such as 3, gives -ENOTDIR. The converter must suit the file's text: bin_string for free
// text, bin_intvec for decimal numbers.
static constinit const bin_table bin_kernel_table[] = {
	{ bin_string, 1, "ostype" },
	{ bin_string, 2, "osrelease" },
	{ bin_string, 4, "version" },
	{ bin_string, 7, "hostname" },
	{ bin_string, 8, "domainname" },
	{ bin_intvec, 15, "panic" },
	{ bin_intvec, 16, "real-root-dev" },
	{ bin_string, 21, "reboot-cmd" },
	{ bin_intvec, 22, "ctrl-alt-del" },
	{ bin_intvec, 23, "printk" },
	{ bin_intvec, 27, "powersave-nap" },
	{ bin_string, 28, "modprobe" },
	{ bin_intvec, 29, "sg-big-buff" },
	{ bin_intvec, 30, "acct" },
	{ bin_ulongvec, 34, "shmmax" },
	{ bin_intvec, 35, "msgmax" },
	{ bin_intvec, 36, "msgmnb" },
	{ bin_intvec, 38, "sysrq" },
	{ bin_intvec, 39, "threads-max" },
	{ bin_dir, 40, "random", bin_kernel_random_table },
	{ bin_ulongvec, 41, "shmall" },
	{ bin_intvec, 42, "msgmni" },
	{ bin_intvec, 43, "sem" },
	{ bin_intvec, 44, "stop-a" },
	{ bin_intvec, 45, "shmmni" },
	{ bin_intvec, 46, "overflowuid" },
	{ bin_intvec, 47, "overflowgid" },
	{ bin_string, 49, "hotplug" },
	{ bin_intvec, 50, "ieee_emulation_warnings" },
	{ bin_intvec, 51, "userprocess_debug" },
	{ bin_intvec, 52, "core_uses_pid" },
	{ bin_intvec, 54, "cad_pid" },
	{ bin_intvec, 55, "pid_max" },
	{ bin_string, 56, "core_pattern" },
	{ bin_intvec, 57, "panic_on_oops" },
	{ bin_intvec, 58, "soft-power" },
	{ bin_intvec, 59, "unaligned-trap" },
	{ bin_intvec, 60, "printk_ratelimit" },
	{ bin_intvec, 61, "printk_ratelimit_burst" },
	{ bin_dir, 62, "pty", bin_kernel_pty_table },
	{ bin_intvec, 63, "ngroups_max" },
	{ bin_intvec, 64, "scons-poweroff" },
	{ bin_intvec, 66, "unknown_nmi_panic" },
	{ bin_intvec, 67, "bootloader_type" },
	{ bin_intvec, 68, "randomize_va_space" },
	{ bin_intvec, 70, "spin_retry" },
	{ bin_intvec, 72, "ignore-unaligned-usertrap" },
	{ bin_intvec, 73, "compat-log" },
	{ bin_intvec, 74, "max_lock_depth" },
	{ bin_intvec, 76, "panic_on_unrecovered_nmi" },
	{},
};

// The name {2, 19} resolves here to "sys/vm/swappiness".
static constinit const bin_table bin_vm_table[] = {
	{ bin_intvec, 5, "overcommit_memory" },
	{ bin_intvec, 10, "page-cluster" },
	{ bin_intvec, 11, "dirty_background_ratio" },
	{ bin_intvec, 12, "dirty_ratio" },
	{ bin_intvec, 16, "overcommit_ratio" },
	{ bin_intvec, 19, "swappiness" },
	{ bin_intvec, 20, "lowmem_reserve_ratio" },
	{ bin_intvec, 21, "min_free_kbytes" },
	{ bin_intvec, 22, "max_map_count" },
	{ bin_intvec, 23, "laptop_mode" },
	{ bin_intvec, 24, "block_dump" },
	{ bin_intvec, 25, "hugetlb_shm_group" },
	{ bin_intvec, 26, "vfs_cache_pressure" },
	{ bin_intvec, 27, "legacy_va_layout" },
	{ bin_intvec, 29, "drop_caches" },
	{ bin_intvec, 30, "percpu_pagelist_fraction" },
	{ bin_intvec, 31, "zone_reclaim_mode" },
	{ bin_intvec, 32, "min_unmapped_ratio" },
	{ bin_intvec, 33, "panic_on_oom" },
	{ bin_intvec, 34, "vdso_enabled" },
	{ bin_intvec, 35, "min_slab_ratio" },
	{},
};

static constinit const bin_table bin_net_core_table[] = {
	{ bin_intvec, 1, "wmem_max" },
	{ bin_intvec, 2, "rmem_max" },
	{ bin_intvec, 3, "wmem_default" },
	{ bin_intvec, 4, "rmem_default" },
	{ bin_intvec, 6, "netdev_max_backlog" },
	{ bin_intvec, 8, "message_cost" },
	{ bin_intvec, 9, "message_burst" },
	{ bin_intvec, 10, "optmem_max" },
	{ bin_intvec, 17, "dev_weight" },
	{ bin_intvec, 18, "somaxconn" },
	{ bin_intvec, 19, "netdev_budget" },
	{ bin_intvec, 20, "xfrm_aevent_etime" },
	{ bin_intvec, 21, "xfrm_aevent_rseqth" },
	{ bin_intvec, 22, "warnings" },
	{},
};

static constinit const bin_table bin_net_unix_table[] = {
	{ bin_intvec, 3, "max_dgram_qlen" },
	{},
};

// Shared by "all", "default" and each interface, so a new entry appears under all three. The
// entries are not in numeric order, which does not matter while each number occurs once; with a
// duplicate the earlier entry would win.
static constinit const bin_table bin_net_ipv4_conf_all_table[] = {
	{ bin_intvec, 1, "forwarding" },
	{ bin_intvec, 2, "mc_forwarding" },
	{ bin_intvec, 4, "accept_redirects" },
	{ bin_intvec, 5, "secure_redirects" },
	{ bin_intvec, 6, "send_redirects" },
	{ bin_intvec, 7, "shared_media" },
	{ bin_intvec, 8, "rp_filter" },
	{ bin_intvec, 9, "accept_source_route" },
	{ bin_intvec, 3, "proxy_arp" },
	{ bin_intvec, 14, "medium_id" },
	{ bin_intvec, 10, "bootp_relay" },
	{ bin_intvec, 11, "log_martians" },
	{ bin_intvec, 12, "tag" },
	{ bin_intvec, 13, "arp_filter" },
	{ bin_intvec, 18, "arp_announce" },
	{ bin_intvec, 19, "arp_ignore" },
	{ bin_intvec, 21, "arp_accept" },
	{ bin_intvec, 22, "arp_notify" },
	{ bin_intvec, 15, "disable_xfrm" },
	{ bin_intvec, 16, "disable_policy" },
	{ bin_intvec, 17, "force_igmp_version" },
	{ bin_intvec, 20, "promote_secondaries" },
	{},
};

// The last real entry takes an interface index. The name {3, 5, 16, -2, 1} gives
// "sys/net/ipv4/conf/all/forwarding"; with 2 in place of -2, the fourth component is the name of
// the device with index 2 in the caller's network namespace.
static constinit const bin_table bin_net_ipv4_conf_table[] = {
	{ bin_dir, -2, "all", bin_net_ipv4_conf_all_table },
	{ bin_dir, -3, "default", bin_net_ipv4_conf_all_table },
	{ bin_dir, 0, nullptr, bin_net_ipv4_conf_all_table },
	{},
};

static constinit const bin_table bin_net_ipv4_neigh_default_table[] = {
	{ bin_intvec, 1, "mcast_solicit" },
	{ bin_intvec, 2, "ucast_solicit" },
	{ bin_intvec, 3, "app_solicit" },
	{ bin_intvec, 5, "base_reachable_time" },
	{ bin_intvec, 6, "delay_first_probe_time" },
	{ bin_intvec, 7, "gc_stale_time" },
	{ bin_intvec, 8, "unres_qlen" },
	{ bin_intvec, 9, "proxy_qlen" },
	{ bin_intvec, 13, "gc_interval" },
	{ bin_intvec, 14, "gc_thresh1" },
	{ bin_intvec, 15, "gc_thresh2" },
	{ bin_intvec, 16, "gc_thresh3" },
	{ bin_intvec, 17, "retrans_time_ms" },
	{ bin_intvec, 18, "base_reachable_time_ms" },
	{},
};

// Used below ipv4 and ipv6 alike, so a change here alters both trees.
static constinit const bin_table bin_net_ipv4_neigh_table[] = {
	{ bin_dir, -3, "default", bin_net_ipv4_neigh_default_table },
	{ bin_dir, 0, nullptr, bin_net_ipv4_neigh_default_table },
	{},
};

static constinit const bin_table bin_net_ipv4_route_table[] = {
	{ bin_intvec, 1, "flush" },
	{ bin_intvec, 4, "gc_thresh" },
	{ bin_intvec, 5, "max_size" },
	{ bin_intvec, 6, "gc_min_interval" },
	{ bin_intvec, 19, "gc_min_interval_ms" },
	{ bin_intvec, 7, "gc_timeout" },
	{ bin_intvec, 9, "redirect_load" },
	{ bin_intvec, 10, "redirect_number" },
	{ bin_intvec, 11, "redirect_silence" },
	{ bin_intvec, 12, "error_cost" },
	{ bin_intvec, 13, "error_burst" },
	{ bin_intvec, 14, "gc_elasticity" },
	{ bin_intvec, 15, "mtu_expires" },
	{ bin_intvec, 16, "min_pmtu" },
	{ bin_intvec, 17, "min_adv_mss" },
	{},
};

static constinit const bin_table bin_net_ipv4_netfilter_table[] = {
	{ bin_intvec, 1, "ip_conntrack_max" },
	{ bin_intvec, 14, "ip_conntrack_buckets" },
	{ bin_intvec, 15, "ip_conntrack_log_invalid" },
	{ bin_intvec, 17, "ip_conntrack_tcp_loose" },
	{ bin_intvec, 18, "ip_conntrack_tcp_be_liberal" },
	{ bin_intvec, 19, "ip_conntrack_tcp_max_retrans" },
	{ bin_intvec, 27, "ip_conntrack_count" },
	{ bin_intvec, 28, "ip_conntrack_checksum" },
	{},
};

// Mixes leaves and directories freely; the child pointer of the matched entry decides whether the
// walk goes on. {3, 5, 8} ends at "ip_forward", while {3, 5, 18} stops at a directory and fails.
static constinit const bin_table bin_net_ipv4_table[] = {
	{ bin_intvec, 8, "ip_forward" },
	{ bin_dir, 16, "conf", bin_net_ipv4_conf_table },
	{ bin_dir, 17, "neigh", bin_net_ipv4_neigh_table },
	{ bin_dir, 18, "route", bin_net_ipv4_route_table },
	{ bin_dir, 20, "netfilter", bin_net_ipv4_netfilter_table },
	{ bin_intvec, 33, "tcp_timestamps" },
	{ bin_intvec, 34, "tcp_window_scaling" },
	{ bin_intvec, 35, "tcp_sack" },
	{ bin_intvec, 36, "tcp_retrans_collapse" },
	{ bin_intvec, 37, "ip_default_ttl" },
	{ bin_intvec, 39, "ip_no_pmtu_disc" },
	{ bin_intvec, 88, "ip_nonlocal_bind" },
	{ bin_intvec, 40, "tcp_syn_retries" },
	{ bin_intvec, 76, "tcp_synack_retries" },
	{ bin_intvec, 77, "tcp_max_orphans" },
	{ bin_intvec, 78, "tcp_max_tw_buckets" },
	{ bin_intvec, 9, "ip_dynaddr" },
	{ bin_intvec, 45, "tcp_keepalive_time" },
	{ bin_intvec, 46, "tcp_keepalive_probes" },
	{ bin_intvec, 68, "tcp_keepalive_intvl" },
	{ bin_intvec, 47, "tcp_retries1" },
	{ bin_intvec, 48, "tcp_retries2" },
	{ bin_intvec, 49, "tcp_fin_timeout" },
	{ bin_intvec, 51, "tcp_syncookies" },
	{ bin_intvec, 66, "tcp_tw_recycle" },
	{ bin_intvec, 75, "tcp_abort_on_overflow" },
	{ bin_intvec, 52, "tcp_stdurg" },
	{ bin_intvec, 53, "tcp_rfc1337" },
	{ bin_intvec, 55, "tcp_max_syn_backlog" },
	{ bin_intvec, 56, "ip_local_port_range" },
	{ bin_intvec, 65, "igmp_max_memberships" },
	{ bin_intvec, 96, "igmp_max_msf" },
	{ bin_intvec, 69, "inet_peer_threshold" },
	{ bin_intvec, 70, "inet_peer_minttl" },
	{ bin_intvec, 71, "inet_peer_maxttl" },
	{ bin_intvec, 72, "inet_peer_gc_mintime" },
	{ bin_intvec, 73, "inet_peer_gc_maxtime" },
	{ bin_intvec, 74, "tcp_orphan_retries" },
	{ bin_intvec, 79, "tcp_fack" },
	{ bin_intvec, 80, "tcp_reordering" },
	{ bin_intvec, 81, "tcp_ecn" },
	{ bin_intvec, 82, "tcp_dsack" },
	{ bin_intvec, 83, "tcp_mem" },
	{ bin_intvec, 84, "tcp_wmem" },
	{ bin_intvec, 85, "tcp_rmem" },
	{ bin_intvec, 86, "tcp_app_win" },
	{ bin_intvec, 87, "tcp_adv_win_scale" },
	{ bin_intvec, 91, "tcp_tw_reuse" },
	{ bin_intvec, 92, "tcp_frto" },
	{ bin_intvec, 125, "tcp_frto_response" },
	{ bin_intvec, 93, "tcp_low_latency" },
	{ bin_intvec, 97, "tcp_no_metrics_save" },
	{ bin_intvec, 106, "tcp_moderate_rcvbuf" },
	{ bin_intvec, 107, "tcp_tso_win_divisor" },
	{ bin_string, 110, "tcp_congestion_control" },
	{ bin_intvec, 113, "tcp_mtu_probing" },
	{ bin_intvec, 114, "tcp_base_mss" },
	{ bin_intvec, 115, "tcp_workaround_signed_windows" },
	{ bin_intvec, 116, "tcp_dma_copybreak" },
	{ bin_intvec, 117, "tcp_slow_start_after_idle" },
	{ bin_intvec, 118, "cipso_cache_enable" },
	{ bin_intvec, 119, "cipso_cache_bucket_size" },
	{ bin_intvec, 120, "cipso_rbm_optfmt" },
	{ bin_intvec, 121, "cipso_rbm_strictvalid" },
	{ bin_string, 123, "tcp_allowed_congestion_control" },
	{ bin_intvec, 124, "tcp_max_ssthresh" },
	{ bin_intvec, 57, "icmp_echo_ignore_all" },
	{ bin_intvec, 58, "icmp_echo_ignore_broadcasts" },
	{ bin_intvec, 64, "icmp_ignore_bogus_error_responses" },
	{ bin_intvec, 109, "icmp_errors_use_inbound_ifaddr" },
	{ bin_intvec, 89, "icmp_ratelimit" },
	{ bin_intvec, 90, "icmp_ratemask" },
	{ bin_intvec, 41, "ipfrag_high_thresh" },
	{ bin_intvec, 42, "ipfrag_low_thresh" },
	{ bin_intvec, 43, "ipfrag_time" },
	{ bin_intvec, 94, "ipfrag_secret_interval" },
	{ bin_intvec, 2088, "ip_queue_maxlen" },
	{},
};

static constinit const bin_table bin_net_ipx_table[] = {
	{ bin_intvec, 1, "ipx_pprop_broadcasting" },
	{},
};

static constinit const bin_table bin_net_appletalk_table[] = {
	{ bin_intvec, 1, "aarp-expiry-time" },
	{ bin_intvec, 2, "aarp-tick-time" },
	{ bin_intvec, 3, "aarp-retransmit-limit" },
	{ bin_intvec, 4, "aarp-resolve-time" },
	{},
};

static constinit const bin_table bin_net_netrom_table[] = {
	{ bin_intvec, 1, "default_path_quality" },
	{ bin_intvec, 2, "obsolescence_count_initialiser" },
	{ bin_intvec, 3, "network_ttl_initialiser" },
	{ bin_intvec, 4, "transport_timeout" },
	{ bin_intvec, 5, "transport_maximum_tries" },
	{ bin_intvec, 6, "transport_acknowledge_delay" },
	{ bin_intvec, 7, "transport_busy_delay" },
	{ bin_intvec, 8, "transport_requested_window_size" },
	{ bin_intvec, 9, "transport_no_activity_timeout" },
	{ bin_intvec, 10, "routing_control" },
	{ bin_intvec, 11, "link_fails_count" },
	{ bin_intvec, 12, "reset" },
	{},
};

static constinit const bin_table bin_net_ax25_dev_table[] = {
	{ bin_intvec, 1, "ip_default_mode" },
	{ bin_intvec, 2, "ax25_default_mode" },
	{ bin_intvec, 3, "backoff_type" },
	{ bin_intvec, 4, "connect_mode" },
	{ bin_intvec, 5, "standard_window_size" },
	{ bin_intvec, 6, "extended_window_size" },
	{ bin_intvec, 7, "t1_timeout" },
	{ bin_intvec, 8, "t2_timeout" },
	{ bin_intvec, 9, "t3_timeout" },
	{ bin_intvec, 10, "idle_timeout" },
	{ bin_intvec, 11, "maximum_retry_count" },
	{ bin_intvec, 12, "maximum_packet_length" },
	{ bin_intvec, 13, "protocol" },
	{ bin_intvec, 14, "dama_slave_timeout" },
	{},
};

// Holds nothing but the interface entry, so the number at this level must be the index of an
// existing device.
static constinit const bin_table bin_net_ax25_table[] = {
	{ bin_dir, 0, nullptr, bin_net_ax25_dev_table },
	{},
};

static constinit const bin_table bin_net_rose_table[] = {
	{ bin_intvec, 1, "restart_request_timeout" },
	{ bin_intvec, 2, "call_request_timeout" },
	{ bin_intvec, 3, "reset_request_timeout" },
	{ bin_intvec, 4, "clear_request_timeout" },
	{ bin_intvec, 5, "acknowledge_hold_back_timeout" },
	{ bin_intvec, 6, "routing_control" },
	{ bin_intvec, 7, "link_fail_timeout" },
	{ bin_intvec, 8, "maximum_virtual_circuits" },
	{ bin_intvec, 9, "window_size" },
	{ bin_intvec, 10, "no_activity_timeout" },
	{},
};

static constinit const bin_table bin_net_ipv6_conf_all_table[] = {
	{ bin_intvec, 1, "forwarding" },
	{ bin_intvec, 2, "hop_limit" },
	{ bin_intvec, 3, "mtu" },
	{ bin_intvec, 4, "accept_ra" },
	{ bin_intvec, 5, "accept_redirects" },
	{ bin_intvec, 6, "autoconf" },
	{ bin_intvec, 7, "dad_transmits" },
	{ bin_intvec, 8, "router_solicitations" },
	{ bin_intvec, 9, "router_solicitation_interval" },
	{ bin_intvec, 10, "router_solicitation_delay" },
	{ bin_intvec, 11, "use_tempaddr" },
	{ bin_intvec, 12, "temp_valid_lft" },
	{ bin_intvec, 13, "temp_prefered_lft" },
	{ bin_intvec, 14, "regen_max_retry" },
	{ bin_intvec, 15, "max_desync_factor" },
	{ bin_intvec, 16, "max_addresses" },
	{ bin_intvec, 17, "force_mld_version" },
	{ bin_intvec, 18, "accept_ra_defrtr" },
	{ bin_intvec, 19, "accept_ra_pinfo" },
	{ bin_intvec, 20, "accept_ra_rtr_pref" },
	{ bin_intvec, 21, "router_probe_interval" },
	{ bin_intvec, 22, "accept_ra_rt_info_max_plen" },
	{ bin_intvec, 23, "proxy_ndp" },
	{ bin_intvec, 25, "accept_source_route" },
	{},
};

// Same layout as the ipv4 table of this kind, but with ipv6's own leaves, whose numbers differ: 2
// is "hop_limit" here and "mc_forwarding" there.
static constinit const bin_table bin_net_ipv6_conf_table[] = {
	{ bin_dir, -2, "all", bin_net_ipv6_conf_all_table },
	{ bin_dir, -3, "default", bin_net_ipv6_conf_all_table },
	{ bin_dir, 0, nullptr, bin_net_ipv6_conf_all_table },
	{},
};

static constinit const bin_table bin_net_ipv6_route_table[] = {
	{ bin_intvec, 2, "gc_thresh" },
	{ bin_intvec, 3, "max_size" },
	{ bin_intvec, 4, "gc_min_interval" },
	{ bin_intvec, 5, "gc_timeout" },
	{ bin_intvec, 6, "gc_interval" },
	{ bin_intvec, 7, "gc_elasticity" },
	{ bin_intvec, 8, "mtu_expires" },
	{ bin_intvec, 9, "min_adv_mss" },
	{ bin_intvec, 10, "gc_min_interval_ms" },
	{},
};

static constinit const bin_table bin_net_ipv6_icmp_table[] = {
	{ bin_intvec, 1, "ratelimit" },
	{},
};

// "neigh" points at the ipv4 table, since the entries below it are the same; the path still says
// ipv6 because it is built from the names passed on the way down.
static constinit const bin_table bin_net_ipv6_table[] = {
	{ bin_dir, 16, "conf", bin_net_ipv6_conf_table },
	{ bin_dir, 17, "neigh", bin_net_ipv4_neigh_table },
	{ bin_dir, 18, "route", bin_net_ipv6_route_table },
	{ bin_dir, 19, "icmp", bin_net_ipv6_icmp_table },
	{ bin_intvec, 20, "bindv6only" },
	{ bin_intvec, 21, "ip6frag_high_thresh" },
	{ bin_intvec, 22, "ip6frag_low_thresh" },
	{ bin_intvec, 23, "ip6frag_time" },
	{ bin_intvec, 24, "ip6frag_secret_interval" },
	{ bin_intvec, 25, "mld_max_msf" },
	{ bin_intvec, 2088, "ip6_queue_maxlen" },
	{},
};

static constinit const bin_table bin_net_x25_table[] = {
	{ bin_intvec, 1, "restart_request_timeout" },
	{ bin_intvec, 2, "call_request_timeout" },
	{ bin_intvec, 3, "reset_request_timeout" },
	{ bin_intvec, 4, "clear_request_timeout" },
	{ bin_intvec, 5, "acknowledgement_hold_back_timeout" },
	{ bin_intvec, 6, "x25_forward" },
	{},
};

static constinit const bin_table bin_net_token_ring_table[] = {
	{ bin_intvec, 1, "rif_timeout" },
	{},
};

static constinit const bin_table bin_net_decnet_conf_ethernet_table[] = {
	{ bin_intvec, 5, "forwarding" },
	{ bin_intvec, 1, "priority" },
	{ bin_intvec, 3, "t2" },
	{ bin_intvec, 4, "t3" },
	{},
};

// The negative numbers name fixed entries and are tried before the interface entry. All of them
// lead to the same leaves.
static constinit const bin_table bin_net_decnet_conf_table[] = {
	{ bin_dir, -7, "ethernet", bin_net_decnet_conf_ethernet_table },
	{ bin_dir, -6, "ipgre", bin_net_decnet_conf_ethernet_table },
	{ bin_dir, -5, "x25", bin_net_decnet_conf_ethernet_table },
	{ bin_dir, -4, "ppp", bin_net_decnet_conf_ethernet_table },
	{ bin_dir, -3, "ddcmp", bin_net_decnet_conf_ethernet_table },
	{ bin_dir, -2, "loopback", bin_net_decnet_conf_ethernet_table },
	{ bin_dir, 0, nullptr, bin_net_decnet_conf_ethernet_table },
	{},
};

// The only table that uses bin_dn_node_address; the other leaves are plain text or numbers.
static constinit const bin_table bin_net_decnet_table[] = {
	{ bin_dir, 10, "conf", bin_net_decnet_conf_table },
	{ bin_dn_node_address, 2, "node_address" },
	{ bin_string, 3, "node_name" },
	{ bin_string, 4, "default_device" },
	{ bin_intvec, 5, "time_wait" },
	{ bin_intvec, 6, "dn_count" },
	{ bin_intvec, 7, "di_count" },
	{ bin_intvec, 8, "dr_count" },
	{ bin_intvec, 9, "dst_gc_interval" },
	{ bin_intvec, 11, "no_fc_max_cwnd" },
	{ bin_intvec, 12, "decnet_mem" },
	{ bin_intvec, 13, "decnet_rmem" },
	{ bin_intvec, 14, "decnet_wmem" },
	{ bin_intvec, 255, "debug" },
	{},
};

static constinit const bin_table bin_net_sctp_table[] = {
	{ bin_intvec, 1, "rto_initial" },
	{ bin_intvec, 2, "rto_min" },
	{ bin_intvec, 3, "rto_max" },
	{ bin_intvec, 4, "rto_alpha_exp_divisor" },
	{ bin_intvec, 5, "rto_beta_exp_divisor" },
	{ bin_intvec, 6, "valid_cookie_life" },
	{ bin_intvec, 7, "association_max_retrans" },
	{ bin_intvec, 8, "path_max_retrans" },
	{ bin_intvec, 9, "max_init_retransmits" },
	{ bin_intvec, 10, "hb_interval" },
	{ bin_intvec, 11, "cookie_preserve_enable" },
	{ bin_intvec, 12, "max_burst" },
	{ bin_intvec, 13, "addip_enable" },
	{ bin_intvec, 14, "prsctp_enable" },
	{ bin_intvec, 15, "sndbuf_policy" },
	{ bin_intvec, 16, "sack_timeout" },
	{ bin_intvec, 17, "rcvbuf_policy" },
	{},
};

static constinit const bin_table bin_net_llc_llc2_timeout_table[] = {
	{ bin_intvec, 1, "ack" },
	{ bin_intvec, 2, "p" },
	{ bin_intvec, 3, "rej" },
	{ bin_intvec, 4, "busy" },
	{},
};

// An intermediate level with a single directory: {3, 18, 1, 1, 2} passes through it to
// "sys/net/llc/llc2/timeout/p".
static constinit const bin_table bin_net_llc_llc2_table[] = {
	{ bin_dir, 1, "timeout", bin_net_llc_llc2_timeout_table },
	{},
};

static constinit const bin_table bin_net_llc_station_table[] = {
	{ bin_intvec, 1, "ack_timeout" },
	{},
};

static constinit const bin_table bin_net_llc_table[] = {
	{ bin_dir, 1, "llc2", bin_net_llc_llc2_table },
	{ bin_dir, 2, "station", bin_net_llc_station_table },
	{},
};

static constinit const bin_table bin_net_netfilter_table[] = {
	{ bin_intvec, 1, "nf_conntrack_max" },
	{ bin_intvec, 14, "nf_conntrack_buckets" },
	{ bin_intvec, 15, "nf_conntrack_log_invalid" },
	{ bin_intvec, 17, "nf_conntrack_tcp_loose" },
	{ bin_intvec, 18, "nf_conntrack_tcp_be_liberal" },
	{ bin_intvec, 19, "nf_conntrack_tcp_max_retrans" },
	{ bin_intvec, 27, "nf_conntrack_count" },
	{ bin_intvec, 30, "nf_conntrack_frag6_low_thresh" },
	{ bin_intvec, 31, "nf_conntrack_frag6_high_thresh" },
	{ bin_intvec, 32, "nf_conntrack_checksum" },
	{},
};

static constinit const bin_table bin_net_irda_table[] = {
	{ bin_intvec, 1, "discovery" },
	{ bin_string, 2, "devname" },
	{ bin_intvec, 3, "debug" },
	{ bin_intvec, 4, "fast_poll_increase" },
	{ bin_intvec, 5, "discovery_slots" },
	{ bin_intvec, 6, "discovery_timeout" },
	{ bin_intvec, 7, "slot_timeout" },
	{ bin_intvec, 8, "max_baud_rate" },
	{ bin_intvec, 9, "min_tx_turn_time" },
	{ bin_intvec, 10, "max_tx_data_size" },
	{ bin_intvec, 11, "max_tx_window" },
	{ bin_intvec, 12, "max_noreply_time" },
	{ bin_intvec, 13, "warn_noreply_time" },
	{ bin_intvec, 14, "lap_keepalive_time" },
	{},
};

// 2089 is a leaf directly below "net", beside the directories, and names the same setting as entry
// 1 of the "netfilter" table by another path.
static constinit const bin_table bin_net_table[] = {
	{ bin_dir, 1, "core", bin_net_core_table },
	{ bin_dir, 4, "unix", bin_net_unix_table },
	{ bin_dir, 5, "ipv4", bin_net_ipv4_table },
	{ bin_dir, 6, "ipx", bin_net_ipx_table },
	{ bin_dir, 7, "appletalk", bin_net_appletalk_table },
	{ bin_dir, 8, "netrom", bin_net_netrom_table },
	{ bin_dir, 9, "ax25", bin_net_ax25_table },
	{ bin_dir, 11, "rose", bin_net_rose_table },
	{ bin_dir, 12, "ipv6", bin_net_ipv6_table },
	{ bin_dir, 13, "x25", bin_net_x25_table },
	{ bin_dir, 14, "token-ring", bin_net_token_ring_table },
	{ bin_dir, 15, "decnet", bin_net_decnet_table },
	{ bin_dir, 17, "sctp", bin_net_sctp_table },
	{ bin_dir, 18, "llc", bin_net_llc_table },
	{ bin_dir, 19, "netfilter", bin_net_netfilter_table },
	{ bin_dir, 412, "irda", bin_net_irda_table },
	{ bin_intvec, 2089, "nf_conntrack_max" },
	{},
};

static constinit const bin_table bin_fs_quota_table[] = {
	{ bin_intvec, 1, "lookups" },
	{ bin_intvec, 2, "drops" },
	{ bin_intvec, 3, "reads" },
	{ bin_intvec, 4, "writes" },
	{ bin_intvec, 5, "cache_hits" },
	{ bin_intvec, 6, "allocated_dquots" },
	{ bin_intvec, 7, "free_dquots" },
	{ bin_intvec, 8, "syncs" },
	{ bin_intvec, 9, "warnings" },
	{},
};

static constinit const bin_table bin_fs_xfs_table[] = {
	{ bin_intvec, 4, "irix_sgid_inherit" },
	{ bin_intvec, 5, "irix_symlink_mode" },
	{ bin_intvec, 6, "panic_mask" },
	{ bin_intvec, 7, "error_level" },
	{ bin_intvec, 8, "xfssyncd_centisecs" },
	{ bin_intvec, 13, "inherit_sync" },
	{ bin_intvec, 14, "inherit_nodump" },
	{ bin_intvec, 15, "inherit_noatime" },
	{ bin_intvec, 16, "xfsbufd_centisecs" },
	{ bin_intvec, 17, "age_buffer_centisecs" },
	{ bin_intvec, 19, "inherit_nosymlinks" },
	{ bin_intvec, 20, "rotorstep" },
	{ bin_intvec, 21, "inherit_nodefrag" },
	{ bin_intvec, 22, "filestream_centisecs" },
	{ bin_intvec, 12, "stats_clear" },
	{},
};

static constinit const bin_table bin_fs_inotify_table[] = {
	{ bin_intvec, 1, "max_user_instances" },
	{ bin_intvec, 2, "max_user_watches" },
	{ bin_intvec, 3, "max_queued_events" },
	{},
};

static constinit const bin_table bin_fs_ocfs2_nm_table[] = {
	{ bin_string, 1, "hb_ctl_path" },
	{},
};

// Another single-entry level, so the full name is {5, 988, 1, 1}, giving
// "sys/fs/ocfs2/nm/hb_ctl_path".
static constinit const bin_table bin_fs_ocfs2_table[] = {
	{ bin_dir, 1, "nm", bin_fs_ocfs2_nm_table },
	{},
};

// Entries 18 and 19 use bin_ulongvec, which matters only for the width of a long; the text is
// handled like that of the other numbers.
static constinit const bin_table bin_fs_table[] = {
	{ bin_intvec, 1, "inode-nr" },
	{ bin_intvec, 2, "inode-state" },
	{ bin_intvec, 7, "file-max" },
	{ bin_intvec, 8, "dentry-state" },
	{ bin_intvec, 11, "overflowuid" },
	{ bin_intvec, 12, "overflowgid" },
	{ bin_intvec, 13, "leases-enable" },
	{ bin_intvec, 14, "dir-notify-enable" },
	{ bin_intvec, 15, "lease-break-time" },
	{ bin_dir, 16, "quota", bin_fs_quota_table },
	{ bin_dir, 17, "xfs", bin_fs_xfs_table },
	{ bin_ulongvec, 18, "aio-nr" },
	{ bin_ulongvec, 19, "aio-max-nr" },
	{ bin_dir, 20, "inotify", bin_fs_inotify_table },
	{ bin_dir, 988, "ocfs2", bin_fs_ocfs2_table },
	{ bin_intvec, 69, "suid_dumpable" },
	{},
};

static constinit const bin_table bin_dev_raid_table[] = {
	{ bin_intvec, 1, "speed_limit_min" },
	{ bin_intvec, 2, "speed_limit_max" },
	{},
};

static constinit const bin_table bin_dev_mac_hid_table[] = {
	{ bin_intvec, 3, "mouse_button_emulation" },
	{ bin_intvec, 4, "mouse_button2_keycode" },
	{ bin_intvec, 5, "mouse_button3_keycode" },
	{},
};

static constinit const bin_table bin_dev_scsi_table[] = {
	{ bin_intvec, 1, "logging_level" },
	{},
};

static constinit const bin_table bin_dev_ipmi_table[] = {
	{ bin_intvec, 1, "poweroff_powercycle" },
	{},
};

static constinit const bin_table bin_dev_table[] = {
	{ bin_dir, 4, "raid", bin_dev_raid_table },
	{ bin_dir, 5, "mac_hid", bin_dev_mac_hid_table },
	{ bin_dir, 6, "scsi", bin_dev_scsi_table },
	{ bin_dir, 7, "ipmi", bin_dev_ipmi_table },
	{},
};

static constinit const bin_table bin_bus_isa_table[] = {
	{ bin_intvec, 1, "membase" },
	{ bin_intvec, 2, "portbase" },
	{ bin_intvec, 3, "portshift" },
	{},
};

static constinit const bin_table bin_bus_table[] = {
	{ bin_dir, 1, "isa", bin_bus_isa_table },
	{},
};

static constinit const bin_table bin_s390dbf_table[] = {
	{ bin_intvec, 5678, "debug_stoppable" },
	{ bin_intvec, 5679, "debug_active" },
	{},
};

static constinit const bin_table bin_sunrpc_table[] = {
	{ bin_intvec, 5, "udp_slot_table_entries" },
	{ bin_intvec, 6, "tcp_slot_table_entries" },
	{ bin_intvec, 7, "min_resvport" },
	{ bin_intvec, 8, "max_resvport" },
	{},
};

static constinit const bin_table bin_pm_table[] = {
	{ bin_intvec, 2, "cmode" },
	{ bin_intvec, 3, "p0" },
	{ bin_intvec, 4, "cm" },
	{},
};

// The first int of each name is looked up here. The entries are all directories, so a name of one
// number always fails.
static constinit const bin_table bin_root_table[] = {
	{ bin_dir, 1, "kernel", bin_kernel_table },
	{ bin_dir, 2, "vm", bin_vm_table },
	{ bin_dir, 3, "net", bin_net_table },
	{ bin_dir, 5, "fs", bin_fs_table },
	{ bin_dir, 7, "dev", bin_dev_table },
	{ bin_dir, 8, "bus", bin_bus_table },
	{ bin_dir, 9, "abi", bin_empty_table },
	{ bin_dir, 5677, "s390dbf", bin_s390dbf_table },
	{ bin_dir, 7249, "sunrpc", bin_sunrpc_table },
	{ bin_dir, 9899, "pm", bin_pm_table },
	{},
};

/*
 * The path below the /proc mount for the name, written into path (PATH_MAX
 * bytes), and the leaf's entry; -ENOTDIR when the name stops at a
 * directory, goes on past a leaf, or matches nothing.
 */
static const bin_table *get_sysctl(const int *name, int nlen, char *path)
{
	const bin_table *table = bin_root_table;
	// The path has no leading slash because it is opened relative to the root of the /proc mount.
	// len is the offset of the terminating NUL, where the next component is copied.
	size_t len = strlcpy(path, "sys/", PATH_MAX);
	// Interface indexes have meaning only within one network namespace, so the caller's own is
	// used.
	net *ns = current->nsproxy->net_ns;
	for (; nlen > 0; name++, nlen--) {
		int ctl_name = *name;
		const bin_table *entry = table;
		char ifname[IFNAMSIZ];
		const char *procname = nullptr;
		// Scans one level, and the first match wins. procname stays null if the terminator is
		// reached, which is how a miss is told from a hit below.
		for (; entry->convert; entry++) {
			if (!entry->ctl_name && !entry->procname) {
				// An index with no device does not end the search; the loop moves on to the next
				// entry, in these tables the terminator.
				net_device *dev = dev_get_by_index(ns, ctl_name);
				if (dev) {
					// The name is copied while the reference from dev_get_by_index is held, since
					// the device may go away after dev_put.
					strlcpy(ifname, dev->name, sizeof(ifname));
					dev_put(dev);
					procname = ifname;
					break;
				}
			} else if (entry->ctl_name == ctl_name) {
				procname = entry->procname;
				break;
			}
		}
		if (!procname)
			return reinterpret_cast<const bin_table *>(ERR_PTR(-ENOTDIR));
		// strlcpy returns the full length of its source even when it cuts the copy, so a path that
		// does not fit shows up as len reaching PATH_MAX.
		len += strlcpy(path + len, procname, PATH_MAX - len);
		if (len >= PATH_MAX)
			return reinterpret_cast<const bin_table *>(ERR_PTR(-ENOTDIR));
		if (!entry->child) {
			// nlen still counts the current number, so 1 means the name ends here. Anything more
			// goes on past a leaf: {1, 4, 1} fails although {1, 4} is valid.
			if (nlen != 1)
				break;
			return entry;
		}
		// Should the slash bring len to PATH_MAX, the next component is copied with size 0, which
		// writes nothing, and the length check then rejects the path.
		len += strlcpy(path + len, "/", PATH_MAX - len);
		table = entry->child;
	}
	return reinterpret_cast<const bin_table *>(ERR_PTR(-ENOTDIR));
}

// Resolves the name, opens the file with just the access the request needs and runs the leaf's
// converter on it. Returns the bytes stored in oldval or a negative errno.
static ssize_t binary_sysctl(const int *name, int nlen, void *oldval, size_t oldlen, void *newval, size_t newlen)
{
	// PATH_MAX bytes are too much for a kernel stack, so the path is allocated for the duration of
	// the call.
	char *path = static_cast<char *>(kmalloc(PATH_MAX, GFP_KERNEL));
	if (!path)
		return -ENOMEM;
	ssize_t result;
	const bin_table *table = get_sysctl(name, nlen, path);
	if (IS_ERR(table)) {
		result = PTR_ERR(table);
	} else {
		// The same conditions the converters test, so the open mode covers whatever half they will
		// carry out. A valid name with neither half succeeds with 0.
		bool reading = oldval && oldlen, writing = newval && newlen;
		result = 0;
		/* With neither value there is nothing to open. */
		if (reading || writing) {
			// One open serves both halves. Asking for no more than is needed lets a plain read
			// work on a file the caller may not write.
			unsigned flags = reading && writing ? O_RDWR : writing ? O_WRONLY : O_RDONLY;
			// The mount belongs to the caller's PID namespace, so the lookup does not depend on
			// where, or whether, /proc is mounted in its file tree.
			vfsmount *mnt = task_active_pid_ns(current)->proc_mnt;
			file *f = file_open_root(mnt->mnt_root, mnt, path, flags);
			// Meaningful only if the open failed; otherwise the converter's result replaces it.
			result = PTR_ERR(f);
			if (!IS_ERR(f)) {
				result = table->convert(f, oldval, oldlen, newval, newlen);
				// Drops the reference from file_open_root whatever the converter returned.
				fput(f);
			}
		}
	}
	// Shared by the failed lookup and the completed request, as both own the path buffer.
	kfree(path);
	return result;
}

/* Names already reported, by hash; a name whose bit another took stays quiet. */
static constinit unsigned long warn_once_bitmap[BITS_TO_LONGS(256)];

static void deprecated_sysctl_warning(const int *name, int nlen)
{
	/* The kernel version is what old system libraries ask for; a longer name is a caller's mistake. */
	if (nlen == 2 && name[0] == 1 && name[1] == 4)
		return;
	// Bounds the log traffic beyond the one report per bitmap bit, as a caller can supply many
	// different names.
	if (printk_ratelimit()) {
		// The line is built from several calls: KERN_CONT carries on the one begun here. The name
		// {1, 1} is shown as "1.1.".
		printk(KERN_INFO "warning: process `%s' used the deprecated sysctl system call with ", current->comm);
		for (int i = 0; i < nlen; i++)
			printk(KERN_CONT "%d.", name[i]);
		printk(KERN_CONT "\n");
	}
}

// Picks one of 256 bits from the whole name and reports the name only if that bit was clear. It
// runs before the lookup, so names that match nothing are reported as well.
static void warn_on_bintable(const int *name, int nlen)
{
	// Each number is mixed in by XOR and a multiplication that wraps at 32 bits, so both the
	// values and their order affect the result. A negative number is taken as its 32-bit pattern,
	// and an empty name leaves the starting value.
	u32 hash = 0x811c9dc5;
	for (int i = 0; i < nlen; i++)
		hash = (hash ^ u32(name[i])) * 0x01000193;
	if (!__test_and_set_bit(hash % 256, warn_once_bitmap))
		deprecated_sysctl_warning(name, nlen);
}

// Entry point of the call. Returns 0 or a negative errno; the length of the old value goes back
// through oldlenp instead of the return value.
long sys_sysctl(__sysctl_args *args)
{
	// The argument block is copied once, so the checks and the later use see the same pointers and
	// lengths even if the caller changes its memory meanwhile.
	__sysctl_args tmp;
	if (user_read_block(&tmp, args, sizeof(tmp)))
		return -EFAULT;
	// An old-value buffer without a length has no known size, so the request is refused before any
	// work is done.
	if (tmp.oldval && !tmp.oldlenp)
		return -EFAULT;
	// Stays 0 without oldlenp, which is possible only when oldval is null as well.
	size_t oldlen = 0;
	if (tmp.oldlenp && user_read_value(oldlen, tmp.oldlenp))
		return -EFAULT;
	// Must come before the copy: name has room for CTL_MAXNAME ints, and a negative count would
	// turn into a huge size_t. A count of 0 passes and fails later in get_sysctl, again with
	// -ENOTDIR.
	if (tmp.nlen < 0 || tmp.nlen > CTL_MAXNAME)
		return -ENOTDIR;
	int name[CTL_MAXNAME];
	if (user_read_block(name, tmp.name, sizeof(int) * size_t(tmp.nlen)))
		return -EFAULT;
	warn_on_bintable(name, tmp.nlen);
	ssize_t result = binary_sysctl(name, tmp.nlen, tmp.oldval, oldlen, tmp.newval, tmp.newlen);
	// Turns the byte count into the length to store. Reading "abc" and a newline through
	// bin_string stores 3 and returns 0.
	if (result >= 0) {
		oldlen = size_t(result);
		result = 0;
	}
	// Done on failure too, where oldlen still holds the caller's own value and is stored back
	// unchanged. A successful call without oldval stores 0. If this store fails, -EFAULT is
	// returned even though a new value may have been written already.
	if (tmp.oldlenp && user_write_value(oldlen, tmp.oldlenp))
		return -EFAULT;
	return result;
}
