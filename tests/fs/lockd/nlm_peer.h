/*
 * A scripted NLM server on 127.0.0.1 for the lock-manager client tests:
 * on UDP port 4055 it keeps each call's procedure, version and argument
 * bytes and answers from a per-procedure script of statuses (then
 * LCK_GRANTED), echoing the call's cookie; a status of DROP sends
 * nothing. A kernel thread blocked in its socket's receive serves it for
 * the whole suite; the service tests' scripted rpcbind gives its port.
 */
#pragma once

#include <net/net_namespace.h>
#include <qarno/kthread.h>
#include <qarno/sched/core.h>
#include <qarno/string.h>
#include "tests/net/ipv4/udp_fixture.h"

namespace nlmpeer {

constexpr u16 NLM_PORT = 4055;
constexpr u32 DROP = 0xffff;
constexpr unsigned MAX_CALLS = 64, MAX_SCRIPT = 8;

struct call_rec {
	u32 vers, proc;
	unsigned len;        /* argument bytes */
	u8 args[512];
};

struct holder {
	u32 exclusive, svid;
	u64 offset, len;
};

struct state {
	call_rec calls[MAX_CALLS];
	unsigned ncalls;
	u32 script[24][MAX_SCRIPT];
	unsigned nscript[24], used[24];
	holder conflict;      /* TEST answers with LCK_DENIED */
};
inline state st;

inline void reset() { memset(&st, 0, sizeof(st)); }
inline void answer(u32 proc, u32 status)
{
	if (st.nscript[proc] < MAX_SCRIPT)
		st.script[proc][st.nscript[proc]++] = status;
}
inline unsigned count(u32 proc)
{
	unsigned n = 0;
	for (unsigned i = 0; i < st.ncalls && i < MAX_CALLS; i++)
		n += st.calls[i].proc == proc;
	return n;
}
/* The k-th call of proc (from 0), or null. */
inline const call_rec *nth(u32 proc, unsigned k)
{
	for (unsigned i = 0; i < st.ncalls && i < MAX_CALLS; i++)
		if (st.calls[i].proc == proc && k-- == 0)
			return &st.calls[i];
	return nullptr;
}

inline u32 rd(const u8 *p) { return (u32)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

struct out {
	__be32 w[64];
	unsigned n = 0;
	void add(u32 v) { w[n++] = htonl(v); }
	void hyper(u64 v)
	{
		add((u32)(v >> 32));
		add((u32)v);
	}
	void bytes(const u8 *p, unsigned len)
	{
		add(len);
		memset(&w[n], 0, (len + 3) & ~3u);
		memcpy(&w[n], p, len);
		n += (len + 3) / 4;
	}
};

/* Parses one call: 0 and its body offset, or -1. */
inline int parse(const u8 *m, int len, u32 *xid, u32 *prog, u32 *vers, u32 *proc, int *body)
{
	if (len < 40)
		return -1;
	*xid = rd(m);
	*prog = rd(m + 12);
	*vers = rd(m + 16);
	*proc = rd(m + 20);
	/* credential: flavour, length, body; then the verifier alike */
	u32 credlen = rd(m + 28);
	if (credlen > 400)
		return -1;
	int at = 32 + (int)((credlen + 3) & ~3u);
	if (at + 8 > len)
		return -1;
	at += 8 + ((rd(m + at + 4) + 3) & ~3);
	if (at > len)
		return -1;
	*body = at;
	return 0;
}

inline void reply_header(out &o, u32 xid)
{
	o.add(xid);
	o.add(1); /* REPLY */
	o.add(0); /* MSG_ACCEPTED */
	o.add(0);
	o.add(0); /* AUTH_NULL verifier */
	o.add(0); /* SUCCESS */
}

inline void send_to(socket *s, const sockaddr_in &to, out &o)
{
	msghdr msg = {};
	msg.msg_name = const_cast<sockaddr_in *>(&to);
	msg.msg_namelen = sizeof(to);
	kvec v = {o.w, o.n * 4};
	kernel_sendmsg(s, &msg, &v, 1, o.n * 4);
}

inline int serve(socket *s)
{
	static u8 m[2048];
	for (;;) {
		udpt::received got = udpt::recv(s, m, 2048, 0);
		if (got.rc < 0) {
			if (kthread_should_stop())
				return 0;
			continue;
		}
		u32 xid, prog, vers, proc;
		int body;

		if (parse(m, got.rc, &xid, &prog, &vers, &proc, &body) < 0)
			continue;

		out o;
		reply_header(o, xid);
		if (st.ncalls < MAX_CALLS) {
			call_rec &c = st.calls[st.ncalls];
			c.vers = vers;
			c.proc = proc;
			c.len = got.rc - body < 512 ? got.rc - body : 512;
			memcpy(c.args, m + body, c.len);
		}
		st.ncalls++;
		if (proc >= 24)
			continue;
		u32 status = st.used[proc] < st.nscript[proc] ? st.script[proc][st.used[proc]++] : 0;
		if (status == DROP)
			continue;
		u32 clen = rd(m + body);
		o.bytes(m + body + 4, clen <= 32 ? clen : 0);
		o.add(status);
		if (proc == 1 && status == 1) {
			static const u8 oh[] = {'x'};
			o.add(st.conflict.exclusive);
			o.add(st.conflict.svid);
			o.bytes(oh, 1);
			if (vers == 4) {
				o.hyper(st.conflict.offset);
				o.hyper(st.conflict.len);
			} else {
				o.add((u32)st.conflict.offset);
				o.add((u32)st.conflict.len);
			}
		}
		send_to(s, got.from, o);
	}
}

inline socket *nlm_sock;
inline int nlm_main(void *) { return serve(nlm_sock); }

/* Starts the server once; false when its socket or thread could not be had. */
inline bool start()
{
	static bool started;
	if (started)
		return true;
	nlm_sock = udpt::make();
	if (!nlm_sock || udpt::bind(nlm_sock, "127.0.0.1", NLM_PORT))
		return false;
	task_struct *t = kthread_create(nlm_main, nullptr, "nlm-peer");
	if (IS_ERR(t))
		return false;
	wake_up_process(t);
	started = true;
	return true;
}

} // namespace nlmpeer
