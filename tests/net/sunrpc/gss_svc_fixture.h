/*
 * RPCSEC_GSS server tests' fixture: the test mechanism registered, the
 * flavour and the two caches of init_net (made here when start-up has not
 * made them) with /proc mounted, their channel files, and RPCSEC_GSS calls
 * built word by word for the test service of svc_fixture.h, with MICs and
 * wraps computed by the mechanism's own formulas.
 *
 * The context the tests install: handle c0 01 d0 0d, key byte 0x2a.
 */
#pragma once

#include <net/sunrpc/auth_gss.h>
#include <net/sunrpc/netns.h>
#include <qarno/cred.h>
#include "net/sunrpc/svcauth_gss_internal.h"
#include "tests/net/sunrpc/cache_fixture.h"
#include "tests/kernel/time/tick_fixture.h"
#include "tests/net/sunrpc/gss_test_mech.h"
#include "tests/net/sunrpc/svc_fixture.h"
#include "tests/ktest/irqs_on.h"

namespace gsst {

using svct::call;

constexpr u8 KEY = 0x2a;
constexpr u32 HANDLE = 0xc001d00d;

inline u32 be_word(const u8 *p) { return (u32)p[0] << 24 | (u32)p[1] << 16 | (u32)p[2] << 8 | p[3]; }

inline void words_to_bytes(const u32 *w, unsigned n, u8 *out)
{
	for (unsigned i = 0; i < n; i++) {
		out[4 * i] = w[i] >> 24;
		out[4 * i + 1] = w[i] >> 16;
		out[4 * i + 2] = w[i] >> 8;
		out[4 * i + 3] = w[i];
	}
}

/* The test mechanism's MIC of n words, as two words. */
inline void mic_words(const u32 *w, unsigned n, u32 out[2], u8 key = KEY)
{
	static u8 bytes[1024];
	words_to_bytes(w, n, bytes);
	u8 mic[GTM_MIC_LEN];
	gss_test_mech_mic(key, bytes, n * 4, mic);
	out[0] = be_word(mic);
	out[1] = be_word(mic + 4);
}

/* The MIC of one sequence number: what a reply verifier carries. */
inline void verf_words(u32 seq, u32 out[2])
{
	u32 w = seq;
	mic_words(&w, 1, out);
}

/* What may differ from a well-formed data call's credential and verifier. */
struct cred_opts {
	u32 gproc = RPC_GSS_PROC_DATA;
	u32 svc = RPC_GSS_SVC_NONE;
	u32 version = RPC_GSS_VERSION;
	u32 crlen = 24;
	u32 handle = HANDLE;
	u32 verf = RPC_AUTH_GSS;
	u8 key = KEY;
};

/* Header, credential with the 4-byte handle, and the verifier: the MIC of the words before it. */
inline call gss_header(u32 xid, u32 proc, u32 seq, const cred_opts &o = {})
{
	call c;
	c.add(xid).add(RPC_CALL).add(RPC_VERSION).add(svct::PROG).add(1).add(proc);
	c.add(RPC_AUTH_GSS).add(o.crlen).add(o.version).add(o.gproc).add(seq).add(o.svc).add(4).add(o.handle);
	u32 mic[2];
	mic_words(c.w, c.n, mic, o.key);
	c.add(o.verf).add(GTM_MIC_LEN).add(mic[0]).add(mic[1]);
	return c;
}

/* An integrity body of n words: length, the words, their MIC. */
inline call &add_integ(call &c, const u32 *body, unsigned n)
{
	c.add(n * 4);
	for (unsigned i = 0; i < n; i++)
		c.add(body[i]);
	u32 mic[2];
	mic_words(body, n, mic);
	return c.add(GTM_MIC_LEN).add(mic[0]).add(mic[1]);
}

/* n words sealed by the test mechanism: n + 4 words. */
inline void seal_words(const u32 *plain, unsigned n, u32 *out)
{
	static u8 in[512], sealed[512 + GTM_WRAP_OVERHEAD];
	words_to_bytes(plain, n, in);
	gss_test_mech_seal(KEY, in, n * 4, sealed);
	for (unsigned i = 0; i < n + GTM_WRAP_OVERHEAD / 4; i++)
		out[i] = be_word(sealed + 4 * i);
}

/* A privacy body of n plain words: length, the sealed words. */
inline call &add_priv(call &c, const u32 *plain, unsigned n)
{
	u32 sealed[128];
	seal_words(plain, n, sealed);
	c.add(n * 4 + GTM_WRAP_OVERHEAD);
	for (unsigned i = 0; i < n + GTM_WRAP_OVERHEAD / 4; i++)
		c.add(sealed[i]);
	return c;
}

/* Wall-clock seconds s from now, as downcalls give expiries. */
inline long wall_in(long s) { return convert_to_wallclock(seconds_since_boot() + s); }

using cachet::cache_file;

/*
 * Interrupts on for a scope, then as they were: tests start with them
 * off, and the mechanism registry (registration, and the look-up by name
 * of a context downcall) holds software interrupts off and on again.
 */
using irqs_on = kt_irqs_on;

/* The mechanism, the flavour and the caches for one test; the caches are emptied at its end. */
struct gss_server {
	proct::mounted proc;
	sunrpc_net *sn = sunrpc_net_of(&init_net);
	bool made_flavour = false, made_caches = false;
	gss_server()
	{
		/* A purge leaves the flush time at second 1: an entry refreshed in second 0 would count as flushed. */
		while (seconds_since_boot() < 2)
			tickt::spin_until(get_jiffies_64() + HZ);
		{
			irqs_on on;
			gss_test_mech_register();
		}
		made_flavour = gss_svc_init() == 0;
		if (!sn->rsc_cache)
			made_caches = gss_svc_init_net(&init_net) == 0;
	}
	~gss_server()
	{
		if (made_caches) {
			gss_svc_shutdown_net(&init_net);
		} else {
			cache_purge(sn->rsi_cache);
			cache_purge(sn->rsc_cache);
		}
		if (made_flavour)
			gss_svc_shutdown();
		irqs_on on;
		gss_test_mech_unregister();
	}
	gss_server(const gss_server &) = delete;

	/* The context c0 01 d0 0d of uid 1000, key 0x2a, for a minute. */
	long install_context(const char *handle = "\\xc001d00d")
	{
		char line[160];
		snprintf(line, sizeof(line), "%s %ld 1000 100 2 10 20 testmech \\x2a alice@EXAMPLE\n", handle,
			 wall_in(60));
		cache_file ch("auth.rpcsec.context", "channel");
		irqs_on on;
		return IS_ERR(ch.f) ? PTR_ERR(ch.f) : ch.write(line);
	}
};

} // namespace gsst
