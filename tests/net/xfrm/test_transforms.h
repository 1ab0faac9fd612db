/*
 * The tests' transforms, as a module would register them: ESP (protocol
 * 50) with two suites, ESP without encryption or integrity (a state
 * without algorithms) and AES-CCM through the crypto API (a state whose
 * AEAD descriptor names "rfc4309(ccm(aes))": 16 AES key bytes and the
 * 3-byte salt, an 8-, 12- or 16-byte ICV; with extended sequence numbers
 * the upper half authenticated between SPI and sequence number); the IPv4
 * transport and tunnel
 * modes; and ESP's IPv4 protocol handler. The framework only calls them,
 * so their inner conventions are their own:
 *  - output: the mode leaves the network header at the outer IPv4 header
 *    and the transport header where the ESP header goes, with the outer
 *    header's protocol naming what follows it; ESP puts itself there;
 *  - input: ESP takes the packet at its header, decrypts it and leaves it
 *    at the payload; the transport mode moves the IPv4 header up to it.
 */
#pragma once

#include <net/xfrm.h>

namespace xfrmt {

constexpr u32 ESP_HDR = 8, CCM_IV = 8;

/* Registered for a scope; ok() says all of it was. */
struct transforms {
	transforms();
	~transforms();
	bool ok() const { return err == 0; }
	int err;
};

} // namespace xfrmt
