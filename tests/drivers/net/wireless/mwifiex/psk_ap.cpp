/* The tests' WPA2-PSK authenticator on the mwifiex chip (psk_ap.h). */
#include "tests/drivers/net/wireless/mwifiex/psk_ap.h"
#include <qarno/crypto.h>
#include <qarno/cryptohash.h>
#include <qarno/errno.h>
#include <qarno/jiffies.h>
#include <qarno/slab.h>
#include <qarno/string.h>

namespace mwpsk {

// The length byte 0x14 counts the 20 bytes behind the two-byte header. send_msg3 copies the
// element unchanged into message 3, where 802.11 has the supplicant compare it with what the
// network advertised.
const u8 rsn_ie[22] = { 0x30, 0x14, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04, 0x01, 0x00, 0x00, 0x0f, 0xac, 0x04,
			0x01, 0x00, 0x00, 0x0f, 0xac, 0x02, 0x00, 0x00 };

namespace {

/* SHA-1 over the pieces given, in order. */
struct sha1 {
	u32 h[SHA_DIGEST_WORDS];
	u8 block[64];
	// Bytes waiting in block, 0 to 63 between updates.
	unsigned fill = 0;
	// Bytes hashed so far; the padding counts too once final has begun.
	u64 total = 0;
	sha1()
	{
		/* FIPS 180 initial values (the library's sha_init is not offered to modules). */
		h[0] = 0x67452301;
		h[1] = 0xefcdab89;
		h[2] = 0x98badcfe;
		h[3] = 0x10325476;
		h[4] = 0xc3d2e1f0;
	}
	// Collects input in block and transforms each time 64 bytes are there. With fill at 60 and 10
	// bytes given, 4 complete the block and 6 stay for the next call.
	void update(const u8 *p, unsigned n)
	{
		u32 w[SHA_WORKSPACE_WORDS];
		total += n;
		while (n) {
			unsigned take = 64 - fill < n ? 64 - fill : n;
			memcpy(block + fill, p, take);
			fill += take;
			p += take;
			n -= take;
			if (fill == 64) {
				sha_transform(h, block, w);
				fill = 0;
			}
		}
	}
	void final(u8 out[20])
	{
		// Taken before the padding, because update adds the padding bytes to total as well.
		u64 bits = total * 8;
		u8 pad = 0x80, zero = 0;
		update(&pad, 1);
		// Stops at 56 so that the 8 length bytes end the block exactly. If the 0x80 byte leaves
		// fill at 60, the zeros run through 64 and on to 56 of one more block.
		while (fill != 56)
			update(&zero, 1);
		u8 len[8];
		for (int i = 0; i < 8; i++)
			len[i] = u8(bits >> (56 - 8 * i));
		update(len, 8);
		for (int i = 0; i < 5; i++)
			for (int j = 0; j < 4; j++)
				out[4 * i + j] = u8(h[i] >> (24 - 8 * j));
	}
};

constexpr u16 ETH_P_PAE = 0x888e;
constexpr u16 KI_VERSION_2 = 0x0002, KI_PAIRWISE = 0x0008, KI_INSTALL = 0x0040, KI_ACK = 0x0080, KI_MIC = 0x0100,
	      KI_SECURE = 0x0200, KI_ENCRYPTED = 0x1000;
/* Offsets in an EAPOL-Key PDU (from the EAPOL version byte). */
constexpr unsigned K_INFO = 5, K_LEN = 7, K_REPLAY = 9, K_NONCE = 17, K_MIC = 81, K_DATA_LEN = 97, K_DATA = 99;

void put16(u8 *p, u16 v)
{
	p[0] = u8(v >> 8);
	p[1] = u8(v);
}
u16 get16(const u8 *p) { return u16(p[0] << 8 | p[1]); }

void derive_ptk(ap *a)
{
	// Addresses and nonces go in sorted, the smaller first, so that both sides build the same 76
	// bytes whichever role they have.
	const u8 *aa = a->m->bsses[a->bss].bssid;
	u8 data[2 * ETH_ALEN + 64];
	bool aa_first = memcmp(aa, a->sta, ETH_ALEN) < 0;
	memcpy(data, aa_first ? aa : a->sta, ETH_ALEN);
	memcpy(data + ETH_ALEN, aa_first ? a->sta : aa, ETH_ALEN);
	bool an_first = memcmp(a->anonce, a->snonce, 32) < 0;
	memcpy(data + 12, an_first ? a->anonce : a->snonce, 32);
	memcpy(data + 44, an_first ? a->snonce : a->anonce, 32);
	prf_sha1(a->pmk, 32, "Pairwise key expansion", data, sizeof(data), a->ptk, sizeof(a->ptk));
}

/* 32 bytes that differ on every call. */
void fresh(ap *a, u8 out[32])
{
	u8 seed[12];
	u64 now = jiffies;
	memcpy(seed, &now, 8);
	memcpy(seed + 8, &a->replay, 4);
	prf_sha1(a->pmk, 32, "Init Counter", seed, sizeof(seed), out, 32);
	// Two calls in one tick read the same jiffies; this step keeps their seeds apart.
	a->replay++;
}

/* Sends one EAPOL-Key frame to the station, its MIC under the KCK when asked. */
void send_key(ap *a, u16 info, const u8 *key_data, unsigned data_len)
{
	static u8 f[14 + K_DATA + 128];
	const mwsim::bss &b = a->m->bsses[a->bss];
	unsigned pdu = K_DATA + data_len;
	memset(f, 0, sizeof(f));
	memcpy(f, a->sta, ETH_ALEN);
	memcpy(f + 6, b.bssid, ETH_ALEN);
	put16(f + 12, ETH_P_PAE);
	u8 *k = f + 14;
	k[0] = 2; /* 802.1X-2004 */
	k[1] = 3; /* key */
	// The length field leaves out the 4-byte EAPOL header: 95 for message 1, whose PDU is 99
	// bytes.
	put16(k + 2, u16(pdu - 4));
	k[4] = 2; /* RSN key descriptor */
	put16(k + K_INFO, info);
	put16(k + K_LEN, 16);
	for (int i = 0; i < 8; i++)
		k[K_REPLAY + i] = u8(a->replay >> (56 - 8 * i));
	memcpy(k + K_NONCE, a->anonce, 32);
	put16(k + K_DATA_LEN, u16(data_len));
	memcpy(k + K_DATA, key_data, data_len);
	// Comes last because the MIC covers the whole PDU, with its own field still zero from the
	// memset. The 20-byte HMAC is cut to 16.
	if (info & KI_MIC) {
		u8 mic[20];
		hmac_sha1(a->ptk, 16, k, pdu, mic);
		memcpy(k + K_MIC, mic, 16);
	}
	mwsim::rx_data(a->m, MWIFIEX_BSS_TYPE_STA, 0, f, 14 + pdu);
}

void send_msg1(ap *a)
{
	// Each sending, a repeat included, gets a new replay counter. The nonce stays the same, so a
	// reply to an earlier copy still yields the same PTK.
	a->replay++;
	send_key(a, KI_VERSION_2 | KI_PAIRWISE | KI_ACK, nullptr, 0);
	a->state = ap::SENT_1;
}

// Needs the PTK, so it runs after a good message 2, or as a repeat from watch. If wrapping fails
// nothing is sent and the state stays as it was.
void send_msg3(ap *a)
{
	/* RSN element, GTK KDE, padding to whole 8-byte blocks; then wrapped under the KEK. */
	u8 plain[64], wrapped[72];
	unsigned n = 0;
	memcpy(plain, rsn_ie, sizeof(rsn_ie));
	n += sizeof(rsn_ie);
	// Length 22 is 4 bytes of OUI and type, 2 of key id and reserved bits, and the 16-byte key;
	// with its header the KDE takes 24.
	const u8 kde[8] = { 0xdd, 22, 0x00, 0x0f, 0xac, 0x01, 0x01, 0x00 };
	memcpy(plain + n, kde, 8);
	memcpy(plain + n + 8, a->gtk, 16);
	n += 24;
	// 22 + 24 = 46 bytes, so 0xdd and one zero bring n to 48: six blocks, 56 bytes once wrapped.
	if (n % 8) {
		plain[n++] = 0xdd;
		while (n % 8)
			plain[n++] = 0;
	}
	if (aes_wrap(a->ptk + 16, plain, n / 8, wrapped))
		return;
	a->replay++;
	send_key(a, KI_VERSION_2 | KI_PAIRWISE | KI_INSTALL | KI_ACK | KI_MIC | KI_SECURE | KI_ENCRYPTED, wrapped, n + 8);
	a->state = ap::SENT_3;
}

// Works on a copy because the MIC is computed with its field zeroed, while the received MIC is
// still needed for the comparison. The caller has checked that pdu reaches past that field.
bool mic_ok(ap *a, const u8 *k, unsigned pdu)
{
	static u8 copy[512];
	if (pdu > sizeof(copy))
		return false;
	memcpy(copy, k, pdu);
	memset(copy + K_MIC, 0, 16);
	u8 mic[20];
	hmac_sha1(a->ptk, 16, copy, pdu, mic);
	return !memcmp(mic, k + K_MIC, 16);
}

/* A frame the station sent: messages 2 and 4 advance the handshake. */
void rx_eapol(ap *a, const u8 *frame, unsigned len)
{
	if (len < 14 + K_DATA)
		return;
	const u8 *k = frame + 14;
	unsigned pdu = 4 + get16(k + 2);
	if (k[1] != 3 || pdu > len - 14 || pdu < K_DATA)
		return;
	u16 info = get16(k + K_INFO);
	// Replies from a station carry a MIC and no ACK bit; ACK marks a frame that asks for a reply.
	if (!(info & KI_MIC) || (info & KI_ACK))
		return;
	// The Secure bit tells message 4 from message 2. A repeated message 2 that arrives in SENT_3
	// matches neither branch and is dropped.
	if (a->state == ap::SENT_1 && !(info & KI_SECURE)) {
		memcpy(a->sta, frame + 6, ETH_ALEN);
		memcpy(a->snonce, k + K_NONCE, 32);
		// The key that checks this MIC depends on the nonce in the same frame, so derivation comes
		// first. After a bad MIC the state stays SENT_1 and the next message 2 derives again.
		derive_ptk(a);
		if (!mic_ok(a, k, pdu)) {
			a->mic_failures++;
			return;
		}
		send_msg3(a);
	} else if (a->state == ap::SENT_3 && (info & KI_SECURE)) {
		if (!mic_ok(a, k, pdu)) {
			a->mic_failures++;
			return;
		}
		a->state = ap::DONE;
	}
}

void psk_tx_data(mwsim::model *m, u8 bss_type, u8 bss_num, const u8 *frame, unsigned len)
{
	// The chained operations are called while air_priv points at this ap, so they can't keep their
	// own data there.
	ap *a = static_cast<ap *>(m->air_priv);
	if (len >= 14 && get16(frame + 12) == ETH_P_PAE) {
		rx_eapol(a, frame, len);
		return;
	}
	if (a->chained && a->chained->tx_data)
		a->chained->tx_data(m, bss_type, bss_num, frame, len);
}

void psk_tx_mgmt(mwsim::model *m, u8 bss_type, u8 bss_num, const u8 *frame, unsigned len)
{
	ap *a = static_cast<ap *>(m->air_priv);
	if (a->chained && a->chained->tx_mgmt)
		a->chained->tx_mgmt(m, bss_type, bss_num, frame, len);
}

const mwsim::air_ops psk_air_ops = { psk_tx_data, psk_tx_mgmt };

/* Every 100 ms: a new association starts the handshake; an unanswered message goes again each second. */
void watch(work_item *w)
{
	ap *a = container_of(to_delayed_work(w), ap, work);
	if (a->stopping)
		return;
	bool assoc = a->m->assoc_bss == a->bss;
	if (!assoc)
		a->state = ap::IDLE;
	else if (a->state == ap::IDLE) {
		/* A nonce from the clock: this authenticator guards nothing. */
		fresh(a, a->anonce);
		memcpy(a->sta, a->m->cfg.mac, ETH_ALEN);
		send_msg1(a);
		a->resends = 0;
	} else if ((a->state == ap::SENT_1 || a->state == ap::SENT_3) && ++a->resends % 10 == 0) {
		// Ten rounds of 100 ms make the second. The count runs on from message 1 into message 3,
		// so the first repeat of message 3 can come sooner.
		if (a->state == ap::SENT_1)
			send_msg1(a);
		else
			send_msg3(a);
	}
	// Armed again in DONE too, so that a lost association is noticed and the next one starts from
	// IDLE with a new nonce.
	schedule_delayed_work(&a->work, msecs_to_jiffies(100));
}

} // namespace

void hmac_sha1(const u8 *key, unsigned key_len, const u8 *data, unsigned len, u8 out[20])
{
	u8 k[64], pad[64], inner[20];
	memset(k, 0, sizeof(k));
	if (key_len > 64) {
		sha1 s;
		s.update(key, key_len);
		// Fills the first 20 bytes of k; the rest stay zero as the padding HMAC asks for.
		s.final(k);
	} else
		memcpy(k, key, key_len);
	for (int i = 0; i < 64; i++)
		pad[i] = k[i] ^ 0x36;
	sha1 in;
	in.update(pad, 64);
	in.update(data, len);
	in.final(inner);
	for (int i = 0; i < 64; i++)
		pad[i] = k[i] ^ 0x5c;
	sha1 o;
	o.update(pad, 64);
	o.update(inner, 20);
	o.final(out);
}

void prf_sha1(const u8 *key, unsigned key_len, const char *label, const u8 *data, unsigned data_len, u8 *out,
	      unsigned out_len)
{
	static u8 msg[128];
	unsigned ll = unsigned(strlen(label));
	// Label and data together may take 126 bytes; beyond that out is left unwritten.
	if (ll + 2 + data_len > sizeof(msg))
		return;
	memcpy(msg, label, ll);
	msg[ll] = 0;
	memcpy(msg + ll + 1, data, data_len);
	// The 48-byte PTK takes three rounds: 20, 20 and 8 bytes.
	for (u8 i = 0; out_len; i++) {
		msg[ll + 1 + data_len] = i;
		u8 h[20];
		hmac_sha1(key, key_len, msg, ll + 2 + data_len, h);
		unsigned take = out_len < 20 ? out_len : 20;
		memcpy(out, h, take);
		out += take;
		out_len -= take;
	}
}

int aes_wrap(const u8 kek[16], const u8 *in, unsigned n, u8 *out)
{
	crypto_cipher *tfm = crypto_alloc_cipher("aes", 0, 0);
	if (IS_ERR(tfm))
		return int(PTR_ERR(tfm));
	if (crypto_cipher_setkey(tfm, kek, 16)) {
		crypto_free_cipher(tfm);
		return -EINVAL;
	}
	u8 a[8], b[16];
	memset(a, 0xa6, 8);
	memcpy(out + 8, in, 8 * n);
	// Six passes over the n blocks, in place in out. The step number t runs from 1 to 6n and is
	// mixed big-endian into a, which ends up as the first output block.
	for (unsigned j = 0; j < 6; j++)
		for (unsigned i = 1; i <= n; i++) {
			memcpy(b, a, 8);
			memcpy(b + 8, out + 8 * i, 8);
			crypto_cipher_encrypt_one(tfm, b, b);
			u64 t = u64(n) * j + i;
			memcpy(a, b, 8);
			for (int x = 0; x < 8; x++)
				a[7 - x] ^= u8(t >> (8 * x));
			memcpy(out + 8 * i, b + 8, 8);
		}
	memcpy(out, a, 8);
	crypto_free_cipher(tfm);
	return 0;
}

ap *attach(mwsim::model *m, int bss, const u8 pmk[32])
{
	ap *a = static_cast<ap *>(kmalloc(sizeof(ap), GFP_KERNEL | __GFP_ZERO));
	if (!a)
		return nullptr;
	a->m = m;
	a->bss = bss;
	memcpy(a->pmk, pmk, 32);
	u8 g[32];
	// Needs the PMK in place, since the group key is derived from it.
	fresh(a, g);
	memcpy(a->gtk, g, 16);
	a->chained = m->air;
	m->air = &psk_air_ops;
	m->air_priv = a;
	INIT_DELAYED_WORK(&a->work, watch);
	schedule_delayed_work(&a->work, msecs_to_jiffies(100));
	return a;
}

void detach(ap *a)
{
	// Set before the cancel so that a running watch doesn't arm itself again. The cancel waits for
	// it, and the ap is freed after that. Several attached to one chip must be detached in reverse
	// order, as each restores the operations it found.
	a->stopping = true;
	cancel_delayed_work_sync(&a->work);
	a->m->air = a->chained;
	a->m->air_priv = nullptr;
	kfree(a);
}

} // namespace mwpsk
