/*
 * Mount requests before any packet leaves: the text options, the device
 * name, the binary record's checks, the transports' time-outs and the
 * transfer-size rule.
 */
#include <net/sunrpc/xprt.h>
#include <qarno/errno.h>
#include <qarno/in.h>
#include <qarno/ktest.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

#include "fs/nfs/internal.h"
#include "tests/ktest/log_text.h"

namespace {

/* Parses text (copied, as the parser cuts it in place) into fresh arguments. */
struct parsed {
	nfs_mount_args *args = nfs_alloc_parsed_mount_data();
	char text[256];
	int ok = -1;
	explicit parsed(const char *options)
	{
		strlcpy(text, options, sizeof(text));
		if (args)
			ok = nfs_parse_mount_options(text, args);
	}
	~parsed() { nfs_free_parsed_mount_data(args); }
};

KTEST(nfs_mount_options, values_out_of_range_are_refused_with_the_item_named)
{
	static const char *const cases[] = {"timeo=0", "retrans=0", "port=65536", "mountvers=4", "mountport=70000",
					    "minorversion=2", "rsize=x", "vers=5"};
	for (const char *c : cases) {
		u64 mark = ring_mark();
		parsed p(c);
		KT_EXPECT_EQ(p.ok, 0);
		char want[64];
		snprintf(want, sizeof(want), "NFS: bad mount option value specified: %s\n", c);
		KT_EXPECT_TRUE(ring_logged_since(mark, want));
	}
}

KTEST(nfs_mount_options, flags_words_and_later_options_win)
{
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
		parsed p(c.text);
		KT_EXPECT_EQ(p.ok, 1);
		KT_EXPECT_EQ(p.args->flags, c.flags);
		KT_EXPECT_EQ(p.args->version, c.version);
	}
}

KTEST(nfs_mount_options, numbers_lifetimes_and_flavours)
{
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
	KT_EXPECT_EQ(p.args->flags, NFS_MOUNT_SECFLAVOUR);

	parsed d("");
	KT_EXPECT_EQ(d.args->acregmin, 3u);
	KT_EXPECT_EQ(d.args->acregmax, 60u);
	KT_EXPECT_EQ(d.args->acdirmin, 30u);
	KT_EXPECT_EQ(d.args->acdirmax, 60u);
	KT_EXPECT_EQ(d.args->nfs_server.protocol, XPRT_TRANSPORT_TCP);
	KT_EXPECT_EQ(d.args->auth_flavors[0], 1u);

	parsed k("sec=krb5p");
	KT_EXPECT_EQ(k.args->auth_flavors[0], 390005u);
	parsed bad("sec=krb6");
	KT_EXPECT_EQ(bad.ok, 0);

	parsed f("fsc,migration,nomigration");
	KT_EXPECT_EQ(f.args->options, NFS_OPTION_FSCACHE);
}

KTEST(nfs_mount_options, unknown_options_need_sloppy)
{
	u64 mark = ring_mark();
	parsed p("nosuchoption");
	KT_EXPECT_EQ(p.ok, 0);
	size_t len;
	ring_text_since(mark, &len);
	KT_EXPECT_EQ(len, 0u);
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
	parsed v6("proto=tcp6,addr=192.0.2.7");
	KT_EXPECT_EQ(v6.ok, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: server address does not match proto= option\n"));

	mark = ring_mark();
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
	parsed minor("vers=3,minorversion=1");
	KT_EXPECT_EQ(minor.ok, 0);
	KT_EXPECT_TRUE(ring_logged_since(mark, "NFS: mount option vers=3 does not support minorversion=1\n"));
	parsed v41("vers=4.1");
	KT_EXPECT_EQ(v41.ok, 1);
	KT_EXPECT_EQ(v41.args->minorversion, 1u);
}

KTEST(nfs_mount_options, device_names)
{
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
		KT_EXPECT_EQ(nfs_parse_devname(dev, &host, 12, &path, 12), c.result);
		if (c.result == 0) {
			KT_EXPECT_STREQ(host, c.host);
			KT_EXPECT_STREQ(path, c.path);
		}
		KT_EXPECT_STREQ(dev, c.after);
		kfree(host);
		kfree(path);
	}
}

KTEST(nfs_mount_options, a_binary_record_with_a_bad_handle_or_no_address_is_refused)
{
	static nfs_mount_data data;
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
		memset(&data, 0, sizeof(data));
		data.version = c.version;
		data.flags = c.flags;
		data.root.size = c.fhsize;
		data.addr.sin_family = AF_INET;
		data.addr.sin_addr = c.addr;
		memset(data.hostname, 'h', sizeof(data.hostname)); /* not terminated */
		dentry *d = nfs_fs_mount(&nfs_fs_type, 0, "h:/e", &data);
		KT_EXPECT_EQ(PTR_ERR(d), (long)c.result);
	}
	KT_EXPECT_EQ(PTR_ERR(nfs_fs_mount(&nfs_fs_type, 0, "h:/e", nullptr)), (long)-EINVAL);
	char text[] = "vers=3";
	KT_EXPECT_EQ(PTR_ERR(nfs_fs_mount(&nfs_fs_type, 0, "h:/e", text)), (long)-EINVAL); /* no addr= */
}

/* Each field of the version-4 record in turn; every case is refused before any packet. */
KTEST(nfs_mount_options, a_version_4_binary_record_is_checked_field_by_field)
{
	static sockaddr_in sin;
	static sockaddr_in none;
	static int flavours[2] = {1, 1};
	static char text[4100];
	static nfs4_mount_data data;
	memset(text, 'x', sizeof(text));
	sin.sin_family = AF_INET;
	sin.sin_addr.s_addr = 0x0100000a;
	none.sin_family = AF_INET;
	auto at = [](const void *p) { return (u32)(unsigned long)p; };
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
		set_addr_limit(c.user_limit ? USER_ADDR_LIMIT : KERNEL_ADDR_LIMIT);
		dentry *d = nfs_fs_mount(&nfs4_fs_type, 0, "h:/e", &data);
		set_addr_limit(old);
		KT_EXPECT_EQ(PTR_ERR(d), c.result);
	}
}

KTEST(nfs_mount_options, transport_time_outs)
{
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
		if (c.proto == XPRT_TRANSPORT_TCP)
			KT_EXPECT_EQ(to.to_increment, c.increment);
		KT_EXPECT_EQ(to.to_maxval, c.maxval);
		KT_EXPECT_EQ(to.to_retries, c.retries);
		KT_EXPECT_EQ(to.to_exponential, c.exponential);
	}
}

KTEST(nfs_mount_options, transfer_sizes_are_powers_of_two_of_at_most_8192)
{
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

} // namespace
