/*
 * The lock manager's procedures through the running service: GRANTED and
 * SM_NOTIFY from their callers reach the client's grant matching and the
 * host table's reboot handling (both wrapped here, so hosted only), with
 * calls and result bodies packed from the protocol's layouts; the reboot
 * notice's caller check; the file procedures answering without a file
 * service; and with one over a file of the root file system: locks,
 * blocks granted by callback, shares, and what a client's going drops.
 */
#include "tests/fs/lockd/lockd_svc_fixture.h"
#include "tests/fs/lockd/nlmsvc_vectors.h"
#include "tests/ktest/log_text.h"
#include "fs/lockd/svcproc.h"
#include "tests/fs/proc/proc_fixture.h"
#include "sim/sim.h"
#include <net/sunrpc/cache.h>
#include <qarno/fs.h>
#include <net/ipv6.h>
#include <qarno/locks.h>
#include <qarno/signal.h>
#include <qarno/utsname.h>
#include <qarno/dcache.h>

using namespace lockdsvct;

namespace {

/* What the wrapped calls saw while recording; the real calls run otherwise. */
struct seen_grant {
	int calls;
	sockaddr_in from;
	char caller[32];
	unsigned fh_len;
	u8 fh[128];
	unsigned oh_len;
	u8 oh[32];
	u32 svid;
	long long start, end;
	unsigned char type;
};
struct seen_reboot {
	int calls;
	char mon[32];
	u32 state;
	u8 priv[16];
};
bool recording;
seen_grant grant_seen;
seen_reboot reboot_seen;
__be32 grant_answer;

} // namespace

extern "C" {
__be32 __real__Z13nlmclnt_grantPK8sockaddrPK8nlm_lock(const sockaddr *addr, const nlm_lock *lock);
__be32 __wrap__Z13nlmclnt_grantPK8sockaddrPK8nlm_lock(const sockaddr *addr, const nlm_lock *lock)
{
	if (!recording)
		return __real__Z13nlmclnt_grantPK8sockaddrPK8nlm_lock(addr, lock);
	seen_grant &g = grant_seen;
	g.calls++;
	memcpy(&g.from, addr, sizeof(g.from));
	unsigned n = min(lock->len, (unsigned)sizeof(g.caller) - 1);
	memcpy(g.caller, lock->caller, n);
	g.caller[n] = '\0';
	g.fh_len = lock->fh.size;
	memcpy(g.fh, lock->fh.data, min((unsigned)lock->fh.size, (unsigned)sizeof(g.fh)));
	g.oh_len = lock->oh.len;
	memcpy(g.oh, lock->oh.data, min(lock->oh.len, (unsigned)sizeof(g.oh)));
	g.svid = lock->svid;
	g.start = lock->fl.fl_start;
	g.end = lock->fl.fl_end;
	g.type = lock->fl.fl_type;
	return grant_answer;
}

void __real__Z17nlm_host_rebootedPK10nlm_reboot(const nlm_reboot *info);
void __wrap__Z17nlm_host_rebootedPK10nlm_reboot(const nlm_reboot *info)
{
	if (!recording)
		return __real__Z17nlm_host_rebootedPK10nlm_reboot(info);
	seen_reboot &r = reboot_seen;
	r.calls++;
	unsigned n = min(info->len, (unsigned)sizeof(r.mon) - 1);
	memcpy(r.mon, info->mon, n);
	r.mon[n] = '\0';
	r.state = info->state;
	memcpy(r.priv, info->priv.data, sizeof(r.priv));
}
}

namespace {

/* The lock manager up on the test ports, calls recorded, and a client socket. */
struct served {
	settings_kept keep;
	rpcbind rb;
	int up = -1;
	served()
	{
		if (!rb.up())
			return;
		up = lockd_up(&init_net);
		recording = true;
		grant_seen = {};
		reboot_seen = {};
		grant_answer = nlm_granted;
	}
	~served()
	{
		recording = false;
		if (up == 0)
			lockd_down(&init_net);
	}
};

const nlmsvc_vector *vector(const char *name)
{
	const nlmsvc_vector *v = nlmsvc_vector_find(name);
	if (!v)
		printk("no vector %s\n", name);
	return v;
}

u8 reply[512];

/*
 * The call's reply: an accepted one with the given accept status whose
 * body is the vector body (none: empty); true when it is so.
 */
bool answered(socket *cl, const char *callname, u32 accept_stat, const char *body, int ms = 1000)
{
	const nlmsvc_vector *c = vector(callname), *b = body ? vector(body) : nullptr;
	if (!c || (body && !b))
		return false;
	int n = exchange(cl, NLM_UDP, c->bytes, c->len, reply, sizeof(reply), ms);
	unsigned want = 24 + (b ? b->len : 0);
	bool ok = n == (int)want && word(reply, 0) == 0x4c4f434b && word(reply, 1) == 1 && word(reply, 2) == 0 &&
		  word(reply, 3) == 0 && word(reply, 4) == 0 && word(reply, 5) == accept_stat &&
		  (!b || !memcmp(reply + 24, b->bytes, b->len));
	if (!ok)
		printk("%s: %d reply bytes, words 1-5 %u %u %u %u %u\n", callname, n, word(reply, 1), word(reply, 2),
		       word(reply, 3), word(reply, 4), word(reply, 5));
	return ok;
}


} // namespace

