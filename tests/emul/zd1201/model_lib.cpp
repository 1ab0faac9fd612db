/*
 * The ZD1201 adapter model (sim/zd1201.cpp) as a host library for the
 * emulator's redirection peer (peer.py): plain C entries over one model.
 */
#include <stdlib.h>
#include <string.h>
#include "sim/zd1201.h"

namespace {

void (*wire_fn)(const u8 *frame, unsigned len);

void wire(sim::zd1201_model *, const u8 *frame, unsigned len)
{
	if (wire_fn)
		wire_fn(frame, len);
}

} // namespace

extern "C" {

void *zd_new(void)
{
	auto *z = static_cast<sim::zd1201_model *>(calloc(1, sizeof(sim::zd1201_model)));
	sim::zd1201_model_init(z);
	return z;
}

/* One transaction: bytes moved, or the model's NAK (-1000), stall (-1001) or error (-1002). */
int zd_transfer(void *z, unsigned ep, unsigned pid, u8 *buf, unsigned len)
{
	return sim::zd1201_model_transfer(static_cast<sim::ehci_device_model *>(z), 0, ep, pid, buf, len, 64);
}

void zd_add_bss(void *z, const u8 *bssid, const char *ssid, unsigned channel, unsigned cap, unsigned signal,
		unsigned noise)
{
	sim::zd1201_bss b = {};
	memcpy(b.bssid, bssid, 6);
	b.ssid_len = u8(strlen(ssid) > 32 ? 32 : strlen(ssid));
	memcpy(b.ssid, ssid, b.ssid_len);
	b.channel = u8(channel);
	b.capability = u16(cap);
	b.signal = u8(signal);
	b.noise = u8(noise);
	static const u8 rates[] = { 0x82, 0x84, 0x0b, 0x16 };
	memcpy(b.rates, rates, sizeof(rates));
	sim::zd1201_model_add_bss(static_cast<sim::zd1201_model *>(z), b);
}

/* Frames the station sends go to fn (null: the access point's own responder). */
void zd_set_wire(void *z, void (*fn)(const u8 *frame, unsigned len))
{
	wire_fn = fn;
	static_cast<sim::zd1201_model *>(z)->wire = fn ? wire : nullptr;
}

int zd_send(void *z, const u8 *frame, unsigned len)
{
	return sim::zd1201_model_send(static_cast<sim::zd1201_model *>(z), frame, len);
}

unsigned zd_queued(void *z) { return static_cast<sim::zd1201_model *>(z)->qcount; }
int zd_associated(void *z) { return static_cast<sim::zd1201_model *>(z)->associated; }
unsigned zd_counter(void *z, int which)
{
	auto *m = static_cast<sim::zd1201_model *>(z);
	switch (which) {
	case 0: return m->frames_to_host;
	case 1: return m->frames_from_host;
	case 2: return m->fw_bytes;
	case 3: return m->bad_from_host;
	}
	return 0;
}

} // extern "C"
