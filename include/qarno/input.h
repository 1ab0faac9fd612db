/*
 * The input core as the console keyboard sees it: devices announce the
 * events they report and accept in bit maps, handlers attach to matching
 * devices through handles, and events flow from a device to the handlers
 * of its open handles and, injected, from a handle back to its device.
 *
 * Locks: [R] registration (the caller is in process context), [I] set
 * before the device registers.
 */
#pragma once

#include <qarno/bitops.h>
#include <qarno/list.h>
#include <qarno/types.h>

/* Event types. */
enum : unsigned {
	EV_SYN = 0x00,
	EV_KEY = 0x01,
	EV_MSC = 0x04,
	EV_LED = 0x11,
	EV_SND = 0x12,
	EV_REP = 0x14,
	EV_CNT = 0x20,
};

enum : unsigned { SYN_REPORT = 0 };
enum : unsigned { MSC_RAW = 3, MSC_CNT = 8 };
enum : unsigned { LED_NUML = 0, LED_CAPSL = 1, LED_SCROLLL = 2, LED_CNT = 16 };
enum : unsigned { SND_BELL = 1, SND_TONE = 2, SND_CNT = 8 };
enum : unsigned { REP_DELAY = 0, REP_PERIOD = 1, REP_CNT = 2 };

/* Key codes the keyboard treats by name. */
enum : unsigned {
	KEY_RESERVED = 0,
	KEY_LEFTALT = 56,
	KEY_SYSRQ = 99,
	KEY_RIGHTALT = 100,
	KEY_PAUSE = 119,
	KEY_HANGEUL = 122,
	KEY_HANJA = 123,
	BTN_MISC = 0x100,
	KEY_BRL_DOT1 = 0x1f1,
	KEY_BRL_DOT8 = 0x1f8,
	KEY_BRL_DOT10 = 0x1fa,
	KEY_CNT = 0x300,
};

enum : u16 { BUS_I8042 = 0x11 };

struct input_id {
	u16 bustype;
	u16 vendor;
	u16 product;
	u16 version;
};

/* A scancode-to-keycode entry; the keyboard's scancodes are 4 bytes. */
struct input_keymap_entry {
	u8 flags;
	u8 len;		/* bytes of scancode in use */
	u16 index;
	u32 keycode;
	u8 scancode[4];
};

struct input_handle;

struct input_dev {
	const char *name;			/* [I] */
	input_id id;				/* [I] */
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];	/* [I] event types */
	unsigned long keybit[BITS_TO_LONGS(KEY_CNT)];	/* [I] */
	unsigned long mscbit[BITS_TO_LONGS(MSC_CNT)];	/* [I] */
	unsigned long ledbit[BITS_TO_LONGS(LED_CNT)];	/* [I] */
	unsigned long sndbit[BITS_TO_LONGS(SND_CNT)];	/* [I] */
	int rep[REP_CNT];			/* auto-repeat delay and period, ms */
	/* Receives injected LED, sound and repeat events. May be null. */
	void (*event)(input_dev *dev, unsigned type, unsigned code, int value);
	/* Scancode lookups; null: the device has no table. */
	int (*getkeycode)(input_dev *dev, input_keymap_entry *ke);
	int (*setkeycode)(input_dev *dev, const input_keymap_entry *ke, unsigned *old_keycode);
	list_head h_list;			/* [R] its handles */
};

/* Which devices a handler wants: each set field must match. */
enum : unsigned long { INPUT_DEVICE_ID_MATCH_EVBIT = 0x10 };

struct input_device_id {
	unsigned long flags;	/* zero ends a table */
	unsigned long evbit[BITS_TO_LONGS(EV_CNT)];
};

struct input_handler {
	void *priv;
	/* An event from a device of an open handle; interrupts may be masked. */
	void (*event)(input_handle *handle, unsigned type, unsigned code, int value);
	/* A finer test after the id table matched. May be null: every match counts. */
	bool (*match)(input_handler *handler, input_dev *dev);
	int (*connect)(input_handler *handler, input_dev *dev, const input_device_id *id);
	void (*disconnect)(input_handle *handle);
	/* Called once the handle is started. May be null. */
	void (*start)(input_handle *handle);
	const char *name;
	const input_device_id *id_table;
	list_head h_list;	/* [R] its handles */
	list_head node;		/* [R] on the list of handlers */
};

/* One handler attached to one device. */
struct input_handle {
	void *priv;
	int open;		/* opens through input_open_device */
	const char *name;
	input_dev *dev;
	input_handler *handler;
	list_head d_node;	/* [R] on dev->h_list */
	list_head h_node;	/* [R] on handler->h_list */
};

int input_register_handler(input_handler *handler);
void input_unregister_handler(input_handler *handler);
/* The first non-zero result of fn over the handler's handles, or 0. */
int input_handler_for_each_handle(input_handler *handler, void *data, int (*fn)(input_handle *, void *));
int input_register_handle(input_handle *handle);
void input_unregister_handle(input_handle *handle);
int input_open_device(input_handle *handle);
void input_close_device(input_handle *handle);
/* Sends an event the device reports it can take to the device of an open handle. */
void input_inject_event(input_handle *handle, unsigned type, unsigned code, int value);
int input_get_keycode(input_dev *dev, input_keymap_entry *ke);
int input_set_keycode(input_dev *dev, const input_keymap_entry *ke);