/* A server's GRANTED reaches the client's grant matching as decoded; its answer goes back, cookie first. */
KTEST(nlmsvc_proc, granted_reaches_the_client)
{
	served s;
	KT_ASSERT_EQ(s.up, 0);
	socket *cl = client(8046);
	KT_ASSERT_NOT_NULL(cl);
	static const struct {
		const char *call;
		__be32 answer;
		const char *res;
		unsigned fh_len;
		u8 fh_first;
		long long start, end;
		unsigned char type;
	} cases[] = {
		{ "granted_v3", nlm_granted, "res_granted", 32, 0x20, 100, 119, F_WRLCK },
		{ "granted_v1", nlm_lck_denied, "res_denied", 32, 0x20, 0x7ffffff0, OFFSET_MAX, F_WRLCK },
		{ "granted_v4", nlm_granted, "res_granted", 20, 0x60, 0x100000000ll, 0x10000000fll, F_RDLCK },
	};
	for (const auto &k : cases) {
		grant_seen = {};
		grant_answer = k.answer;
		KT_EXPECT_TRUE(answered(cl, k.call, 0, k.res));
		const seen_grant &g = grant_seen;
		KT_EXPECT_EQ(g.calls, 1);
		KT_EXPECT_EQ(g.from.sin_family, AF_INET);
		KT_EXPECT_EQ(ntohl(g.from.sin_addr.s_addr), 0x7f000001u);
		KT_EXPECT_EQ(ntohs(g.from.sin_port), 8046);
		KT_EXPECT_STREQ(g.caller, "fileserver");
		KT_EXPECT_EQ(g.fh_len, k.fh_len);
		KT_EXPECT_EQ(g.fh[0], k.fh_first);
		KT_EXPECT_EQ(g.fh[k.fh_len - 1], (u8)(k.fh_first + k.fh_len - 1));
		KT_EXPECT_EQ(g.oh_len, 13u);
		KT_EXPECT_MEMEQ(g.oh, "77@fileserver", 13);
		KT_EXPECT_EQ(g.svid, 77u);
		KT_EXPECT_EQ(g.start, k.start);
		KT_EXPECT_EQ(g.end, k.end);
		KT_EXPECT_EQ(g.type, k.type);
	}
	/* a credential the lock manager does not take never gets that far */
	grant_seen = {};
	const nlmsvc_vector *gss = vector("granted_gss_v4");
	KT_ASSERT_NOT_NULL(gss);
	int n = exchange(cl, NLM_UDP, gss->bytes, gss->len, reply, sizeof(reply));
	KT_EXPECT_GE(n, 16);
	KT_EXPECT_EQ(word(reply, 2), 1u); /* MSG_DENIED */
	KT_EXPECT_EQ(grant_seen.calls, 0);
	sock_release(cl);
}

/* SM_NOTIFY from the local status monitor's privileged port is passed on; from port 2000 it is refused. */
KTEST(nlmsvc_proc, sm_notify_only_from_the_local_monitor)
{
	served s;
	KT_ASSERT_EQ(s.up, 0);
	socket *statd = client(900);
	KT_ASSERT_NOT_NULL(statd);
	KT_EXPECT_TRUE(answered(statd, "sm_notify_v3", 0, nullptr));
	KT_EXPECT_EQ(reboot_seen.calls, 1);
	KT_EXPECT_STREQ(reboot_seen.mon, "fileserver.example");
	KT_EXPECT_EQ(reboot_seen.state, 7u);
	KT_EXPECT_EQ(reboot_seen.priv[0], 0xa0);
	KT_EXPECT_EQ(reboot_seen.priv[15], 0xaf);
	KT_EXPECT_TRUE(answered(statd, "sm_notify_v4", 0, nullptr));
	KT_EXPECT_EQ(reboot_seen.calls, 2);
	sock_release(statd);

	socket *other = client(2000);
	KT_ASSERT_NOT_NULL(other);
	u64 mark = ring_mark();
	KT_EXPECT_TRUE(answered(other, "sm_notify_v3", RPC_SYSTEM_ERR, nullptr));
	KT_EXPECT_EQ(logged_times(mark, "lockd: rejected NSM callback from 127.0.0.1, port=2000\n"), 1);
	KT_EXPECT_EQ(reboot_seen.calls, 2);
	sock_release(other);
}

