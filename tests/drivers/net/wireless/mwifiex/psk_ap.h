/*
 * A WPA2-PSK authenticator for one network of the tests' mwifiex chip:
 * the access point's side of the four-way handshake (IEEE 802.11-2012
 * 11.6.6) with CCMP, run on the 802.3 frames the core sends over the
 * chip's "air" and answered through the chip's receive path. With it a
 * supplicant on the chip's station interface (wpa_supplicant on the
 * emulator) completes a real handshake: PTK from the PMK and both nonces,
 * MICs checked both ways, the group key sent wrapped with the KEK.
 *
 * The PMK is given (the supplicant's configuration names it as a 64-digit
 * psk), so no passphrase hashing runs. Messages 1 and 3 are sent again
 * every second until answered.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/workqueue.h>
#include "tests/drivers/net/wireless/mwifiex_sim/model.h"

namespace mwpsk {

/* HMAC-SHA1 (RFC 2104) of data under key, 20 bytes. */
void hmac_sha1(const u8 *key, unsigned key_len, const u8 *data, unsigned len, u8 out[20]);
/* The 802.11 PRF: out_len bytes of HMAC-SHA1(key, label || 0 || data || i), i = 0, 1, ... */
void prf_sha1(const u8 *key, unsigned key_len, const char *label, const u8 *data, unsigned data_len, u8 *out,
	      unsigned out_len);
/* AES key wrap (RFC 3394) of n 64-bit blocks under a 128-bit key; out gets 8 * (n + 1) bytes. 0 or an error. */
int aes_wrap(const u8 kek[16], const u8 *in, unsigned n, u8 *out);

/* The RSN element both sides use: CCMP group and pairwise, PSK. */
extern const u8 rsn_ie[22];

struct ap {
	mwsim::model *m;
	int bss;                  /* index in m->bsses */
	u8 pmk[32];
	u8 anonce[32], snonce[32];
	u8 ptk[48];               /* KCK, KEK, TK */
	u8 gtk[16];
	u8 sta[ETH_ALEN];
	u64 replay;
	enum { IDLE, SENT_1, SENT_3, DONE } state;
	int mic_failures;         /* messages 2 or 4 whose MIC was wrong */
	int resends;
	delayed_work work;        /* watches the association, resends */
	const mwsim::air_ops *chained; /* the chip's previous air operations */
	bool stopping;
};

/* Starts watching network bss of the chip; null without memory. */
ap *attach(mwsim::model *m, int bss, const u8 pmk[32]);
void detach(ap *a);

} // namespace mwpsk
