/*
 * An I2C adapter with one 24c02-style EEPROM behind it: 256 bytes at
 * address 0x50, a write's first byte sets the address pointer and the
 * rest are stored from there, reads go on from the pointer, both
 * wrapping at 256. Plain transfers only, so every SMBus transaction is
 * emulated. It records the messages of the last transfer; a test can
 * script read bytes (in place of the memory), force a result, or stand
 * in a length byte for the first byte a length-read returns.
 */
#pragma once

#include <qarno/errno.h>
#include <qarno/i2c.h>
#include <qarno/string.h>

namespace i2ct {

constexpr u16 EEPROM_ADDR = 0x50;

struct wire_msg {
	u16 addr, flags, len;
	u16 sent_len; /* the length the core asked for */
	u8 bytes[48];
};

struct eeprom {
	i2c_adapter adap;
	u8 mem[256];
	u8 ptr;
	int calls;       /* master_xfer calls */
	int force;       /* nonzero: every call returns it */
	const u8 *script; /* read bytes in order, in place of the memory */
	int recv_len;    /* >= 0: the length byte a length-read returns */
	int nmsgs;
	wire_msg wire[4];
	bool smbus_unsupported; /* has a native SMBus operation that always says -EOPNOTSUPP */
};

inline eeprom *model_of(i2c_adapter *a) { return container_of(a, eeprom, adap); }

inline u8 next_read_byte(eeprom *e)
{
	if (e->script)
		return *e->script++;
	return e->mem[e->ptr++];
}

inline int eeprom_xfer(i2c_adapter *a, i2c_msg *msgs, int num)
{
	eeprom *e = model_of(a);
	e->calls++;
	if (e->force)
		return e->force;
	e->nmsgs = num;
	for (int i = 0; i < num; i++) {
		i2c_msg *m = &msgs[i];
		u16 sent_len = m->len;
		if (m->addr != EEPROM_ADDR)
			return -ENXIO;
		if (m->flags & I2C_M_RD) {
			for (unsigned j = 0; j < m->len; j++) {
				m->buf[j] = next_read_byte(e);
				if (j == 0 && (m->flags & I2C_M_RECV_LEN)) {
					if (e->recv_len >= 0)
						m->buf[0] = (u8)e->recv_len;
					/* A careful adapter never reads more than a block holds. */
					unsigned extra = m->buf[0] > I2C_SMBUS_BLOCK_MAX ? I2C_SMBUS_BLOCK_MAX : m->buf[0];
					m->len = (u16)(m->len + extra);
				}
			}
		} else {
			for (unsigned j = 0; j < m->len; j++) {
				if (j == 0)
					e->ptr = m->buf[0];
				else
					e->mem[e->ptr++] = m->buf[j];
			}
		}
		if (i < 4) {
			e->wire[i] = { m->addr, m->flags, m->len, sent_len, {} };
			memcpy(e->wire[i].bytes, m->buf, m->len < 48 ? m->len : 48);
		}
	}
	return num;
}

inline int eeprom_no_smbus(i2c_adapter *a, u16, unsigned short, char, u8, int, i2c_smbus_data *)
{
	model_of(a)->calls += 100;
	return -EOPNOTSUPP;
}

inline u32 eeprom_func(i2c_adapter *) { return I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL; }

inline const i2c_algorithm eeprom_algo = { eeprom_xfer, nullptr, eeprom_func };
inline const i2c_algorithm eeprom_algo_smbus_fallback = { eeprom_xfer, eeprom_no_smbus, eeprom_func };

/* Registers the model as adapter nr (-1: any number); the adapter's number or the error. */
inline int eeprom_up(eeprom *e, int nr, const char *name = "qarno eeprom model")
{
	memset(e, 0, sizeof(*e));
	e->recv_len = -1;
	for (int i = 0; i < 256; i++)
		e->mem[i] = (u8)(i ^ 0x5a);
	strlcpy(e->adap.name, name, sizeof(e->adap.name));
	e->adap.algo = &eeprom_algo;
	e->adap.nr = nr;
	int err = i2c_add_numbered_adapter(&e->adap);
	return err ? err : e->adap.nr;
}

struct adapter_scope {
	eeprom e;
	int nr;
	explicit adapter_scope(int want = -1) { nr = eeprom_up(&e, want); }
	~adapter_scope()
	{
		if (nr >= 0)
			i2c_del_adapter(&e.adap);
	}
	adapter_scope(const adapter_scope &) = delete;
	bool ok() const { return nr >= 0; }
	i2c_adapter *adap() { return &e.adap; }
};

} // namespace i2ct