/* The caller check over the address forms a request can come from. */
KTEST(nlmsvc_proc, sm_notify_caller_check)
{
	static const struct {
		const char *addr; /* IPv4 dotted quad, or IPv6 when it holds a colon */
		u16 port;
		bool accepted;
	} cases[] = {
		{ "127.0.0.1", 900, true },     { "127.1.2.3", 1023, true },  { "127.0.0.1", 1024, false },
		{ "10.0.0.1", 900, false },     { "::1", 900, true },         { "::1", 1024, false },
		{ "::ffff:127.0.0.1", 900, true }, { "::ffff:10.0.0.1", 900, false }, { "2001:db8::1", 900, false },
		{ "::127.0.0.1", 900, false },
	};
	static svc_rqst r;
	static nlm_reboot info;
	recording = true;
	for (const auto &k : cases) {
		memset(&r.rq_addr, 0, sizeof(r.rq_addr));
		if (strchr(k.addr, ':')) {
			sockaddr_in6 *sin6 = reinterpret_cast<sockaddr_in6 *>(&r.rq_addr);
			sin6->sin6_family = AF_INET6;
			sin6->sin6_port = htons(k.port);
			KT_ASSERT_EQ(in6_pton(k.addr, -1, sin6->sin6_addr.s6_addr, -1, nullptr), 1);
		} else {
			*reinterpret_cast<sockaddr_in *>(&r.rq_addr) = udpt::sin(k.addr, k.port);
		}
		reboot_seen = {};
		u64 mark = ring_mark();
		__be32 rc = nlmsvc_proc_sm_notify(&r, &info, nullptr);
		if ((rc == 0) != k.accepted)
			printk("%s port %u: %u\n", k.addr, k.port, ntohl(rc));
		KT_EXPECT_EQ(ntohl(rc), k.accepted ? 0u : (u32)RPC_SYSTEM_ERR);
		KT_EXPECT_EQ(reboot_seen.calls, k.accepted ? 1 : 0);
		KT_EXPECT_EQ(ring_logged_since(mark, "lockd: rejected NSM callback from "), !k.accepted);
	}
	recording = false;
}

namespace {

/* Makes 127.0.0.1 an export client, as the NFS server's daemon would answer the address lookup. */
long export_to_loopback()
{
	file *f = filp_open("/proc/net/rpc/auth.unix.ip/channel", O_RDWR, 0);
	if (IS_ERR(f))
		return PTR_ERR(f);
	char line[80];
	snprintf(line, sizeof(line), "nfsd 127.0.0.1 %ld client.example\n", convert_to_wallclock(seconds_since_boot() + 600));
	loff_t pos = 0;
	long n = vfs_write(f, line, strlen(line), &pos);
	proct::close(f);
	return n == (long)strlen(line) ? 0 : n;
}

} // namespace

/*
 * The file procedures are for export clients: anyone else's are refused
 * by the address lookup. An export client's are answered "no locks"
 * without a file service, except that in the grace period CANCEL, UNLOCK,
 * SHARE and UNSHARE are told to wait for its end; FREE_ALL does nothing
 * and answers nothing.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, file_procedures_without_a_file_service)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	served s;
	KT_ASSERT_EQ(s.up, 0);
	socket *cl = client(8046);
	KT_ASSERT_NOT_NULL(cl);
	const nlmsvc_vector *test = vector("test_v3");
	KT_ASSERT_NOT_NULL(test);
	KT_EXPECT_EQ(exchange(cl, NLM_UDP, test->bytes, test->len, reply, sizeof(reply)), 20);
	KT_EXPECT_EQ(word(reply, 2), 1u); /* MSG_DENIED */
	KT_EXPECT_EQ(word(reply, 3), 1u); /* AUTH_ERROR */
	KT_EXPECT_EQ(word(reply, 4), 1u); /* AUTH_BADCRED */
	KT_ASSERT_EQ(export_to_loopback(), 0l);
	static const struct {
		const char *proc, *in_grace, *after;
	} cases[] = {
		{ "test", "res_nolocks", "res_nolocks" },      { "lock", "res_nolocks", "res_nolocks" },
		{ "nm_lock", "res_nolocks", "res_nolocks" },   { "cancel", "res_grace", "res_nolocks" },
		{ "unlock", "res_grace", "res_nolocks" },      { "share", "shareres_grace", "shareres_nolocks" },
		{ "unshare", "shareres_grace", "shareres_nolocks" }, { "free_all", nullptr, nullptr },
	};
	lockd_net *ln = lockd_net_of(&init_net);
	for (int grace = 1; grace >= 0; grace--) {
		if (!grace) {
			cancel_delayed_work_sync(&ln->grace_period_end);
			locks_end_grace(&ln->lockd_manager);
		}
		KT_EXPECT_EQ(locks_in_grace(&init_net), grace);
		static const char *const versions[] = { "_v3", "_v4" };
		for (const char *vers : versions) {
			for (const auto &k : cases) {
				char name[32];
				snprintf(name, sizeof(name), "%s%s", k.proc, vers);
				KT_EXPECT_TRUE(answered(cl, name, 0, grace ? k.in_grace : k.after));
			}
		}
	}
	KT_EXPECT_EQ(grant_seen.calls, 0);
	sock_release(cl);
}

