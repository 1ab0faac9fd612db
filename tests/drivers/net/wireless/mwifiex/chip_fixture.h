/*
 * One card of the tests' chip (tests/drivers/net/wireless/mwifiex_sim), its
 * firmware file in place, interrupts on for the test's span, removed and
 * freed at the end. start() adds it and waits for the firmware start.
 */
#pragma once

#include <qarno/string.h>
#include "tests/drivers/net/wireless/mwifiex_sim/model.h"
#include "tests/net/test_nic.h"

namespace mwt {

struct chip {
	testnic::irqs_on irqs;
	mwsim::model *m;

	explicit chip(const mwsim::config &cfg = mwsim::config())
	{
		mwsim::put_firmware_file(cfg.fw_name);
		m = mwsim::create(cfg);
		if (m)
			mwsim::give_device(m);
	}
	~chip()
	{
		if (!m)
			return;
		mwsim::remove(m);
		mwsim::take_device(m);
		mwsim::destroy(m);
	}
	chip(const chip &) = delete;

	/* Added, and the firmware callback has run to its end. */
	bool start()
	{
		if (!m || mwsim::add(m))
			return false;
		mwsim::wait_ready(m);
		return m->adapter != nullptr;
	}
	mwifiex_adapter *a() const { return m->adapter; }
	mwifiex_private *p(int i = 0) const { return m->adapter->priv[i]; }
	bool settle(unsigned ms = 1000) { return mwsim::settle(m, ms); }
	/* The bytes of the last command of that id, or null. */
	const u8 *last(u16 id) const
	{
		const mwsim::cmd_rec *c = mwsim::last_cmd(m, id);
		return c ? c->bytes : nullptr;
	}
};

inline u16 le16(const u8 *p) { return u16(p[0] | p[1] << 8); }
inline u32 le32(const u8 *p) { return u32(p[0] | p[1] << 8 | p[2] << 16 | u32(p[3]) << 24); }

/*
 * A zeroed command buffer of a slot's size, as the core hands it to a
 * builder; from a static ring (the emulator runs tests on an 8 KB stack).
 */
struct cmdbuf {
	u8 *b;
	cmdbuf()
	{
		alignas(4) static u8 ring[16][MWIFIEX_SIZE_OF_CMD_BUFFER];
		static unsigned next;
		b = ring[next++ % 16];
		memset(b, 0, MWIFIEX_SIZE_OF_CMD_BUFFER);
	}
	host_cmd *cmd() { return reinterpret_cast<host_cmd *>(b); }
	u16 size() const { return le16(b + 2); }
};

} // namespace mwt
