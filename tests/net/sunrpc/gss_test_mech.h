/*
 * A GSS mechanism for tests, "testmech" (OID 1.3.6.1.4.1.32473.1,
 * pseudo-flavours 390200 none, 390201 integrity, 390202 privacy), whose
 * tokens a test can compute by hand:
 *
 *   context (what the daemon's downcall carries): one key byte, then
 *     anything; an empty context is -EINVAL.
 *   MIC: 8 bytes, the big-endian FNV-1a-32 of the key byte followed by
 *     the message, then the message length as a big-endian word.
 *   wrap at offset o of n plain bytes: "WRAP", n as a big-endian word,
 *     the n bytes each XORed with 0xA5 ^ key, then the MIC of the plain
 *     bytes: n + 16 bytes in place of the n.
 *
 * gss_test_mech_ctl makes the operations fail or report expiry and counts
 * imports and deletions. Register with gss_test_mech_register() and
 * unregister before the test ends.
 */
#pragma once

#include <net/sunrpc/gss_api.h>
#include <qarno/types.h>

constexpr u32 GTM_PF_NONE = 390200, GTM_PF_INTEGRITY = 390201, GTM_PF_PRIVACY = 390202;
constexpr u32 GTM_MIC_LEN = 8, GTM_WRAP_OVERHEAD = 16;
constexpr u32 GTM_S_FAILURE = 0xD0000; /* what the operations report for a bad token */

struct gss_test_mech_control {
	int import_result;      /* when non-zero, import returns it (the context is not made) */
	u32 get_mic_status;     /* when non-zero, returned in place of the work */
	u32 verify_mic_status;
	u32 wrap_status;
	u32 unwrap_status;
	int imports, deletes, get_mics, verify_mics, wraps, unwraps; /* calls */
	u8 last_key;            /* of the last context imported */
};

extern gss_test_mech_control gss_test_mech_ctl;
extern gss_api_mech gss_test_mech;

/* Registers the mechanism with its control record cleared. 0 or the registry's error. */
int gss_test_mech_register();
void gss_test_mech_unregister();

/* The MIC of len bytes under key, as get_mic makes it. */
void gss_test_mech_mic(u8 key, const void *data, u32 len, u8 out[GTM_MIC_LEN]);
/* Wrapped form of len plain bytes (out holds len + GTM_WRAP_OVERHEAD). */
void gss_test_mech_seal(u8 key, const void *plain, u32 len, u8 *out);