namespace {

/* Reads one record-marked message from a stream socket within a second: its length, or -EAGAIN. */
int read_record(socket *so, u8 *buf, unsigned size)
{
	unsigned got = 0, want = 0;
	for (int i = 0; i < 1000; i++) {
		udpt::received r = udpt::recv(so, buf + got, (want ? want + 4 : size) - got);
		if (r.rc > 0) {
			got += r.rc;
			if (!want && got >= 4)
				want = word(buf, 0) & 0x7fffffff;
			if (want && got >= want + 4)
				return (int)want;
			continue;
		}
		if (r.rc != -EAGAIN)
			return r.rc;
		msleep(1);
	}
	return -EAGAIN;
}

} // namespace

/*
 * GRANTED_MSG is answered at once with an empty reply, and the grant's
 * answer goes back to the server as a GRANTED_RES call, its cookie first,
 * to the port the server's rpcbind gives. Over TCP: this machine's RPC
 * client drops loopback datagrams whose checksum was left to the device.
 */
KTEST(nlmsvc_proc, granted_msg_is_answered_by_granted_res)
{
	served s;
	KT_ASSERT_EQ(s.up, 0);
	socket *listener = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(listener);
	KT_ASSERT_EQ(udpt::bind(listener, "127.0.0.1", 8047), 0);
	KT_ASSERT_EQ(kernel_listen(listener, 2), 0);
	rpcb_port = 8047;
	grant_answer = nlm_granted;
	const nlmsvc_vector *msg = vector("granted_msg_v4"), *res = vector("res_granted");
	const nlmsvc_vector *getport = vector("rpcb_getport_v4_tcp");
	KT_ASSERT_TRUE(msg && res && getport);
	unsigned before = rpcb_log.n;

	socket *cl = udpt::make(SOCK_STREAM);
	KT_ASSERT_NOT_NULL(cl);
	KT_ASSERT_EQ(udpt::connect(cl, "127.0.0.1", NLM_TCP), 0);
	static u8 out[512], in[512];
	__be32 marker = htonl(0x80000000u | msg->len);
	memcpy(out, &marker, 4);
	memcpy(out + 4, msg->bytes, msg->len);
	msghdr mh = {};
	kvec v = { out, msg->len + 4 };
	KT_ASSERT_EQ(kernel_sendmsg(cl, &mh, &v, 1, v.iov_len), (int)v.iov_len);
	KT_ASSERT_EQ(read_record(cl, in, sizeof(in)), 24);
	KT_EXPECT_EQ(word(in, 1), 0x4c4f434bu);
	KT_EXPECT_EQ(word(in, 2), 1u);
	KT_EXPECT_EQ(word(in, 6), 0u);

	socket *from_box = nullptr;
	for (int i = 0; i < 1000 && !from_box; i++) {
		if (kernel_accept(listener, &from_box, O_NONBLOCK))
			msleep(1);
	}
	KT_ASSERT_NOT_NULL(from_box);
	int n = read_record(from_box, in, sizeof(in));
	KT_ASSERT_GT(n, 0);
	/* a call: RPC 2, NLM version 4, GRANTED_RES, then a credential and a verifier */
	const u8 *call = in + 4;
	KT_EXPECT_EQ(word(call, 1), 0u);
	KT_EXPECT_EQ(word(call, 2), 2u);
	KT_EXPECT_EQ(word(call, 3), 100021u);
	KT_EXPECT_EQ(word(call, 4), 4u);
	KT_EXPECT_EQ(word(call, 5), 15u);
	unsigned at = 8 + (word(call, 7) + 3) / 4; /* past the credential */
	at += 2 + (word(call, at + 1) + 3) / 4;    /* past the verifier */
	KT_ASSERT_EQ((unsigned)n, 4 * at + res->len);
	KT_EXPECT_MEMEQ(call + 4 * at, res->bytes, res->len);
	KT_EXPECT_EQ(grant_seen.calls, 1);
	KT_EXPECT_EQ(grant_seen.start, 0x100000000ll);

	/* the server's lock manager was found through rpcbind */
	bool asked = false;
	for (unsigned i = before; i < rpcb_log.n; i++) {
		const rpcb_call &c = rpcb_log.calls[i];
		if (c.vers == 2 && c.proc == 3 && c.len == getport->len && !memcmp(c.args, getport->bytes, c.len))
			asked = true;
	}
	KT_EXPECT_TRUE(asked);
	sock_release(from_box);
	sock_release(cl);
	sock_release(listener);
}

