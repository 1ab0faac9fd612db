/* Remote-control receivers on TV cards' I2C buses, and what a card's bridge driver may tell them. */
#pragma once

#include <qarno/rc-core.h>
#include <qarno/types.h>
#include <qarno/workqueue.h>

struct i2c_client;

enum ir_kbd_get_key_fn {
	IR_KBD_GET_KEY_CUSTOM = 0,
	IR_KBD_GET_KEY_PIXELVIEW,
	IR_KBD_GET_KEY_HAUP,
	IR_KBD_GET_KEY_KNC1,
	IR_KBD_GET_KEY_FUSIONHDTV,
	IR_KBD_GET_KEY_HAUP_XVR,
	IR_KBD_GET_KEY_AVERMEDIA_CARDBUS,
};

struct IR_i2c {
	const char *ir_codes;
	i2c_client *c;
	rc_dev *rc;
	unsigned char old;
	u32 polling_interval;	/* ms */
	delayed_work work;
	char name[32];
	char phys[32];
	int (*get_key)(IR_i2c *ir, u32 *ir_key, u32 *ir_raw);
	/* What the reader last set; a held key reads as this again. */
	u32 ir_key, ir_raw;
};

struct IR_i2c_init_data {
	const char *ir_codes;
	const char *name;
	u64 type;		/* protocol mask; 0 keeps the address's */
	u32 polling_interval;	/* 0 keeps 100 ms */
	int (*get_key)(IR_i2c *ir, u32 *ir_key, u32 *ir_raw);
	ir_kbd_get_key_fn internal_get_key_func;
	::rc_dev *rc_dev;
};

extern int ir_kbd_i2c_debug;
