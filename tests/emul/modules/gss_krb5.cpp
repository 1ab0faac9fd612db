/*
 * A test module: a Kerberos 5 GSS mechanism (RFC 4121 tokens) for the
 * kernel's RPCSEC_GSS, with the aes256-cts-hmac-sha1-96 and
 * aes128-cts-hmac-sha1-96 encryption types (RFC 3961, RFC 3962). It
 * imports the context that the user-space GSS daemon writes in its
 * downcall, derives the token keys from its key, and makes and checks MIC
 * tokens and Wrap tokens (sealed or not; a peer's rotation is undone).
 * Before it registers, loading checks its SHA-1, HMAC, n-fold, key
 * derivation and CTS against published vectors, and fails on a mismatch.
 * "dump_contexts" prints each imported context in hex; "enctypes" is
 * what upcalls offer the daemon ("18,17").
 * The hosted tests compile this file into themselves (no MODULE there).
 */
#include <net/sunrpc/gss_api.h>
#include <net/sunrpc/xdr.h>
#include <qarno/atomic64.h>
#include <qarno/crypto.h>
#include <qarno/errno.h>
#include <qarno/kernel.h>
#include <qarno/module.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/random.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/time.h>

namespace krb5 {

/* Major statuses of failures (RFC 2744). */
constexpr u32 GSS_S_BAD_SIG = 6 << 16, GSS_S_DEFECTIVE_TOKEN = 9 << 16, GSS_S_FAILURE = 13 << 16;

/* --- SHA-1 and HMAC-SHA1 --------------------------------------------------- */

constexpr unsigned SHA1_BLOCK = 64, SHA1_DIGEST = 20;

struct sha1_ctx {
	u32 h[5];
	u64 bytes;
	u8 buf[SHA1_BLOCK];
	unsigned fill;
};

inline u32 rol32(u32 v, unsigned n) { return v << n | v >> (32 - n); }

void sha1_block(sha1_ctx *c, const u8 *p)
{
	u32 w[80];
	for (int i = 0; i < 16; i++)
		w[i] = (u32)p[4 * i] << 24 | (u32)p[4 * i + 1] << 16 | (u32)p[4 * i + 2] << 8 | p[4 * i + 3];
	for (int i = 16; i < 80; i++)
		w[i] = rol32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
	u32 a = c->h[0], b = c->h[1], cc = c->h[2], d = c->h[3], e = c->h[4];
	for (int i = 0; i < 80; i++) {
		u32 f, k;
		if (i < 20) {
			f = (b & cc) | (~b & d);
			k = 0x5a827999;
		} else if (i < 40) {
			f = b ^ cc ^ d;
			k = 0x6ed9eba1;
		} else if (i < 60) {
			f = (b & cc) | (b & d) | (cc & d);
			k = 0x8f1bbcdc;
		} else {
			f = b ^ cc ^ d;
			k = 0xca62c1d6;
		}
		u32 t = rol32(a, 5) + f + e + k + w[i];
		e = d;
		d = cc;
		cc = rol32(b, 30);
		b = a;
		a = t;
	}
	c->h[0] += a;
	c->h[1] += b;
	c->h[2] += cc;
	c->h[3] += d;
	c->h[4] += e;
}

void sha1_init(sha1_ctx *c)
{
	static constexpr u32 iv[5] = { 0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476, 0xc3d2e1f0 };
	memcpy(c->h, iv, sizeof(iv));
	c->bytes = 0;
	c->fill = 0;
}

void sha1_update(sha1_ctx *c, const u8 *p, size_t n)
{
	c->bytes += n;
	while (n) {
		unsigned take = SHA1_BLOCK - c->fill;
		if (take > n)
			take = (unsigned)n;
		memcpy(c->buf + c->fill, p, take);
		c->fill += take;
		p += take;
		n -= take;
		if (c->fill == SHA1_BLOCK) {
			sha1_block(c, c->buf);
			c->fill = 0;
		}
	}
}

void sha1_final(sha1_ctx *c, u8 out[SHA1_DIGEST])
{
	u64 bits = c->bytes * 8;
	static constexpr u8 pad[SHA1_BLOCK] = { 0x80 };
	unsigned padlen = c->fill < 56 ? 56 - c->fill : 120 - c->fill;
	sha1_update(c, pad, padlen);
	u8 len[8];
	for (int i = 0; i < 8; i++)
		len[i] = (u8)(bits >> (56 - 8 * i));
	sha1_update(c, len, 8);
	for (int i = 0; i < 5; i++) {
		out[4 * i] = (u8)(c->h[i] >> 24);
		out[4 * i + 1] = (u8)(c->h[i] >> 16);
		out[4 * i + 2] = (u8)(c->h[i] >> 8);
		out[4 * i + 3] = (u8)c->h[i];
	}
}

struct hmac_ctx {
	sha1_ctx inner;
	u8 opad[SHA1_BLOCK];
};

/* Keys here are derived keys of 16 or 32 bytes: never longer than a block. */
void hmac_init(hmac_ctx *m, const u8 *key, unsigned keylen)
{
	u8 ipad[SHA1_BLOCK];
	for (unsigned i = 0; i < SHA1_BLOCK; i++) {
		u8 k = i < keylen ? key[i] : 0;
		ipad[i] = k ^ 0x36;
		m->opad[i] = k ^ 0x5c;
	}
	sha1_init(&m->inner);
	sha1_update(&m->inner, ipad, SHA1_BLOCK);
}

void hmac_update(hmac_ctx *m, const u8 *p, size_t n) { sha1_update(&m->inner, p, n); }

void hmac_final(hmac_ctx *m, u8 out[SHA1_DIGEST])
{
	u8 ih[SHA1_DIGEST];
	sha1_final(&m->inner, ih);
	sha1_ctx o;
	sha1_init(&o);
	sha1_update(&o, m->opad, SHA1_BLOCK);
	sha1_update(&o, ih, SHA1_DIGEST);
	sha1_final(&o, out);
}

/* --- n-fold, AES-CTS and key derivation ------------------------------------ */

unsigned gcd(unsigned a, unsigned b)
{
	while (b) {
		unsigned t = a % b;
		a = b;
		b = t;
	}
	return a;
}

/*
 * n-fold: copies of the input, each rotated 13 bits right of the one
 * before, laid end to end up to the least common multiple of the two
 * lengths, added up in out_len-byte pieces with the carry brought round.
 */
void nfold(const u8 *in, unsigned in_len, u8 *out, unsigned out_len)
{
	unsigned lcm = in_len / gcd(in_len, out_len) * out_len, in_bits = in_len * 8;
	u32 acc[64] = {};
	for (unsigned j = 0; j < lcm; j++) {
		unsigned copy = j / in_len, byte = 0;
		for (unsigned b = 0; b < 8; b++) {
			unsigned pos = (j % in_len) * 8 + b;
			unsigned src = (pos + in_bits - (13 * copy) % in_bits) % in_bits;
			byte = byte << 1 | ((in[src / 8] >> (7 - src % 8)) & 1);
		}
		acc[j % out_len] += byte;
	}
	for (bool carry = true; carry;) {
		u32 c = 0;
		for (unsigned i = out_len; i-- > 0;) {
			acc[i] += c;
			c = acc[i] >> 8;
			acc[i] &= 0xff;
		}
		acc[out_len - 1] += c;
		carry = c;
	}
	for (unsigned i = 0; i < out_len; i++)
		out[i] = (u8)acc[i];
}

constexpr unsigned AES_BLOCK = 16;

/* CBC with a zero vector and ciphertext stealing; one block is plain CBC. len >= 16. */
void cts_encrypt(crypto_cipher *tfm, u8 *data, unsigned len)
{
	u8 prev[AES_BLOCK] = {}, block[AES_BLOCK];
	unsigned nblocks = (len + AES_BLOCK - 1) / AES_BLOCK, last = len - (nblocks - 1) * AES_BLOCK;
	u8 c_prev[AES_BLOCK];
	for (unsigned i = 0; i < nblocks; i++) {
		unsigned n = i + 1 == nblocks ? last : AES_BLOCK;
		for (unsigned k = 0; k < AES_BLOCK; k++)
			block[k] = (k < n ? data[i * AES_BLOCK + k] : 0) ^ prev[k];
		crypto_cipher_encrypt_one(tfm, prev, block);
		if (i + 1 < nblocks) {
			if (i + 2 == nblocks)
				memcpy(c_prev, prev, AES_BLOCK);
			else
				memcpy(data + i * AES_BLOCK, prev, AES_BLOCK);
		}
	}
	if (nblocks == 1) {
		memcpy(data, prev, AES_BLOCK);
		return;
	}
	/* the last whole block before the stolen piece */
	memcpy(data + (nblocks - 2) * AES_BLOCK, prev, AES_BLOCK);
	memcpy(data + (nblocks - 1) * AES_BLOCK, c_prev, last);
}

void cts_decrypt(crypto_cipher *tfm, u8 *data, unsigned len)
{
	unsigned nblocks = (len + AES_BLOCK - 1) / AES_BLOCK, last = len - (nblocks - 1) * AES_BLOCK;
	u8 prev[AES_BLOCK] = {}, tmp[AES_BLOCK], d[AES_BLOCK];
	if (nblocks == 1) {
		crypto_cipher_decrypt_one(tfm, tmp, data);
		memcpy(data, tmp, AES_BLOCK);
		return;
	}
	for (unsigned i = 0; i + 2 < nblocks; i++) {
		u8 *c = data + i * AES_BLOCK;
		memcpy(tmp, c, AES_BLOCK);
		crypto_cipher_decrypt_one(tfm, d, c);
		for (unsigned k = 0; k < AES_BLOCK; k++)
			c[k] = d[k] ^ prev[k];
		memcpy(prev, tmp, AES_BLOCK);
	}
	u8 *cn1 = data + (nblocks - 2) * AES_BLOCK, *cn = cn1 + AES_BLOCK;
	u8 full[AES_BLOCK], pn[AES_BLOCK];
	crypto_cipher_decrypt_one(tfm, d, cn1);
	memcpy(full, cn, last);
	memcpy(full + last, d + last, AES_BLOCK - last);
	for (unsigned k = 0; k < last; k++)
		pn[k] = d[k] ^ cn[k];
	crypto_cipher_decrypt_one(tfm, tmp, full);
	for (unsigned k = 0; k < AES_BLOCK; k++)
		cn1[k] = tmp[k] ^ prev[k];
	memcpy(cn, pn, last);
}

/* DK(base, constant): the cipher run over n-fold(constant) and again over each output. */
int derive_key(const u8 *base, unsigned keylen, const u8 *constant, unsigned clen, u8 *out)
{
	crypto_cipher *tfm = crypto_alloc_cipher("aes", 0, 0);
	if (IS_ERR(tfm))
		return (int)PTR_ERR(tfm);
	int err = crypto_cipher_setkey(tfm, base, keylen);
	if (!err) {
		u8 block[AES_BLOCK];
		nfold(constant, clen, block, AES_BLOCK);
		for (unsigned done = 0; done < keylen; done += AES_BLOCK) {
			crypto_cipher_encrypt_one(tfm, block, block);
			memcpy(out + done, block, AES_BLOCK);
		}
	}
	crypto_free_cipher(tfm);
	return err;
}

int derive_usage_key(const u8 *base, unsigned keylen, u32 usage, u8 kind, u8 *out)
{
	u8 constant[5] = { (u8)(usage >> 24), (u8)(usage >> 16), (u8)(usage >> 8), (u8)usage, kind };
	return derive_key(base, keylen, constant, 5, out);
}

/* --- contexts ------------------------------------------------------------- */

constexpr u32 ENCTYPE_AES128 = 17, ENCTYPE_AES256 = 18;
constexpr u32 USAGE_ACCEPTOR_SEAL = 22, USAGE_ACCEPTOR_SIGN = 23, USAGE_INITIATOR_SEAL = 24,
	      USAGE_INITIATOR_SIGN = 25;
constexpr u8 KEY_CHECKSUM = 0x99, KEY_ENCRYPT = 0xaa, KEY_INTEGRITY = 0x55;
/* Flags of the imported context, and of a token's flags byte. */
constexpr u32 CTX_INITIATOR = 1, CTX_CFX = 2, CTX_ACCEPTOR_SUBKEY = 4;
constexpr u8 FLAG_SENT_BY_ACCEPTOR = 1, FLAG_SEALED = 2, FLAG_ACCEPTOR_SUBKEY = 4;
constexpr unsigned TOKEN_HEADER = 16, CKSUM = 12, CONFOUNDER = 16, MAX_KEY = 32;

/*
 * One direction's keys: the checksum key of MIC tokens, the cipher and
 * integrity keys of sealed Wrap tokens and the checksum key of unsealed ones.
 */
struct dir_keys {
	u8 kc[MAX_KEY];
	u8 ki[MAX_KEY];
	u8 kc_wrap[MAX_KEY];
	crypto_cipher *ke;
};

struct ctx {
	u32 flags;
	u32 endtime; /* seconds since 1970 */
	atomic64 seq_send;
	u32 enctype;
	unsigned keylen;
	dir_keys send, recv;
};

bool dump_contexts;

void free_ctx(ctx *c)
{
	if (c->send.ke && !IS_ERR(c->send.ke))
		crypto_free_cipher(c->send.ke);
	if (c->recv.ke && !IS_ERR(c->recv.ke))
		crypto_free_cipher(c->recv.ke);
	memset(c, 0, sizeof(*c));
	kfree(c);
}

int make_dir_keys(const u8 *key, unsigned keylen, u32 seal, u32 sign, dir_keys *k)
{
	u8 ke[MAX_KEY];
	int err = derive_usage_key(key, keylen, sign, KEY_CHECKSUM, k->kc);
	if (!err)
		err = derive_usage_key(key, keylen, seal, KEY_INTEGRITY, k->ki);
	if (!err)
		err = derive_usage_key(key, keylen, seal, KEY_CHECKSUM, k->kc_wrap);
	if (!err)
		err = derive_usage_key(key, keylen, seal, KEY_ENCRYPT, ke);
	if (err)
		return err;
	k->ke = crypto_alloc_cipher("aes", 0, 0);
	if (IS_ERR(k->ke)) {
		err = (int)PTR_ERR(k->ke);
		k->ke = nullptr;
		return err;
	}
	err = crypto_cipher_setkey(k->ke, ke, keylen);
	memset(ke, 0, sizeof(ke));
	return err;
}

/* Keys of a context from its key, for the side it was made on. */
int ctx_set_key(ctx *c, const u8 *key, unsigned keylen)
{
	bool initiator = c->flags & CTX_INITIATOR;
	c->keylen = keylen;
	int err = make_dir_keys(key, keylen, initiator ? USAGE_INITIATOR_SEAL : USAGE_ACCEPTOR_SEAL,
				initiator ? USAGE_INITIATOR_SIGN : USAGE_ACCEPTOR_SIGN, &c->send);
	if (!err)
		err = make_dir_keys(key, keylen, initiator ? USAGE_ACCEPTOR_SEAL : USAGE_INITIATOR_SEAL,
				    initiator ? USAGE_ACCEPTOR_SIGN : USAGE_INITIATOR_SIGN, &c->recv);
	return err;
}

/*
 * The daemon's context, in the machine's byte order: flags (initiator,
 * CFX, acceptor subkey), end time, the first sequence number to send (64
 * bits), the encryption type, then the key, its length the type's.
 */
struct wire_reader {
	const u8 *p, *end;
	bool get(void *out, size_t n)
	{
		if ((size_t)(end - p) < n)
			return false;
		memcpy(out, p, n);
		p += n;
		return true;
	}
};

void dump(const void *data, size_t len)
{
	const u8 *p = static_cast<const u8 *>(data);
	printk(KERN_INFO "gss_krb5: context of %zu bytes\n", len);
	for (size_t off = 0; off < len; off += 16) {
		char line[16 * 3 + 1];
		size_t n = len - off < 16 ? len - off : 16;
		for (size_t i = 0; i < n; i++)
			snprintf(line + 3 * i, 4, " %02x", p[off + i]);
		printk(KERN_INFO "gss_krb5: %04zx:%s\n", off, line);
	}
}

int import_sec_context(const void *data, size_t len, gss_ctx *gctx, gfp_t gfp)
{
	if (dump_contexts)
		dump(data, len);
	wire_reader r = { static_cast<const u8 *>(data), static_cast<const u8 *>(data) + len };
	u32 flags, endtime, enctype;
	u64 seq;
	if (!r.get(&flags, 4) || !r.get(&endtime, 4) || !r.get(&seq, 8) || !r.get(&enctype, 4))
		return -EFAULT;
	if (!(flags & CTX_CFX))
		return -EINVAL; /* the pre-RFC 4121 token formats are not ours */
	unsigned keylen = enctype == ENCTYPE_AES256 ? 32 : enctype == ENCTYPE_AES128 ? 16 : 0;
	if (!keylen)
		return -EINVAL;
	if ((size_t)(r.end - r.p) < keylen)
		return -EFAULT;
	if ((size_t)(r.end - r.p) != keylen)
		return -EINVAL; /* a layout we do not know */
	ctx *c = static_cast<ctx *>(kmalloc(sizeof(ctx), gfp | __GFP_ZERO));
	if (!c)
		return -ENOMEM;
	c->flags = flags;
	c->endtime = endtime;
	c->enctype = enctype;
	atomic64_set(&c->seq_send, (s64)seq);
	int err = ctx_set_key(c, r.p, keylen);
	if (err) {
		free_ctx(c);
		return err == -ENOMEM ? -ENOMEM : -EINVAL;
	}
	gctx->internal_ctx_id = c;
	return 0;
}

void delete_sec_context(void *internal) { free_ctx(static_cast<ctx *>(internal)); }

/* --- tokens ------------------------------------------------------------------ */

bool expired(const ctx *c)
{
#ifdef MODULE
	return (s32)(c->endtime - (u32)get_seconds()) < 0;
#else
	return c->endtime == 0; /* the hosted tests' contexts stand still */
#endif
}

u8 token_flags(const ctx *c, bool sealed)
{
	u8 f = sealed ? FLAG_SEALED : 0;
	if (!(c->flags & CTX_INITIATOR))
		f |= FLAG_SENT_BY_ACCEPTOR;
	if (c->flags & CTX_ACCEPTOR_SUBKEY)
		f |= FLAG_ACCEPTOR_SUBKEY;
	return f;
}

/* A received token's flags: sent by the other side, with our subkey flag. */
bool flags_from_peer(const ctx *c, u8 f)
{
	bool from_acceptor = f & FLAG_SENT_BY_ACCEPTOR;
	if (from_acceptor != (bool)(c->flags & CTX_INITIATOR))
		return false;
	return (bool)(f & FLAG_ACCEPTOR_SUBKEY) == (bool)(c->flags & CTX_ACCEPTOR_SUBKEY);
}

void put_seq(u8 *p, u64 seq)
{
	for (int i = 0; i < 8; i++)
		p[i] = (u8)(seq >> (56 - 8 * i));
}

u64 next_seq(ctx *c) { return (u64)atomic64_add_return(1, &c->seq_send) - 1; }

/* HMAC of a byte range of an xdr_buf, taken a piece at a time. */
int hmac_xdr(hmac_ctx *m, xdr_buf *buf, unsigned base, unsigned len)
{
	u8 piece[256];
	while (len) {
		unsigned n = len < sizeof(piece) ? len : (unsigned)sizeof(piece);
		if (read_bytes_from_xdr_buf(buf, base, piece, n))
			return -1;
		hmac_update(m, piece, n);
		base += n;
		len -= n;
	}
	return 0;
}

bool same(const u8 *a, const u8 *b, unsigned n)
{
	u8 d = 0;
	for (unsigned i = 0; i < n; i++)
		d |= a[i] ^ b[i];
	return !d;
}

u32 get_mic(gss_ctx *gctx, xdr_buf *text, xdr_netobj *token)
{
	ctx *c = static_cast<ctx *>(gctx->internal_ctx_id);
	u8 *t = token->data;
	t[0] = 0x04;
	t[1] = 0x04;
	t[2] = token_flags(c, false);
	memset(t + 3, 0xff, 5);
	put_seq(t + 8, next_seq(c));
	hmac_ctx m;
	u8 sum[SHA1_DIGEST];
	hmac_init(&m, c->send.kc, c->keylen);
	if (hmac_xdr(&m, text, 0, text->len))
		return GSS_S_FAILURE;
	hmac_update(&m, t, TOKEN_HEADER);
	hmac_final(&m, sum);
	memcpy(t + TOKEN_HEADER, sum, CKSUM);
	token->len = TOKEN_HEADER + CKSUM;
	return expired(c) ? GSS_S_CONTEXT_EXPIRED : GSS_S_COMPLETE;
}

u32 verify_mic(gss_ctx *gctx, xdr_buf *text, xdr_netobj *token)
{
	ctx *c = static_cast<ctx *>(gctx->internal_ctx_id);
	const u8 *t = token->data;
	if (token->len != TOKEN_HEADER + CKSUM || t[0] != 0x04 || t[1] != 0x04)
		return GSS_S_DEFECTIVE_TOKEN;
	if (!flags_from_peer(c, t[2]) || (t[2] & FLAG_SEALED))
		return GSS_S_BAD_SIG;
	for (int i = 3; i < 8; i++)
		if (t[i] != 0xff)
			return GSS_S_DEFECTIVE_TOKEN;
	hmac_ctx m;
	u8 sum[SHA1_DIGEST];
	hmac_init(&m, c->recv.kc, c->keylen);
	if (hmac_xdr(&m, text, 0, text->len))
		return GSS_S_FAILURE;
	hmac_update(&m, t, TOKEN_HEADER);
	hmac_final(&m, sum);
	if (!same(sum, t + TOKEN_HEADER, CKSUM))
		return GSS_S_BAD_SIG;
	return expired(c) ? GSS_S_CONTEXT_EXPIRED : GSS_S_COMPLETE;
}

/*
 * A sealed Wrap token of a plain text: the header, then under the cipher
 * a random confounder, the text and a copy of the header, then the
 * truncated HMAC of those plain bytes. No filler (EC 0), no rotation.
 */
unsigned wrap_size(unsigned plain) { return TOKEN_HEADER + CONFOUNDER + plain + TOKEN_HEADER + CKSUM; }

void seal(ctx *c, const u8 *plain, unsigned plain_len, u8 *out, const u8 confounder[CONFOUNDER])
{
	u8 *h = out, *body = out + TOKEN_HEADER;
	h[0] = 0x05;
	h[1] = 0x04;
	h[2] = token_flags(c, true);
	h[3] = 0xff;
	memset(h + 4, 0, 4); /* EC, RRC */
	put_seq(h + 8, next_seq(c));
	memcpy(body, confounder, CONFOUNDER);
	memmove(body + CONFOUNDER, plain, plain_len);
	memcpy(body + CONFOUNDER + plain_len, h, TOKEN_HEADER);
	unsigned enc_len = CONFOUNDER + plain_len + TOKEN_HEADER;
	hmac_ctx m;
	u8 sum[SHA1_DIGEST];
	hmac_init(&m, c->send.ki, c->keylen);
	hmac_update(&m, body, enc_len);
	hmac_final(&m, sum);
	cts_encrypt(c->send.ke, body, enc_len);
	memcpy(body + enc_len, sum, CKSUM);
}

/* A Wrap token back to its text, in place: the text's offset in tok and its length, or a status. */
u32 unseal(ctx *c, u8 *tok, unsigned len, unsigned *text_off, unsigned *text_len)
{
	if (len < TOKEN_HEADER || tok[0] != 0x05 || tok[1] != 0x04 || tok[3] != 0xff)
		return GSS_S_DEFECTIVE_TOKEN;
	u8 f = tok[2];
	if (!flags_from_peer(c, f))
		return GSS_S_BAD_SIG;
	unsigned ec = (unsigned)tok[4] << 8 | tok[5], rrc = (unsigned)tok[6] << 8 | tok[7];
	u8 *body = tok + TOKEN_HEADER;
	unsigned blen = len - TOKEN_HEADER;
	if (blen && rrc % blen) {
		/* the peer rotated the body right by rrc: turn it back */
		unsigned r = rrc % blen;
		u8 *tmp = static_cast<u8 *>(kmalloc(r, GFP_NOFS));
		if (!tmp)
			return GSS_S_FAILURE;
		memcpy(tmp, body, r);
		memmove(body, body + r, blen - r);
		memcpy(body + blen - r, tmp, r);
		kfree(tmp);
	}
	u8 header[TOKEN_HEADER];
	memcpy(header, tok, TOKEN_HEADER);
	header[6] = header[7] = 0;
	hmac_ctx m;
	u8 sum[SHA1_DIGEST];
	if (f & FLAG_SEALED) {
		if (blen < CONFOUNDER + TOKEN_HEADER + CKSUM || blen - CONFOUNDER - TOKEN_HEADER - CKSUM < ec)
			return GSS_S_DEFECTIVE_TOKEN;
		unsigned enc_len = blen - CKSUM;
		cts_decrypt(c->recv.ke, body, enc_len);
		hmac_init(&m, c->recv.ki, c->keylen);
		hmac_update(&m, body, enc_len);
		hmac_final(&m, sum);
		if (!same(sum, body + enc_len, CKSUM))
			return GSS_S_BAD_SIG;
		if (!same(body + enc_len - TOKEN_HEADER, header, TOKEN_HEADER))
			return GSS_S_BAD_SIG;
		*text_off = TOKEN_HEADER + CONFOUNDER;
		*text_len = enc_len - CONFOUNDER - ec - TOKEN_HEADER;
	} else {
		/* the checksum follows the text; EC is its length, and counts as 0 in it */
		if (ec != CKSUM || blen < CKSUM)
			return GSS_S_DEFECTIVE_TOKEN;
		header[4] = header[5] = 0;
		hmac_init(&m, c->recv.kc_wrap, c->keylen);
		hmac_update(&m, body, blen - CKSUM);
		hmac_update(&m, header, TOKEN_HEADER);
		hmac_final(&m, sum);
		if (!same(sum, body + blen - CKSUM, CKSUM))
			return GSS_S_BAD_SIG;
		*text_off = TOKEN_HEADER;
		*text_len = blen - CKSUM;
	}
	return expired(c) ? GSS_S_CONTEXT_EXPIRED : GSS_S_COMPLETE;
}

void *alloc_work(size_t n) { return kmalloc(n, GFP_NOFS); }

/*
 * Wraps the bytes from offset to the end. The caller may have switched the
 * buffer's pages for empty ones and passes the pages holding the text:
 * the text is read through them. The grown token goes back over the same
 * head, pages and tail, the growth at the end (the tail when there is page
 * data or a tail, else the head).
 */
u32 wrap(gss_ctx *gctx, int offset, xdr_buf *buf, page **inpages)
{
	ctx *c = static_cast<ctx *>(gctx->internal_ctx_id);
	if (offset < 0 || (unsigned)offset > buf->len)
		return GSS_S_FAILURE;
	unsigned plain_len = buf->len - offset, total = wrap_size(plain_len), grow = total - plain_len;
	if (buf->len + grow > buf->buflen)
		return GSS_S_FAILURE;
	u8 *work = static_cast<u8 *>(alloc_work(total));
	if (!work)
		return GSS_S_FAILURE;
	xdr_buf src = *buf;
	if (inpages)
		src.pages = inpages;
	u8 *plain = work + TOKEN_HEADER + CONFOUNDER;
	if (read_bytes_from_xdr_buf(&src, offset, plain, plain_len)) {
		kfree(work);
		return GSS_S_FAILURE;
	}
	u8 confounder[CONFOUNDER];
	get_random_bytes(confounder, CONFOUNDER);
	seal(c, plain, plain_len, work, confounder);
	kvec *end = buf->page_len || buf->tail.iov_len ? &buf->tail : &buf->head;
	if (end == &buf->tail && !buf->tail.iov_base)
		buf->tail.iov_base = static_cast<u8 *>(buf->head.iov_base) + buf->head.iov_len;
	end->iov_len += grow;
	buf->len += grow;
	int err = write_bytes_to_xdr_buf(buf, offset, work, total);
	memset(work, 0, total);
	kfree(work);
	if (err)
		return GSS_S_FAILURE;
	return expired(c) ? GSS_S_CONTEXT_EXPIRED : GSS_S_COMPLETE;
}

/* Unwraps the token from offset to the end in place: the text takes its place and the buffer ends after it. */
u32 unwrap(gss_ctx *gctx, int offset, xdr_buf *buf)
{
	ctx *c = static_cast<ctx *>(gctx->internal_ctx_id);
	if (offset < 0 || (unsigned)offset > buf->len)
		return GSS_S_DEFECTIVE_TOKEN;
	unsigned len = buf->len - offset;
	u8 *work = static_cast<u8 *>(alloc_work(len ? len : 1));
	if (!work)
		return GSS_S_FAILURE;
	unsigned off = 0, text_len = 0;
	u32 status = read_bytes_from_xdr_buf(buf, offset, work, len) ? GSS_S_DEFECTIVE_TOKEN
								       : unseal(c, work, len, &off, &text_len);
	if (status == GSS_S_COMPLETE || status == GSS_S_CONTEXT_EXPIRED) {
		if (write_bytes_to_xdr_buf(buf, offset, work + off, text_len))
			status = GSS_S_FAILURE;
		else
			xdr_buf_trim(buf, len - text_len);
	}
	memset(work, 0, len);
	kfree(work);
	return status;
}

const gss_api_ops ops = {
	.gss_import_sec_context = import_sec_context,
	.gss_get_mic = get_mic,
	.gss_verify_mic = verify_mic,
	.gss_wrap = wrap,
	.gss_unwrap = unwrap,
	.gss_delete_sec_context = delete_sec_context,
};

u8 oid_bytes[9] = { 0x2a, 0x86, 0x48, 0x86, 0xf7, 0x12, 0x01, 0x02, 0x02 };
gss_pf_desc pfs[3] = {
	{ .pseudoflavor = 390003, .service = RPC_GSS_SVC_NONE, .name = "krb5", .auth_domain_name = nullptr },
	{ .pseudoflavor = 390004, .service = RPC_GSS_SVC_INTEGRITY, .name = "krb5i", .auth_domain_name = nullptr },
	{ .pseudoflavor = 390005, .service = RPC_GSS_SVC_PRIVACY, .name = "krb5p", .auth_domain_name = nullptr },
};
gss_api_mech mech = {
	.gm_list = {},
	.gm_owner = THIS_MODULE,
	.gm_oid = { sizeof(oid_bytes), oid_bytes },
	.gm_name = "krb5",
	.gm_ops = &ops,
	.gm_pf_num = 3,
	.gm_pfs = pfs,
	.gm_upcall_enctypes = "18,17",
};

/* --- published vectors ---------------------------------------------------- */

struct nfold_vector {
	const char *in;
	unsigned out_len;
	u8 out[32];
};
/* RFC 3961 appendix A.1 */
constexpr nfold_vector nfold_vectors[] = {
	{ "012345", 8, { 0xbe, 0x07, 0x26, 0x31, 0x27, 0x6b, 0x19, 0x55 } },
	{ "password", 7, { 0x78, 0xa0, 0x7b, 0x6c, 0xaf, 0x85, 0xfa } },
	{ "Rough Consensus, and Running Code", 8, { 0xbb, 0x6e, 0xd3, 0x08, 0x70, 0xb7, 0xf0, 0xe0 } },
	{ "password", 21, { 0x59, 0xe4, 0xa8, 0xca, 0x7c, 0x03, 0x85, 0xc3, 0xc3, 0x7b, 0x3f,
			    0x6d, 0x20, 0x00, 0x24, 0x7c, 0xb6, 0xe6, 0xbd, 0x5b, 0x3e } },
	{ "MASSACHVSETTS INSTITVTE OF TECHNOLOGY", 24,
	  { 0xdb, 0x3b, 0x0d, 0x8f, 0x0b, 0x06, 0x1e, 0x60, 0x32, 0x82, 0xb3, 0x08,
	    0xa5, 0x08, 0x41, 0x22, 0x9a, 0xd7, 0x98, 0xfa, 0xb9, 0x54, 0x0c, 0x1b } },
	{ "Q", 21, { 0x51, 0x8a, 0x54, 0xa2, 0x15, 0xa8, 0x45, 0x2a, 0x51, 0x8a, 0x54,
		     0xa2, 0x15, 0xa8, 0x45, 0x2a, 0x51, 0x8a, 0x54, 0xa2, 0x15 } },
	{ "ba", 21, { 0xfb, 0x25, 0xd5, 0x31, 0xae, 0x89, 0x74, 0x49, 0x9f, 0x52, 0xfd,
		      0x92, 0xea, 0x98, 0x57, 0xc4, 0xba, 0x24, 0xcf, 0x29, 0x7e } },
	{ "kerberos", 8, { 0x6b, 0x65, 0x72, 0x62, 0x65, 0x72, 0x6f, 0x73 } },
	{ "kerberos", 16, { 0x6b, 0x65, 0x72, 0x62, 0x65, 0x72, 0x6f, 0x73, 0x7b, 0x9b, 0x5b, 0x2b, 0x93, 0x13, 0x2b,
			    0x93 } },
	{ "kerberos", 21, { 0x83, 0x72, 0xc2, 0x36, 0x34, 0x4e, 0x5f, 0x15, 0x50, 0xcd, 0x07,
			    0x47, 0xe1, 0x5d, 0x62, 0xca, 0x7a, 0x5a, 0x3b, 0xce, 0xa4 } },
	{ "kerberos", 32, { 0x6b, 0x65, 0x72, 0x62, 0x65, 0x72, 0x6f, 0x73, 0x7b, 0x9b, 0x5b,
			    0x2b, 0x93, 0x13, 0x2b, 0x93, 0x5c, 0x9b, 0xdc, 0xda, 0xd9, 0x5c,
			    0x98, 0x99, 0xc4, 0xca, 0xe4, 0xde, 0xe6, 0xd6, 0xca, 0xe4 } },
};

/* RFC 3962 appendix B: the PBKDF2 outputs taken through DK(key, "kerberos") (iteration counts 1 and 2). */
struct dk_vector {
	unsigned len;
	u8 pbkdf2[32];
	u8 key[32];
};
constexpr dk_vector dk_vectors[] = {
	{ 16,
	  { 0xcd, 0xed, 0xb5, 0x28, 0x1b, 0xb2, 0xf8, 0x01, 0x56, 0x5a, 0x11, 0x22, 0xb2, 0x56, 0x35, 0x15 },
	  { 0x42, 0x26, 0x3c, 0x6e, 0x89, 0xf4, 0xfc, 0x28, 0xb8, 0xdf, 0x68, 0xee, 0x09, 0x79, 0x9f, 0x15 } },
	{ 32,
	  { 0xcd, 0xed, 0xb5, 0x28, 0x1b, 0xb2, 0xf8, 0x01, 0x56, 0x5a, 0x11, 0x22, 0xb2, 0x56, 0x35, 0x15,
	    0x0a, 0xd1, 0xf7, 0xa0, 0x4b, 0xb9, 0xf3, 0xa3, 0x33, 0xec, 0xc0, 0xe2, 0xe1, 0xf7, 0x08, 0x37 },
	  { 0xfe, 0x69, 0x7b, 0x52, 0xbc, 0x0d, 0x3c, 0xe1, 0x44, 0x32, 0xba, 0x03, 0x6a, 0x92, 0xe6, 0x5b,
	    0xbb, 0x52, 0x28, 0x09, 0x90, 0xa2, 0xfa, 0x27, 0x88, 0x39, 0x98, 0xd7, 0x2a, 0xf3, 0x01, 0x61 } },
	{ 16,
	  { 0x01, 0xdb, 0xee, 0x7f, 0x4a, 0x9e, 0x24, 0x3e, 0x98, 0x8b, 0x62, 0xc7, 0x3c, 0xda, 0x93, 0x5d },
	  { 0xc6, 0x51, 0xbf, 0x29, 0xe2, 0x30, 0x0a, 0xc2, 0x7f, 0xa4, 0x69, 0xd6, 0x93, 0xbd, 0xda, 0x13 } },
	{ 32,
	  { 0x01, 0xdb, 0xee, 0x7f, 0x4a, 0x9e, 0x24, 0x3e, 0x98, 0x8b, 0x62, 0xc7, 0x3c, 0xda, 0x93, 0x5d,
	    0xa0, 0x53, 0x78, 0xb9, 0x32, 0x44, 0xec, 0x8f, 0x48, 0xa9, 0x9e, 0x61, 0xad, 0x79, 0x9d, 0x86 },
	  { 0xa2, 0xe1, 0x6d, 0x16, 0xb3, 0x60, 0x69, 0xc1, 0x35, 0xd5, 0xe9, 0xd2, 0xe2, 0x5f, 0x89, 0x61,
	    0x02, 0x68, 0x56, 0x18, 0xb9, 0x59, 0x14, 0xb4, 0x67, 0xc6, 0x76, 0x22, 0x22, 0x58, 0x24, 0xff } },
};

/* RFC 3962 appendix B: AES-128 CTS under "chicken teriyaki", zero vector, prefixes of one text. */
constexpr char cts_key[] = "chicken teriyaki";
constexpr char cts_text[] = "I would like the General Gau's Chicken, please, and wonton soup.";
struct cts_vector {
	unsigned len;
	u8 out[64];
};
constexpr cts_vector cts_vectors[] = {
	{ 17, { 0xc6, 0x35, 0x35, 0x68, 0xf2, 0xbf, 0x8c, 0xb4, 0xd8, 0xa5, 0x80, 0x36, 0x2d, 0xa7, 0xff, 0x7f, 0x97 } },
	{ 31, { 0xfc, 0x00, 0x78, 0x3e, 0x0e, 0xfd, 0xb2, 0xc1, 0xd4, 0x45, 0xd4, 0xc8, 0xef, 0xf7, 0xed, 0x22,
		0x97, 0x68, 0x72, 0x68, 0xd6, 0xec, 0xcc, 0xc0, 0xc0, 0x7b, 0x25, 0xe2, 0x5e, 0xcf, 0xe5 } },
	{ 32, { 0x39, 0x31, 0x25, 0x23, 0xa7, 0x86, 0x62, 0xd5, 0xbe, 0x7f, 0xcb, 0xcc, 0x98, 0xeb, 0xf5, 0xa8,
		0x97, 0x68, 0x72, 0x68, 0xd6, 0xec, 0xcc, 0xc0, 0xc0, 0x7b, 0x25, 0xe2, 0x5e, 0xcf, 0xe5, 0x84 } },
	{ 47, { 0x97, 0x68, 0x72, 0x68, 0xd6, 0xec, 0xcc, 0xc0, 0xc0, 0x7b, 0x25, 0xe2, 0x5e, 0xcf, 0xe5, 0x84,
		0xb3, 0xff, 0xfd, 0x94, 0x0c, 0x16, 0xa1, 0x8c, 0x1b, 0x55, 0x49, 0xd2, 0xf8, 0x38, 0x02, 0x9e,
		0x39, 0x31, 0x25, 0x23, 0xa7, 0x86, 0x62, 0xd5, 0xbe, 0x7f, 0xcb, 0xcc, 0x98, 0xeb, 0xf5 } },
	{ 48, { 0x97, 0x68, 0x72, 0x68, 0xd6, 0xec, 0xcc, 0xc0, 0xc0, 0x7b, 0x25, 0xe2, 0x5e, 0xcf, 0xe5, 0x84,
		0x9d, 0xad, 0x8b, 0xbb, 0x96, 0xc4, 0xcd, 0xc0, 0x3b, 0xc1, 0x03, 0xe1, 0xa1, 0x94, 0xbb, 0xd8,
		0x39, 0x31, 0x25, 0x23, 0xa7, 0x86, 0x62, 0xd5, 0xbe, 0x7f, 0xcb, 0xcc, 0x98, 0xeb, 0xf5, 0xa8 } },
	{ 64, { 0x97, 0x68, 0x72, 0x68, 0xd6, 0xec, 0xcc, 0xc0, 0xc0, 0x7b, 0x25, 0xe2, 0x5e, 0xcf, 0xe5, 0x84,
		0x39, 0x31, 0x25, 0x23, 0xa7, 0x86, 0x62, 0xd5, 0xbe, 0x7f, 0xcb, 0xcc, 0x98, 0xeb, 0xf5, 0xa8,
		0x48, 0x07, 0xef, 0xe8, 0x36, 0xee, 0x89, 0xa5, 0x26, 0x73, 0x0d, 0xbc, 0x2f, 0x7b, 0xc8, 0x40,
		0x9d, 0xad, 0x8b, 0xbb, 0x96, 0xc4, 0xcd, 0xc0, 0x3b, 0xc1, 0x03, 0xe1, 0xa1, 0x94, 0xbb, 0xd8 } },
};

/* FIPS 180 "abc", and RFC 2202's HMAC-SHA1 cases 1 and 2. */
constexpr u8 sha1_abc[20] = { 0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
			      0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d };
constexpr u8 hmac_case1[20] = { 0xb6, 0x17, 0x31, 0x86, 0x55, 0x05, 0x72, 0x64, 0xe2, 0x8b,
				0xc0, 0xb6, 0xfb, 0x37, 0x8c, 0x8e, 0xf1, 0x46, 0xbe, 0x00 };
constexpr u8 hmac_case2[20] = { 0xef, 0xfc, 0xdf, 0x6a, 0xe5, 0xeb, 0x2f, 0xa2, 0xd2, 0x74,
				0x16, 0xd5, 0xf1, 0x84, 0xdf, 0x9c, 0x25, 0x9a, 0x7c, 0x79 };

/* The name of the first vector that fails, or null. */
const char *check_vectors()
{
	u8 out[64];
	sha1_ctx s;
	sha1_init(&s);
	sha1_update(&s, reinterpret_cast<const u8 *>("abc"), 3);
	sha1_final(&s, out);
	if (memcmp(out, sha1_abc, 20))
		return "SHA-1 of \"abc\"";
	u8 key1[20];
	memset(key1, 0x0b, sizeof(key1));
	hmac_ctx m;
	hmac_init(&m, key1, 20);
	hmac_update(&m, reinterpret_cast<const u8 *>("Hi There"), 8);
	hmac_final(&m, out);
	if (memcmp(out, hmac_case1, 20))
		return "HMAC-SHA1 case 1";
	hmac_init(&m, reinterpret_cast<const u8 *>("Jefe"), 4);
	hmac_update(&m, reinterpret_cast<const u8 *>("what do ya want for nothing?"), 28);
	hmac_final(&m, out);
	if (memcmp(out, hmac_case2, 20))
		return "HMAC-SHA1 case 2";
	for (const nfold_vector &v : nfold_vectors) {
		nfold(reinterpret_cast<const u8 *>(v.in), (unsigned)strlen(v.in), out, v.out_len);
		if (memcmp(out, v.out, v.out_len))
			return "n-fold";
	}
	for (const dk_vector &v : dk_vectors) {
		if (derive_key(v.pbkdf2, v.len, reinterpret_cast<const u8 *>("kerberos"), 8, out) ||
		    memcmp(out, v.key, v.len))
			return "DK";
	}
	crypto_cipher *tfm = crypto_alloc_cipher("aes", 0, 0);
	if (IS_ERR(tfm))
		return "AES";
	const char *bad = crypto_cipher_setkey(tfm, reinterpret_cast<const u8 *>(cts_key), 16) ? "AES" : nullptr;
	for (const cts_vector &v : cts_vectors) {
		if (bad)
			break;
		memcpy(out, cts_text, v.len);
		cts_encrypt(tfm, out, v.len);
		if (memcmp(out, v.out, v.len))
			bad = "CTS encryption";
		cts_decrypt(tfm, out, v.len);
		if (!bad && memcmp(out, cts_text, v.len))
			bad = "CTS decryption";
	}
	crypto_free_cipher(tfm);
	return bad;
}

} // namespace krb5

#ifdef MODULE
module_param_named(dump_contexts, krb5::dump_contexts, bool, 0644);
/* What upcalls offer the daemon; a test narrows it to one type to get contexts of that type. */
module_param_named(enctypes, krb5::mech.gm_upcall_enctypes, charp, 0644);

static int __init gss_krb5_init()
{
	const char *bad = krb5::check_vectors();
	if (bad) {
		printk(KERN_ERR "gss_krb5: %s does not match its published vector\n", bad);
		return -EINVAL;
	}
	printk(KERN_INFO "gss_krb5: SHA-1, HMAC, n-fold, DK and CTS match their vectors\n");
	return gss_mech_register(&krb5::mech);
}

static void gss_krb5_exit() { gss_mech_unregister(&krb5::mech); }

module_init(gss_krb5_init);
module_exit(gss_krb5_exit);
MODULE_LICENSE("GPL");
#endif