namespace {

/* The file service of these tests: every handle opens one file of the root file system. */
struct served_file {
	static inline int opens, closes;
	static inline __be32 answer;
	static __be32 fopen(svc_rqst *, nfs_fh *, file **filp)
	{
		if (answer)
			return answer;
		file *f = filp_open("/nlm-served", O_RDWR | O_CREAT, 0600);
		if (IS_ERR(f))
			return nlm_failed;
		opens++;
		*filp = f;
		return nlm_granted;
	}
	static void fclose(file *f)
	{
		closes++;
		proct::close(f);
	}
	static constexpr nlmsvc_binding binding = { .fopen = fopen, .fclose = fclose };
	served_file()
	{
		opens = closes = 0;
		answer = nlm_granted;
		nlmsvc_ops = &binding;
	}
	~served_file() { nlmsvc_ops = nullptr; }
};

/* Sends one record-marked message on a stream socket. */
bool send_record(socket *so, const void *bytes, unsigned len)
{
	static u8 out[1400];
	if (len + 4 > sizeof(out))
		return false;
	__be32 marker = htonl(0x80000000u | len);
	memcpy(out, &marker, 4);
	memcpy(out + 4, bytes, len);
	msghdr mh = {};
	kvec v = { out, len + 4 };
	return kernel_sendmsg(so, &mh, &v, 1, v.iov_len) == (int)v.iov_len;
}

/* answered() over the lock manager's TCP listener: the host of these calls is a TCP one. */
bool answered_tcp(socket *cl, const char *callname, const char *body, int ms = 1000)
{
	const nlmsvc_vector *c = vector(callname), *b = body ? vector(body) : nullptr;
	if (!c || (body && !b) || !send_record(cl, c->bytes, c->len))
		return false;
	static u8 in[600];
	int n = -EAGAIN;
	for (int i = 0; i < ms / 1000 + 1 && n == -EAGAIN; i++)
		n = read_record(cl, in, sizeof(in));
	unsigned want = 24 + (b ? b->len : 0);
	const u8 *r = in + 4;
	bool ok = n == (int)want && word(r, 0) == 0x4c4f434b && word(r, 1) == 1 && word(r, 2) == 0 &&
		  word(r, 5) == 0 && (!b || !memcmp(r + 24, b->bytes, b->len));
	if (!ok) {
		printk("%s: %d reply bytes, words 1-5 %u %u %u %u %u\n", callname, n, word(r, 1), word(r, 2),
		       word(r, 3), word(r, 4), word(r, 5));
		for (int i = 6; i < n / 4; i++)
			printk(" %08x", word(r, i));
		printk("\n");
	}
	return ok;
}

/* Where the box's callbacks to this client go, through rpcbind's answer: a listener on port, or null. */
socket *grant_listener(u16 port)
{
	socket *listener = udpt::make(SOCK_STREAM);
	if (listener && (udpt::bind(listener, "127.0.0.1", port) || kernel_listen(listener, 2))) {
		sock_release(listener);
		return nullptr;
	}
	rpcb_port = port;
	return listener;
}

/* The service up, 127.0.0.1 an export client, the grace period over, and a TCP client connected. */
struct serving {
	proct::mounted m;
	served s;
	socket *cl = nullptr;
	serving()
	{
		if (m.err || s.up || export_to_loopback())
			return;
		lockd_net *ln = lockd_net_of(&init_net);
		cancel_delayed_work_sync(&ln->grace_period_end);
		locks_end_grace(&ln->lockd_manager);
		cl = udpt::make(SOCK_STREAM);
		if (cl && udpt::connect(cl, "127.0.0.1", NLM_TCP)) {
			sock_release(cl);
			cl = nullptr;
		}
	}
	~serving()
	{
		if (cl)
			sock_release(cl);
	}
};

} // namespace

