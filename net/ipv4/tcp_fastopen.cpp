/*
 * Fast Open: the cookie a server gives a peer address (one AES block
 * under a global key), the key's replacement, and a client's reading of
 * the SYN-ACK to its Fast Open SYN.
 *
 * Cookies are made in NET_RX under RCU; a replaced key's cipher is freed
 * only after a grace period, so a generator still using it stays valid.
 */
#include <net/tcp.h>
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/guard.h>
#include <qarno/init.h>
#include <qarno/interrupt.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/rcupdate.h>
#include <qarno/slab.h>
#include <qarno/string.h>

int sysctl_tcp_fastopen;

tcp_fastopen_context *tcp_fastopen_ctx;

static void tcp_fastopen_ctx_free(rcu_callback *head)
{
	tcp_fastopen_context *ctx = container_of(head, tcp_fastopen_context, rcu);
	crypto_free_cipher(ctx->tfm);
	kfree(ctx);
}

int tcp_fastopen_reset_cipher(const void *key, unsigned len)
{
	auto *ctx = static_cast<tcp_fastopen_context *>(kmalloc(sizeof(tcp_fastopen_context), GFP_KERNEL));
	if (!ctx)
		return -ENOMEM;
	ctx->tfm = crypto_alloc_cipher("aes", 0, 0);
	if (IS_ERR(ctx->tfm)) {
		int err = (int)PTR_ERR(ctx->tfm);
		kfree(ctx);
		pr_err("TCP: TFO aes cipher alloc error: %d\n", err);
		return err;
	}
	int err = crypto_cipher_setkey(ctx->tfm, static_cast<const u8 *>(key), len);
	if (err) {
		pr_err("TCP: TFO cipher key error: %d\n", err);
		crypto_free_cipher(ctx->tfm);
		kfree(ctx);
		return err;
	}
	memcpy(ctx->key, key, len < sizeof(ctx->key) ? len : sizeof(ctx->key));

	tcp_fastopen_context *old;
	{
		guard<bh_disabled> g;
		old = tcp_fastopen_ctx;
		rcu_assign_pointer(tcp_fastopen_ctx, ctx);
	}
	if (old)
		call_rcu_sched(&old->rcu, tcp_fastopen_ctx_free);
	return 0;
}

void tcp_fastopen_cookie_gen(__be32 addr, tcp_fastopen_cookie *foc)
{
	u8 block[TCP_FASTOPEN_KEY_LENGTH] = {};
	memcpy(block, &addr, sizeof(addr));
	rcu_read_lock();
	tcp_fastopen_context *ctx = rcu_dereference(tcp_fastopen_ctx);
	if (ctx) {
		crypto_cipher_encrypt_one(ctx->tfm, foc->val, block);
		foc->len = TCP_FASTOPEN_COOKIE_SIZE;
	}
	rcu_read_unlock();
}

static int tcp_fastopen_init()
{
	u8 key[TCP_FASTOPEN_KEY_LENGTH];
	get_random_bytes(key, sizeof(key));
	tcp_fastopen_reset_cipher(key, sizeof(key));
	memset(key, 0, sizeof(key));
	return 0;
}
late_initcall(tcp_fastopen_init, 014);

bool tcp_rcv_fastopen_synack(sock *sk, skbuff *synack, tcp_fastopen_cookie *cookie)
{
	tcp_sock *tp = tcp_sk(sk);
	u16 mss = tp->peer_opts.peer_mss_clamp;
	if (mss == tp->peer_opts.user_mss_limit) {
		/* The clamp is the user's: the peer's own MSS is in the options. */
		tcp_peer_opts opt = {};
		const u8 *hash_location;
		tcp_parse_options(synack, &opt, &hash_location, 0, nullptr);
		mss = opt.peer_mss_clamp;
	}
	if (!tp->syn_fastopen)
		cookie->len = -1;

	skbuff *data = tp->syn_data ? tcp_write_queue_head(sk) : nullptr;
	bool syn_drop = cookie->len <= 0 && data && tp->total_rexmits;
	tcp_fastopen_cache_set(sk, mss, cookie, syn_drop);

	if (data) {
		/* The server took only the SYN: everything sent so far goes again, now. */
		for (skbuff *s = data; s;
		     s = skb_queue_is_last(&sk->write_queue, s) ? nullptr : s->next) {
			if (s == tcp_send_head(sk) || __tcp_retransmit_skb(sk, s))
				break;
		}
		tcp_rearm_rto(sk);
		return true;
	}
	tp->syn_data_acked = tp->syn_data;
	return false;
}
