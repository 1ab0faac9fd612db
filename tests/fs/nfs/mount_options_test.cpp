/*
 * Mount requests before any packet leaves: the text options, the device
 * name, the binary record's checks, the transports' time-outs, the
 * transfer-size rule and what a server's FSINFO reply makes of it, and the
 * sharing of one client record by mounts of the same server.
 */
#include <net/net_namespace.h>
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/in6.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "fs/nfs/internal.h"
#include "tests/ktest/exported.h"
#include "tests/ktest/log_text.h"

namespace {

/* Parses text (copied, as the parser cuts it in place) into fresh arguments. */
struct parsed {
	nfs_mount_args *args = nfs_alloc_parsed_mount_data();
	char text[256];
	// The value stays -1 when the arguments could not be allocated, which equals neither the
	// parser's 0 for a refusal nor its 1 for success.
	int ok = -1;
	explicit parsed(const char *options)
	{
		// The copy keeps at most 255 characters, and a longer option string would lose its tail
		// here without notice.
		strlcpy(text, options, sizeof(text));
		if (args)
			ok = nfs_parse_mount_options(text, args);
	}
	~parsed() { nfs_free_parsed_mount_data(args); }
};

KTEST(nfs_mount_options, values_out_of_range_are_refused_with_the_item_named)
{
	// Each entry holds a single item, so the refusal can come from nothing else. "port=65536" is
	// one past the largest 16-bit port, and "rsize=x" is no number at all.
	static const char *const cases[] = {"timeo=0", "retrans=0", "port=65536", "mountvers=4", "mountport=70000",
					    "minorversion=2", "rsize=x", "vers=5"};
	for (const char *c : cases) {
		// The mark is taken before the parse, so a line logged for an earlier case cannot satisfy
		// this one.
		u64 mark = ring_mark();
		parsed p(c);
		KT_EXPECT_EQ(p.ok, 0);
		// The fixed text takes 39 characters, the longest item, "mountport=70000", takes 15, and
		// the newline and the terminator take 2, so 56 of the 64 bytes are used at most.
		char want[64];
		snprintf(want, sizeof(want), "NFS: bad mount option value specified: %s\n", c);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
	}
}

KTEST(nfs_mount_options, flags_words_and_later_options_win)
{
	// The flags are compared whole, so a row checks what a later option clears as well as what it
	// sets. In "soft,hard,udp,nolock" the word hard removes the soft flag, udp leaves the TCP flag
	// unset and nolock brings three flags. The two local_lock values flock and posix add up, while
	// none clears both. A version of 0 belongs to the rows without vers=.
	struct {
		const char *text;
		unsigned flags, version;
	} cases[] = {
		{"soft,tcp,vers=3", NFS_MOUNT_SOFT | NFS_MOUNT_TCP | NFS_MOUNT_VER3, 3},
		{"soft,hard,udp,nolock", NFS_MOUNT_NONLM | NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL, 0},
		{"nolock,lock", 0, 0},
		{"vers=3,vers=2", 0, 2},
		{"lookupcache=pos,lookupcache=all", 0, 0},
		{"lookupcache=none", NFS_MOUNT_LOOKUP_CACHE_NONEG | NFS_MOUNT_LOOKUP_CACHE_NONE, 0},
		{"local_lock=flock,local_lock=posix", NFS_MOUNT_LOCAL_FLOCK | NFS_MOUNT_LOCAL_FCNTL, 0},
		{"local_lock=all,local_lock=none", 0, 0},
		{"noac,nocto,posix,noacl,nordirplus,nosharecache,noresvport",
		 NFS_MOUNT_NOAC | NFS_MOUNT_NOCTO | NFS_MOUNT_POSIX | NFS_MOUNT_NOACL | NFS_MOUNT_NORDIRPLUS |
			 NFS_MOUNT_UNSHARED | NFS_MOUNT_NORESVPORT,
		 0},
		{",,bg,intr,retry=3,,", 0, 0},
	};
	for (auto &c : cases) {
		// Empty items between commas must be skipped, and the words of the last row must be
		// accepted although they leave flags and version at 0.
		parsed p(c.text);
		KT_EXPECT_EQ(p.ok, 1);
		KT_EXPECT_EQ(p.args->flags, c.flags);
		KT_EXPECT_EQ(p.args->version, c.version);
	}
}

KTEST(nfs_mount_options, numbers_lifetimes_and_flavours)
{
	// The order counts: actimeo=9 sets the attribute lifetimes and the later acregmax=100 replaces
	// one of them, so acregmin and acdirmin still read 9.
	parsed p("rsize=32768,wsize=8192,timeo=7,retrans=5,actimeo=9,acregmax=100,port=2049,mountport=635,sec=sys");
	KT_ASSERT_EQ(p.ok, 1);
	KT_EXPECT_EQ(p.args->rsize, 32768u);
	KT_EXPECT_EQ(p.args->wsize, 8192u);
	KT_EXPECT_EQ(p.args->timeo, 7u);
	KT_EXPECT_EQ(p.args->retrans, 5u);
	KT_EXPECT_EQ(p.args->acregmin, 9u);
	KT_EXPECT_EQ(p.args->acregmax, 100u);
	KT_EXPECT_EQ(p.args->acdirmin, 9u);
	KT_EXPECT_EQ(p.args->nfs_server.port, 2049);
	KT_EXPECT_EQ(p.args->mount_server.port, 635);
	KT_EXPECT_EQ(p.args->auth_flavors[0], 1u);
	// Sizes, time-outs, lifetimes and ports leave no flag behind, so the one that sec= sets must
	// stand alone.
	KT_EXPECT_EQ(p.args->flags, NFS_MOUNT_SECFLAVOUR);

	// An empty string shows the defaults: lifetimes of 3 to 60 for files and 30 to 60 for
	// directories, TCP, and flavour 1.
	parsed d("");
	KT_EXPECT_EQ(d.args->acregmin, 3u);
	KT_EXPECT_EQ(d.args->acregmax, 60u);
	KT_EXPECT_EQ(d.args->acdirmin, 30u);
	KT_EXPECT_EQ(d.args->acdirmax, 60u);
	KT_EXPECT_EQ(d.args->nfs_server.protocol, XPRT_TRANSPORT_TCP);
	KT_EXPECT_EQ(d.args->auth_flavors[0], 1u);

	parsed k("sec=krb5p");
	// 390005 is the registered pseudo-flavour number of Kerberos 5 with privacy, so the name has
	// to become the number that is used in the protocol.
	KT_EXPECT_EQ(k.args->auth_flavors[0], 390005u);
	parsed bad("sec=krb6");
	KT_EXPECT_EQ(bad.ok, 0);

	parsed f("fsc,migration,nomigration");
	// The exact comparison shows that nomigration took back the bit that migration had set,
	// without touching the one from fsc.
	KT_EXPECT_EQ(f.args->options, NFS_OPTION_FSCACHE);
}

KTEST(nfs_mount_options, unknown_options_need_sloppy)
{
	u64 mark = ring_mark();
	parsed p("nosuchoption");
	KT_EXPECT_EQ(p.ok, 0);
	size_t len;
	// An unknown option is refused silently, unlike a bad value of a known option, so no text may
	// have been added since the mark.
	ring_text_since(mark, &len);
	KT_EXPECT_EQ(len, 0u);
	// The word sloppy comes after the unknown option and still excuses it, so the parser may not
	// give up at the first word it does not know. The tcp at the end must still take effect.
	parsed s("nosuchoption,sloppy,tcp");
	KT_EXPECT_EQ(s.ok, 1);
	KT_EXPECT_EQ(s.args->flags, NFS_MOUNT_TCP);
}

KTEST(nfs_mount_options, addresses_and_their_families)
{
	parsed a("addr=192.0.2.7,proto=udp");
	KT_ASSERT_EQ(a.ok, 1);
	const sockaddr_in *sin = reinterpret_cast<const sockaddr_in *>(&a.args->nfs_server.address);
	KT_EXPECT_EQ(sin->sin_family, AF_INET);
	KT_EXPECT_EQ(sin->sin_addr.s_addr, htonl(0xC0000207));
	KT_EXPECT_EQ(a.args->nfs_server.protocol, XPRT_TRANSPORT_UDP);

	u64 mark = ring_mark();
	// Here proto= comes before the address and in the first parse after it, so the two can be
	// compared only once both have been read.
	parsed v6("proto=tcp6,addr=192.0.2.7");
	KT_EXPECT_EQ(v6.ok, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: server address does not match proto= option\n"));

	mark = ring_mark();
	// No separate mount server address is given. The IPv4 address from addr= clashes with udp6,
	// and the message must name mountproto= rather than proto=.
	parsed m("addr=192.0.2.7,mountproto=udp6");
	KT_EXPECT_EQ(m.ok, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: mount server address does not match mountproto= option\n"));

	mark = ring_mark();
	parsed bad("addr=192.0.2.300");
	KT_EXPECT_EQ(bad.ok, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: bad IP address specified: addr=192.0.2.300\n"));

	parsed r("mountproto=rdma");
	KT_EXPECT_EQ(r.ok, 0);

	mark = ring_mark();
	// Both numbers are in range here. It is the combination that is refused, with a message of its
	// own instead of the one for a bad value.
	parsed minor("vers=3,minorversion=1");
	KT_EXPECT_EQ(minor.ok, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: mount option vers=3 does not support minorversion=1\n"));
	parsed v41("vers=4.1");
	KT_EXPECT_EQ(v41.ok, 1);
	KT_EXPECT_EQ(v41.args->minorversion, 1u);
}

KTEST(nfs_mount_options, device_names)
{
	// The field after is what the device string must read once the call has returned. A cut made
	// at the colon or a bracket has to be undone, even when the name is refused, while the cut at
	// a comma in the host part stays. A comma in the path belongs to the path.
	struct {
		const char *dev;
		int result;
		const char *host, *path, *after;
	} cases[] = {
		{"server:/export/a", 0, "server", "/export/a", "server:/export/a"},
		{"[2001:db8::1]:/p", 0, "2001:db8::1", "/p", "[2001:db8::1]:/p"},
		{"host,x:/p", 0, "host", "/p", "host"}, /* cut at the comma in place */
		{"host:/a,b", 0, "host", "/a,b", "host:/a,b"},
		{"nocolon", -EINVAL, nullptr, nullptr, "nocolon"},
		{"[2001:db8::1]/p", -EINVAL, nullptr, nullptr, "[2001:db8::1]/p"},
		{"muchtoolonghost:/p", -ENAMETOOLONG, nullptr, nullptr, "muchtoolonghost:/p"},
		{"h:/much/too/long/path", -ENAMETOOLONG, nullptr, nullptr, "h:/much/too/long/path"},
	};
	for (auto &c : cases) {
		char dev[32];
		strlcpy(dev, c.dev, sizeof(dev));
		char *host = nullptr, *path = nullptr;
		// Both limits are 12. The 11 characters of "2001:db8::1" fit with their terminator, while
		// the 15 of "muchtoolonghost" and the 19 of "/much/too/long/path" do not.
		KT_EXPECT_EQ(nfs_parse_devname(dev, &host, 12, &path, 12), c.result);
		if (c.result == 0) {
			KT_EXPECT_STREQ(host, c.host);
			KT_EXPECT_STREQ(path, c.path);
		}
		KT_EXPECT_STREQ(dev, c.after);
		// The caller owns the two strings. They start as null and kfree accepts null, so cases
		// that produced no string are released in the same way.
		kfree(host);
		kfree(path);
	}
}

KTEST(nfs_mount_options, a_binary_record_with_a_bad_handle_or_no_address_is_refused)
{
	static nfs_mount_data data;
	// The first two rows stand on either side of the valid handle sizes: an empty handle, and 65
	// bytes, one more than the 64 that NFS version 3 allows. The other rows carry a handle of 32
	// bytes, so that their refusal comes from the version, the flags or the address.
	struct {
		int version;
		unsigned flags;
		u16 fhsize;
		u32 addr;
		int result;
	} cases[] = {
		{4, NFS_MOUNT_VER3, 0, 0x0100000a, -EINVAL},
		{4, NFS_MOUNT_VER3, 65, 0x0100000a, -EINVAL},
		{3, NFS_MOUNT_VER3, 32, 0x0100000a, -EINVAL},       /* version 3 records know no NFS version 3 */
		{4, NFS_MOUNT_SECFLAVOUR, 32, 0x0100000a, -EINVAL}, /* nor flavours before version 5 */
		{6, 0, 32, 0, -EINVAL},                             /* no server address */
	};
	for (auto &c : cases) {
		// The record is static and keeps the last case's bytes, so it is cleared to make each
		// refusal depend on its own row.
		memset(&data, 0, sizeof(data));
		data.version = c.version;
		data.flags = c.flags;
		data.root.size = c.fhsize;
		data.addr.sin_family = AF_INET;
		data.addr.sin_addr = c.addr;
		// Code that looked for a terminator here would run past the field, so the name has to be
		// read within the size of its array.
		memset(data.hostname, 'h', sizeof(data.hostname)); /* not terminated */
		dentry *d = nfs_fs_mount(&nfs_fs_type, 0, "h:/e", &data);
		KT_EXPECT_EQ(PTR_ERR(d), (long)c.result);
	}
	KT_EXPECT_EQ(PTR_ERR(nfs_fs_mount(&nfs_fs_type, 0, "h:/e", nullptr)), (long)-EINVAL);
	// The same data argument carries text as well as the binary record. The text is an array and
	// not a literal because the parser writes into it.
	char text[] = "vers=3";
	KT_EXPECT_EQ(PTR_ERR(nfs_fs_mount(&nfs_fs_type, 0, "h:/e", text)), (long)-EINVAL); /* no addr= */
}

/* Each field of the version-4 record in turn; every case is refused before any packet. */
KTEST(nfs_mount_options, a_version_4_binary_record_is_checked_field_by_field)
{
	static sockaddr_in sin;
	static sockaddr_in none;
	static int flavours[2] = {1, 1};
	// The buffer covers the longest length claimed below, 4,097, and is filled without a zero
	// byte, so the lengths in the record alone say where a string ends.
	static char text[4100];
	static nfs4_mount_data data;
	memset(text, 'x', sizeof(text));
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = 0x0100000a;
	none.sin_family = AF_INET;
	// The record takes addresses of 32 bits. The cast keeps a pointer whole only if it fits in
	// them, so what is passed through here has static storage and none of it is on the stack.
	auto at = [](const void *p) { return (u32)(unsigned long)p; };
	// An address length of 129 is one more than a sockaddr_storage holds. The last rows move one
	// field at a time past its limit: a host of 256 is refused, then 255 passes so that the path
	// of 4,097 is what fails, then 4,096 passes so that the client address of 17 fails.
	struct {
		unsigned addrlen;
		const sockaddr_in *addr;
		int nflavours;
		unsigned host, path, client;
		bool user_limit;
		long result;
	} cases[] = {
		{0, &sin, 0, 1, 1, 0, false, -EINVAL},
		{129, &sin, 0, 1, 1, 0, false, -EINVAL},
		{sizeof(sin), &sin, 0, 1, 1, 0, true, -EFAULT}, /* a kernel address given as the user's */
		{sizeof(none), &none, 0, 1, 1, 0, false, -EINVAL},
		{sizeof(sin), &sin, 2, 1, 1, 0, false, -EINVAL},
		{sizeof(sin), &sin, 1, 256, 1, 0, false, -ENAMETOOLONG},
		{sizeof(sin), &sin, 1, 255, 4097, 0, false, -ENAMETOOLONG},
		{sizeof(sin), &sin, 0, 255, 4096, 17, false, -ENAMETOOLONG},
	};
	for (auto &c : cases) {
		memset(&data, 0, sizeof(data));
		data.version = 1;
		data.host_addrlen = c.addrlen;
		data.host_addr = at(c.addr);
		data.auth_flavourlen = c.nflavours;
		data.auth_flavours = at(flavours);
		data.hostname = {c.host, at(text)};
		data.mnt_path = {c.path, at(text)};
		data.client_addr = {c.client, at(text)};
		unsigned long old = get_addr_limit();
		// The pointers in the record are kernel addresses, so copying from them needs the kernel
		// limit. The one row that keeps the user limit must fail with -EFAULT at its first copy.
		set_addr_limit(c.user_limit ? USER_ADDR_LIMIT : KERNEL_ADDR_LIMIT);
		dentry *d = nfs_fs_mount(&nfs4_fs_type, 0, "h:/e", &data);
		// The old limit returns before the result is checked, so neither the next case nor a later
		// test runs under a changed one.
		set_addr_limit(old);
		KT_EXPECT_EQ(PTR_ERR(d), c.result);
	}
}

KTEST(nfs_mount_options, transport_time_outs)
{
	// The user's timeo is in tenths of a second and the results are in ticks of a millisecond. For
	// TCP with 10 and 5, the first wait is 1,000, each retry adds 1,000, and the maximum is 1,000
	// + 5 * 1,000 = 6,000. TCP waits are capped at 600,000 and UDP ones at 60,000. A timeo of
	// 42,949,673 times 100 is 4,294,967,300, which 32 bits would turn into 4 instead of the cap.
	struct {
		int proto;
		unsigned timeo, retrans;
		unsigned long initval, increment, maxval;
		unsigned retries;
		unsigned char exponential;
	} cases[] = {
		{XPRT_TRANSPORT_TCP, 0, 0, 60000, 60000, 180000, 2, 0},
		{XPRT_TRANSPORT_UDP, 0, 0, 1100, 0, 60000, 3, 1},
		{XPRT_TRANSPORT_TCP, 7000, 0, 600000, 600000, 600000, 2, 0},
		{XPRT_TRANSPORT_TCP, 10, 5, 1000, 1000, 6000, 5, 0},
		{XPRT_TRANSPORT_UDP, 700, 1, 60000, 0, 60000, 1, 1},
		/* tenths of a second from the user: the product would wrap 32 bits */
		{XPRT_TRANSPORT_UDP, 42949673, 0, 60000, 0, 60000, 3, 1},
		{XPRT_TRANSPORT_TCP, 0xFFFFFFFF, 0xFFFFFFFF, 600000, 600000, 600000, 0xFFFFFFFF, 0},
	};
	for (auto &c : cases) {
		rpc_timeout to = {};
		nfs_init_timeout_values(&to, c.proto, c.timeo, c.retrans);
		KT_EXPECT_EQ(to.to_initval, c.initval);
		// UDP doubles its wait instead of adding to it, so its increment is not compared and the 0
		// in those rows is a filler.
		if (c.proto == XPRT_TRANSPORT_TCP)
			KT_EXPECT_EQ(to.to_increment, c.increment);
		KT_EXPECT_EQ(to.to_maxval, c.maxval);
		KT_EXPECT_EQ(to.to_retries, c.retries);
		KT_EXPECT_EQ(to.to_exponential, c.exponential);
	}
}

KTEST(nfs_mount_options, transfer_sizes_are_powers_of_two_of_at_most_8192)
{
	// A size is cut down to a power of two, 3,000 to 2,048 and 8,191 to 4,096, and bits is its
	// logarithm, 11 and 12 here. The values 0 and 100 are too small to use and give the default of
	// 4,096 rather than a smaller power.
	struct {
		unsigned long in, out;
		unsigned char bits;
	} cases[] = {{32768, 8192, 13}, {3000, 2048, 11}, {100, 4096, 12}, {1024, 1024, 10}, {0, 4096, 12},
		     {8191, 4096, 12}, {0xFFFFFFFF, 8192, 13}};
	for (auto &c : cases) {
		unsigned char bits = 0;
		KT_EXPECT_EQ(nfs_block_size(c.in, &bits), c.out);
		KT_EXPECT_EQ(bits, c.bits);
	}
}

/* A server that answers FSINFO and PATHCONF from a record, over a transport of a given payload. */
struct fsinfo_report {
	// A test fills this shared record before it probes, and the stub procedures below answer from
	// it. The fields snd and rcv go the other way: note_bufsize stores there what the probe asked
	// of the transport.
	u32 rtpref, rtmax, wtpref, wtmax, dtpref, wtmult, namelen;
	int pathconf_error;
	size_t snd, rcv;
} report;

int report_fsinfo(nfs_server *, nfs_fh *, nfs_fsinfo *info)
{
	info->rtpref = report.rtpref;
	info->rtmax = report.rtmax;
	info->wtpref = report.wtpref;
	info->wtmax = report.wtmax;
	info->dtpref = report.dtpref;
	info->wtmult = report.wtmult;
	// The number needs 47 bits, so a field narrowed to 32 on the way to the server record would
	// show.
	info->maxfilesize = 0x7fffffffffffull;
	info->time_delta = {1, 500};
	return 0;
}

int report_pathconf(nfs_server *, nfs_fh *, nfs_pathconf *info)
{
	// The length is filled in even when an error is returned, so a caller that used the reply of a
	// failed PATHCONF would be noticed.
	info->max_namelen = report.namelen;
	return report.pathconf_error;
}

void note_bufsize(rpc_xprt *, size_t snd, size_t rcv)
{
	report.snd = snd;
	report.rcv = rcv;
}

struct probed {
	// The records made below point into these two members, so a probed object must stay where it
	// was built and outlive their use.
	nfs_rpc_ops ops = {};
	rpc_xprt_ops xops = {};
	rpc_xprt *xprt = static_cast<rpc_xprt *>(kmalloc(sizeof(rpc_xprt), GFP_KERNEL | __GFP_ZERO));
	rpc_clnt *clnt = static_cast<rpc_clnt *>(kmalloc(sizeof(rpc_clnt), GFP_KERNEL | __GFP_ZERO));
	nfs_client *clp = static_cast<nfs_client *>(kmalloc(sizeof(nfs_client), GFP_KERNEL | __GFP_ZERO));
	nfs_server *server = nfs_alloc_server();
	nfs_fattr *fattr = nfs_alloc_fattr();
	// The constructor connects nothing if one allocation failed, so a test has to check this
	// before it probes.
	bool ok() const { return xprt && clnt && clp && server && fattr; }
	explicit probed(size_t payload)
	{
		ops.version = 3;
		ops.fsinfo = report_fsinfo;
		ops.pathconf = report_pathconf;
		xops.set_buffer_size = note_bufsize;
		if (!ok())
			return;
		xprt->ops = &xops;
		xprt->max_payload = payload;
		clnt->cl_xprt = xprt;
		clp->rpc_ops = &ops;
		// A zeroed list head is not an empty list: its null links would be followed by the first
		// walk over it.
		INIT_LIST_HEAD(&clp->cl_superblocks);
		server->nfs_client = clp;
		server->client = clnt;
	}
	~probed()
	{
		if (server) {
			// The client records are bare zeroed blocks that were never registered or counted.
			// They are unhooked so that releasing the server does not release them too, and are
			// freed by hand below.
			server->nfs_client = nullptr;
			server->client = ERR_PTR<rpc_clnt>(-EINVAL);
			nfs_free_server(server);
		}
		nfs_free_fattr(fattr);
		kfree(clp);
		kfree(clnt);
		kfree(xprt);
	}
};

KTEST(nfs_mount_options, fsinfo_sizes_are_cut_to_the_block_size_rule_the_maxima_and_the_payload)
{
	// In the second row rtpref 3,000 becomes 2,048, wtpref 100 becomes the default 4,096, and
	// dtpref 1,000 would also become 4,096 but is held to the read size, 2,048. In the fourth,
	// rtmax 3,000 cuts the reads to 2,048, while wtmax 512 is itself too small for the block rule
	// and gives 4,096. Page counts round up, so 2,048 bytes take one page of 4,096.
	struct {
		u32 rtpref, rtmax, wtpref, wtmax, dtpref, wtmult;
		size_t payload;
		unsigned preset_rsize;
		unsigned rsize, rpages, wsize, wpages, dtsize, wtmult_out;
	} cases[] = {
		{32768, 65536, 32768, 65536, 32768, 4096, 1 << 20, 0, 8192, 2, 8192, 2, 8192, 4096},
		{3000, 0, 100, 0, 1000, 3000, 1 << 20, 0, 2048, 1, 4096, 1, 2048, 2048},
		/* a maximum below 512 limits nothing; one of 512 or more does */
		{8192, 511, 8192, 256, 8192, 0, 1 << 20, 0, 8192, 2, 8192, 2, 8192, 0},
		{8192, 3000, 8192, 512, 8192, 1, 1 << 20, 0, 2048, 1, 4096, 1, 2048, 1},
		/* the transport's payload caps both; a size from the mount is kept */
		{8192, 0, 8192, 0, 8192, 0, 6000, 0, 4096, 1, 4096, 1, 4096, 0},
		{8192, 0, 8192, 0, 8192, 0, 1 << 20, 1024, 1024, 1, 8192, 2, 1024, 0},
	};
	for (auto &c : cases) {
		probed p(c.payload);
		KT_ASSERT_TRUE(p.ok());
		report = {c.rtpref, c.rtmax, c.wtpref, c.wtmax, c.dtpref, c.wtmult, 200, 0, 0, 0};
		// A preset of 0 leaves the choice to the server's reply. In the last row 1,024 is kept
		// although the server prefers 8,192.
		p.server->rsize = c.preset_rsize;
		// The server would answer 200, so a PATHCONF that was sent after all would change this
		// number.
		p.server->namelen = 100;
		KT_EXPECT_EQ(nfs_probe_fsinfo(p.server, nullptr, p.fattr), 0);
		KT_EXPECT_EQ(p.server->rsize, c.rsize);
		KT_EXPECT_EQ(p.server->rpages, c.rpages);
		KT_EXPECT_EQ(p.server->backing_dev_info.ra_pages, 15ul * c.rpages);
		KT_EXPECT_EQ(p.server->wsize, c.wsize);
		KT_EXPECT_EQ(p.server->wpages, c.wpages);
		KT_EXPECT_EQ(p.server->dtsize, c.dtsize);
		KT_EXPECT_EQ(p.server->wtmult, c.wtmult_out);
		// Sending is sized by wsize and receiving by rsize. The last row, with 8,192 against
		// 1,024, would show the two being swapped.
		KT_EXPECT_EQ(report.snd, (size_t)c.wsize + 100);
		KT_EXPECT_EQ(report.rcv, (size_t)c.rsize + 100);
		KT_EXPECT_EQ(p.server->namelen, 100u); /* set: no PATHCONF */
		KT_EXPECT_EQ(p.server->maxfilesize, 0x7fffffffffffull);
		KT_EXPECT_EQ(p.server->time_delta.tv_nsec, 500);
	}
}

KTEST(nfs_mount_options, noac_zeroes_the_attribute_times_and_pathconf_fills_only_a_missing_name_length)
{
	static const int pathconf_errors[] = {0, -EIO};
	for (int pathconf_error : pathconf_errors) {
		probed p(1 << 20);
		KT_ASSERT_TRUE(p.ok());
		report = {8192, 0, 8192, 0, 8192, 0, 200, pathconf_error, 0, 0};
		p.server->flags = NFS_MOUNT_NOAC;
		// The times start above zero, so the zero sum below proves that they were cleared.
		p.server->acregmin = p.server->acregmax = p.server->acdirmin = p.server->acdirmax = 30000;
		// The probe succeeds in both runs: a failing PATHCONF costs the name length, which stays
		// 0, and not the mount.
		KT_EXPECT_EQ(nfs_probe_fsinfo(p.server, nullptr, p.fattr), 0);
		KT_EXPECT_EQ(p.server->acregmin + p.server->acregmax + p.server->acdirmin + p.server->acdirmax, 0ul);
		KT_EXPECT_EQ(p.server->namelen, pathconf_error ? 0u : 200u);
	}
}

/* A version whose client records are made without a transport; init fails with init_error. */
int init_error;
nfs_rpc_ops share_ops;
nfs_subversion share_sv;

nfs_client *share_init(nfs_client *clp, const rpc_timeout *, const char *, int)
{
	// The state is set before the reference is dropped, because the put may release the record.
	nfs_mark_client_ready(clp, init_error);
	if (init_error) {
		nfs_put_client(clp);
		return ERR_PTR<nfs_client>(init_error);
	}
	return clp;
}

nfs_client *get_shared(const char *host, u32 addr, u16 port, int proto)
{
	// Address and port arrive in host byte order and are converted here. The structure is local,
	// and init points at it just for the length of the call.
	sockaddr_in sin = {};
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = htonl(addr);
	sin.sin_port = htons(port);
	nfs_client_initdata init = {
		.init_flags = 1UL << NFS_CS_NORESVPORT,
		.hostname = host,
		.addr = reinterpret_cast<const sockaddr *>(&sin),
		.addrlen = sizeof(sin),
		.nfs_mod = &share_sv,
		.proto = proto,
		.minorversion = 0,
		.net = &init_net,
	};
	return nfs_get_client(&init, nullptr, nullptr, 1);
}

KTEST(nfs_mount_options, mounts_of_one_server_share_its_client_and_a_failed_one_is_never_matched)
{
	share_ops.version = 3;
	share_ops.alloc_client = nfs_alloc_client;
	share_ops.init_client = share_init;
	share_ops.free_client = nfs_free_client;
	share_sv.rpc_ops = &share_ops;
	share_sv.rpc_vers = &nfs_version3;
	init_error = 0;

	nfs_client *a = get_shared("srv", 0x0a000001, 2049, XPRT_TRANSPORT_TCP);
	KT_ASSERT_TRUE(!IS_ERR(a));
	KT_EXPECT_EQ(a->cl_cons_state, 0);
	KT_EXPECT_EQ(a->cl_flags, 1UL << NFS_CS_NORESVPORT);
	// The host name differs and the record is still shared, so the match goes by address, port and
	// transport. Each successful call takes a reference, hence the count of 2 below.
	nfs_client *same = get_shared("other-name", 0x0a000001, 2049, XPRT_TRANSPORT_TCP);
	KT_EXPECT_TRUE(same == a);
	KT_EXPECT_EQ(a->cl_count, 2);
	// The next two requests differ from the first in one point each, the port and then the
	// transport, and each needs a record of its own.
	nfs_client *port = get_shared("srv", 0x0a000001, 2050, XPRT_TRANSPORT_TCP);
	nfs_client *udp = get_shared("srv", 0x0a000001, 2049, XPRT_TRANSPORT_UDP);
	KT_EXPECT_TRUE(!IS_ERR(port) && port != a);
	KT_EXPECT_TRUE(!IS_ERR(udp) && udp != a && udp != port);

	init_error = -EIO;
	// The address is a new one, so that a record has to be made and share_init runs into the
	// error; an address already in use would just be shared.
	KT_EXPECT_EQ(PTR_ERR(get_shared("srv", 0x0a000009, 2049, XPRT_TRANSPORT_TCP)), (long)-EIO);
	init_error = 0;
	// The record is marked as failed while a and same still hold it. It still exists, so the next
	// request has to pass over it and make another.
	nfs_mark_client_ready(a, -EIO);
	nfs_client *again = get_shared("srv", 0x0a000001, 2049, XPRT_TRANSPORT_TCP);
	KT_EXPECT_TRUE(!IS_ERR(again) && again != a);
	// The record in a appears twice because it is held twice, and each entry gives back one
	// reference.
	nfs_client *held[] = {a, same, port, udp, again};
	for (nfs_client *c : held)
		if (!IS_ERR(c))
			nfs_put_client(c);
}

KTEST(nfs_mount_options, addresses_match_without_ports_and_link_local_ones_by_scope)
{
	sockaddr_in a4 = {}, b4 = {};
	a4.sin_family = b4.sin_family = AF_INET;
	a4.sin_addr.s_addr = b4.sin_addr.s_addr = htonl(0x0a000001);
	a4.sin_port = htons(1);
	b4.sin_port = htons(2);
	sockaddr_in6 ll1 = {}, ll2 = {}, g1 = {}, g2 = {};
	ll1.sin6_family = ll2.sin6_family = g1.sin6_family = g2.sin6_family = AF_INET6;
	// These bytes make fe80::1, a link-local address, in ll1 and ll2, and 2000::1, a global one,
	// in g1 and g2.
	ll1.sin6_addr.s6_addr[0] = ll2.sin6_addr.s6_addr[0] = 0xfe;
	ll1.sin6_addr.s6_addr[1] = ll2.sin6_addr.s6_addr[1] = 0x80;
	ll1.sin6_addr.s6_addr[15] = ll2.sin6_addr.s6_addr[15] = 1;
	g1.sin6_addr.s6_addr[0] = g2.sin6_addr.s6_addr[0] = 0x20;
	g1.sin6_addr.s6_addr[15] = g2.sin6_addr.s6_addr[15] = 1;
	// Within each pair nothing but the scope differs. That must part the link-local addresses,
	// which mean something on one link only, and not the global ones.
	ll1.sin6_scope_id = g1.sin6_scope_id = 1;
	ll2.sin6_scope_id = g2.sin6_scope_id = 2;
	sockaddr_in6 ll1_same = ll1;
	ll1_same.sin6_port = htons(9);
	// A family that is neither IPv4 nor IPv6 does not match, even when an address is compared with
	// itself.
	sockaddr un = {};
	un.sa_family = AF_UNIX;
	auto sa = [](const void *p) { return static_cast<const sockaddr *>(p); };
	struct {
		const void *a, *b;
		int match;
	} cases[] = {{&a4, &b4, 1}, {&ll1, &ll1_same, 1}, {&ll1, &ll2, 0}, {&g1, &g2, 1},
		     {&a4, &g1, 0}, {&un, &un, 0}};
	for (auto &c : cases)
		KT_EXPECT_EQ(nfs_sockaddr_match_ipaddr(sa(c.a), sa(c.b)), c.match);
}

/* The version-4 client builds its clients and servers on these; as a module it links against them. */
KTEST(nfs_mount_options, what_another_version_builds_on_is_exported)
{
	// A name that is not listed is not checked, so a function that another version's module comes
	// to need also needs an entry here.
	static const offered_symbol calls[] = {
		OFFERED(register_nfs_version), OFFERED(unregister_nfs_version), OFFERED(nfs_alloc_client),
		OFFERED(nfs_free_client), OFFERED(nfs_put_client), OFFERED(nfs_mark_client_ready),
		OFFERED(nfs_wait_client_init_complete), OFFERED(nfs_get_client), OFFERED(nfs_create_rpc_client),
		OFFERED(nfs_sockaddr_match_ipaddr), OFFERED(nfs_init_timeout_values), OFFERED(nfs_alloc_server),
		OFFERED(nfs_free_server), OFFERED(nfs_server_copy_userdata), OFFERED(nfs_init_server_rpcclient),
		OFFERED(nfs_probe_fsinfo), OFFERED(nfs_server_insert_lists), OFFERED(nfs_clone_server),
		OFFERED(nfs_block_size), OFFERED(nfs_server_set_rwsize),
	};
	KT_EXPECT_STREQ(not_exported(calls, ARRAY_SIZE(calls)), "");
}

} // namespace