/*
 * Through a file service: a failed open's status reaches the client
 * (mapped for version 3), LOCK registers the caller with the status
 * monitor (none answers here, so it is refused) and NM_LOCK does not.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, statuses_through_a_file_service)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	served s;
	KT_ASSERT_EQ(s.up, 0);
	KT_ASSERT_EQ(export_to_loopback(), 0l);
	lockd_net *ln = lockd_net_of(&init_net);
	cancel_delayed_work_sync(&ln->grace_period_end);
	locks_end_grace(&ln->lockd_manager);
	served_file sf;
	socket *cl = client(8046);
	KT_ASSERT_NOT_NULL(cl);

	sf.answer = nlm_stale_fh;
	KT_EXPECT_TRUE(answered(cl, "test_v3", 0, "res_nolocks"));
	KT_EXPECT_TRUE(answered(cl, "test_v4", 0, "res_stale_fh"));
	KT_EXPECT_EQ(sf.opens, 0);
	sf.answer = nlm_granted;
	KT_EXPECT_TRUE(answered(cl, "lock_v3", 0, "res_nolocks", 20000)); /* the status monitor did not take it */
	KT_EXPECT_TRUE(answered(cl, "nm_lock_v3", 0, "res_granted"));
	/* the same lock again is granted again; the file stays open while it is held */
	KT_EXPECT_TRUE(answered(cl, "nm_lock_v3", 0, "res_granted"));
	KT_EXPECT_EQ(sf.opens, 1);
	KT_EXPECT_EQ(sf.closes, 0);
	KT_EXPECT_TRUE(answered(cl, "unlock_v3", 0, "res_granted"));
	KT_EXPECT_EQ(sf.closes, 1);
	/* unlocking what is not locked is no error, and leaves nothing open */
	KT_EXPECT_TRUE(answered(cl, "unlock_v3", 0, "res_granted"));
	KT_EXPECT_EQ(sf.opens, 2);
	KT_EXPECT_EQ(sf.closes, 2);
	sock_release(cl);
}

/*
 * Owner 78 waits behind owner 77's lock: LOCK (again: the same answer),
 * TEST shows the holder; UNLOCK by 77 makes the server take the lock for
 * 78 and call the client's GRANTED_MSG, sent again after a minute until
 * GRANTED_RES answers; 78 is then the holder. FREE_ALL drops everything
 * the client holds and the file is closed.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, blocked_lock_is_granted_by_callback)
{
	serving sv;
	KT_ASSERT_NOT_NULL(sv.cl);
	served_file sf;
	socket *listener = grant_listener(8048);
	KT_ASSERT_NOT_NULL(listener);

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock78_v4", "res_denied"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_block78_v4", "res_blocked"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_block78_v4", "res_blocked"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test78_v4", "testres_denied77_v4"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test_v4", "res_granted")); /* its own lock is no conflict */
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "unlock_v4", "res_granted"));

	socket *from_box = nullptr;
	for (int i = 0; i < 2000 && !from_box; i++) {
		if (kernel_accept(listener, &from_box, O_NONBLOCK))
			msleep(1);
	}
	KT_ASSERT_NOT_NULL(from_box);
	static u8 in[600];
	int n = read_record(from_box, in, sizeof(in));
	KT_ASSERT_GT(n, 0);
	/* a call: NLM version 4, GRANTED_MSG */
	const u8 *call = in + 4;
	KT_EXPECT_EQ(word(call, 1), 0u);
	KT_EXPECT_EQ(word(call, 3), 100021u);
	KT_EXPECT_EQ(word(call, 4), 4u);
	KT_EXPECT_EQ(word(call, 5), 10u);
	unsigned at = 8 + (word(call, 7) + 3) / 4;
	at += 2 + (word(call, at + 1) + 3) / 4;
	const u8 *args = call + 4 * at;
	KT_ASSERT_EQ(word(args, 0), 4u); /* the cookie */
	u8 cookie[4];
	memcpy(cookie, args + 4, 4);
	KT_EXPECT_EQ(word(args, 2), 1u); /* exclusive */
	const char *node = utsname()->nodename;
	unsigned nlen = strlen(node);
	KT_EXPECT_EQ(word(args, 3), nlen);
	KT_EXPECT_MEMEQ(args + 16, node, nlen);
	const nlmsvc_vector *tail = vector("granted_msg_tail78_v4");
	KT_ASSERT_NOT_NULL(tail);
	unsigned tail_at = 16 + (nlen + 3) / 4 * 4;
	KT_ASSERT_EQ((unsigned)n, 4 * at + tail_at + tail->len);
	KT_EXPECT_MEMEQ(args + tail_at, tail->bytes, tail->len);
	/* the RPC reply to the GRANTED_MSG call: accepted, empty */
	u8 rep[24] = {};
	memcpy(rep, call, 4);
	rep[7] = 1;
	KT_EXPECT_TRUE(send_record(from_box, rep, sizeof(rep)));

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test_v4", "testres_denied78_v4"));
	/* without GRANTED_RES the callback is sent again a minute later, with the same cookie */
	msleep(58000);
	KT_EXPECT_EQ(read_record(from_box, in, sizeof(in)), -EAGAIN);
	int again = -EAGAIN;
	for (int i = 0; i < 3 && again == -EAGAIN; i++)
		again = read_record(from_box, in, sizeof(in));
	KT_ASSERT_EQ(again, n);
	KT_EXPECT_EQ(word(call, 5), 10u);
	KT_EXPECT_MEMEQ(args + 4, cookie, 4);
	memcpy(rep, call, 4);
	KT_EXPECT_TRUE(send_record(from_box, rep, sizeof(rep)));
	/* GRANTED_RES with the callback's cookie */
	const nlmsvc_vector *gres = vector("granted_res_blank_v4");
	KT_ASSERT_NOT_NULL(gres);
	u8 res[200];
	KT_ASSERT_LE(gres->len, (unsigned)sizeof(res));
	memcpy(res, gres->bytes, gres->len);
	memcpy(res + gres->len - 8, cookie, 4);
	KT_EXPECT_TRUE(send_record(sv.cl, res, gres->len));
	KT_EXPECT_EQ(read_record(sv.cl, in, sizeof(in)), 24);
	/* the block is gone: a CANCEL finds nothing waiting, and no further callback comes */
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "cancel78_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test_v4", "testres_denied78_v4"));
	KT_EXPECT_EQ(sf.opens, 1);
	KT_EXPECT_EQ(sf.closes, 0);

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "free_all_v4", nullptr));
	KT_EXPECT_EQ(sf.closes, 1);
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "unlock_v4", "res_granted"));
	KT_EXPECT_EQ(sf.opens, 2);
	KT_EXPECT_EQ(sf.closes, 2);
	sock_release(from_box);
	sock_release(listener);
}

/*
 * A reclaim after the grace period is refused; CANCEL of a blocked lock
 * ends its wait (a later UNLOCK grants nothing); a blocked lock whose
 * client goes (FREE_ALL) is dropped with the file.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, blocks_go_with_cancel_and_free_all)
{
	serving sv;
	KT_ASSERT_NOT_NULL(sv.cl);
	served_file sf;
	socket *listener = grant_listener(8049);
	KT_ASSERT_NOT_NULL(listener);

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_reclaim_v4", "res_grace")); /* the grace period is over */
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_block78_v4", "res_blocked"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "cancel78_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "unlock_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test78_v4", "res_granted")); /* nobody took the lock for 78 */
	KT_EXPECT_EQ(sf.closes, sf.opens);

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_block78_v4", "res_blocked"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "free_all_v4", nullptr));
	KT_EXPECT_EQ(sf.closes, sf.opens);
	socket *from_box = nullptr;
	msleep(50);
	KT_EXPECT_NE(kernel_accept(listener, &from_box, O_NONBLOCK), 0); /* no GRANTED_MSG */
	if (from_box)
		sock_release(from_box);
	sock_release(listener);
}

/*
 * A waiter whose owner handle is as long as a request may carry it gets
 * its GRANTED_MSG with that handle whole, however little of it the
 * client's own calls need.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, granted_msg_carries_the_longest_owner_handle)
{
	serving sv;
	KT_ASSERT_NOT_NULL(sv.cl);
	served_file sf;
	socket *listener = grant_listener(8050);
	KT_ASSERT_NOT_NULL(listener);

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_block79_v4", "res_blocked"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "unlock_v4", "res_granted"));
	socket *from_box = nullptr;
	for (int i = 0; i < 2000 && !from_box; i++) {
		if (kernel_accept(listener, &from_box, O_NONBLOCK))
			msleep(1);
	}
	KT_ASSERT_NOT_NULL(from_box);
	static u8 in[1600];
	int n = read_record(from_box, in, sizeof(in));
	const nlmsvc_vector *tail = vector("granted_msg_tail79_v4");
	KT_ASSERT_NOT_NULL(tail);
	KT_ASSERT_GT(n, (int)tail->len);
	const u8 *call = in + 4;
	KT_EXPECT_EQ(word(call, 5), 10u);
	KT_EXPECT_MEMEQ(call + n - tail->len, tail->bytes, tail->len);
	u8 rep[24] = {};
	memcpy(rep, call, 4);
	rep[7] = 1;
	KT_EXPECT_TRUE(send_record(from_box, rep, sizeof(rep)));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "free_all_v4", nullptr));
	KT_EXPECT_EQ(sf.closes, sf.opens);
	sock_release(from_box);
	sock_release(listener);
}

/*
 * The NFS server module's unlock-all calls: by an address only the clients
 * that reached this server there lose their locks; by a file system only
 * files on it are walked.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, unlock_all_by_address_and_file_system)
{
	serving sv;
	KT_ASSERT_NOT_NULL(sv.cl);
	served_file sf;
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	sockaddr_in other = udpt::sin("10.1.2.3", 0), here = udpt::sin("127.0.0.1", 0);
	KT_EXPECT_EQ(nlmsvc_unlock_all_by_ip(reinterpret_cast<sockaddr *>(&other)), 0);
	KT_EXPECT_EQ(sf.closes, 0);
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test78_v4", "testres_denied77_v4"));
	KT_EXPECT_EQ(nlmsvc_unlock_all_by_ip(reinterpret_cast<sockaddr *>(&here)), 0);
	KT_EXPECT_EQ(sf.closes, 1);
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "test78_v4", "res_granted"));

	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
	file *f = filp_open("/nlm-served", O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	super_block *sb = f->f_path.dentry->d_sb;
	proct::close(f);
	super_block elsewhere = {};
	KT_EXPECT_EQ(nlmsvc_unlock_all_by_sb(&elsewhere), 0);
	KT_EXPECT_EQ(sf.closes, 2); /* the TEST's open closed; the lock's file stays */
	KT_EXPECT_EQ(sf.opens, 3);
	KT_EXPECT_EQ(nlmsvc_unlock_all_by_sb(sb), 0);
	KT_EXPECT_EQ(sf.closes, 3);
}

/* Handles that differ only past the bytes the table hashes are two files, each closed when unlocked. */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, handles_told_apart_past_the_hashed_bytes)
{
	serving sv;
	KT_ASSERT_NOT_NULL(sv.cl);
	served_file sf;
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_fh40a_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_fh40b_v4", "res_granted"));
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_fh40a_v4", "res_granted"));
	KT_EXPECT_EQ(sf.opens, 2);
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "unlock_fh40a_v4", "res_granted"));
	KT_EXPECT_EQ(sf.closes, 1);
	KT_EXPECT_TRUE(answered_tcp(sv.cl, "unlock_fh40b_v4", "res_granted"));
	KT_EXPECT_EQ(sf.closes, 2);
}

/*
 * Shares: a deny-read share of another owner against read access is
 * refused; the same owner's SHARE narrowing to writing updates its share,
 * after which the deny-read share fits; UNSHARE of nothing is granted too.
 * The last UNSHARE closes the file.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, shares)
{
	serving sv;
	KT_ASSERT_NOT_NULL(sv.cl);
	served_file sf;
	static const struct {
		const char *call, *res;
	} steps[] = {
		{ "share_v4", "shareres_granted" },       { "share78_v4", "shareres_denied" },
		{ "share_write_v4", "shareres_granted" }, { "share78_v4", "shareres_granted" },
		{ "unshare78_v4", "shareres_granted" },   { "unshare78_v4", "shareres_granted" },
		{ "unshare_v4", "shareres_granted" },
	};
	for (const auto &k : steps)
		KT_EXPECT_TRUE(answered_tcp(sv.cl, k.call, k.res));
	KT_EXPECT_EQ(sf.opens, 1);
	KT_EXPECT_EQ(sf.closes, 1);
}

/*
 * With a file service bound, SIGKILL to the thread drops every lock held
 * for clients (the file closes) and opens a new grace period from now;
 * stopping the thread drops them too.
 */
KTEST_AT(KT_STAGE_MOUNTS, nlmsvc_proc, sigkill_with_a_file_service_restarts_the_grace_period)
{
	served_file sf;
	{
		serving sv;
		KT_ASSERT_NOT_NULL(sv.cl);
		KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_granted"));
		KT_EXPECT_EQ(sf.opens, 1);
		task_struct *t = nullptr, *p;
		list_for_each_entry (p, &init_task.tasks, tasks)
			if (!strcmp(p->comm, "lockd"))
				t = p;
		KT_ASSERT_NOT_NULL(t);
		lockd_net *ln = lockd_net_of(&init_net);
		msleep(200);
		unsigned long killed = jiffies;
		KT_EXPECT_EQ(send_sig(SIGKILL, t, 1), 0);
		msleep(20);
		KT_EXPECT_EQ(sf.closes, 1);
		KT_EXPECT_TRUE(locks_in_grace(&init_net));
		KT_EXPECT_TRUE(time_after(ln->grace_period_end.timer.expires, killed));
		KT_EXPECT_EQ(threads_named("lockd"), 1);
		KT_EXPECT_TRUE(answered_tcp(sv.cl, "share_v4", "shareres_grace"));
		KT_EXPECT_TRUE(answered_tcp(sv.cl, "nm_lock_v4", "res_grace"));
		KT_EXPECT_EQ(sf.opens, 2);
		KT_EXPECT_EQ(sf.closes, 2);
	}
}
