/*
 * Quirks of USB HID devices by vendor and product: one vendor's product
 * range, the entries given by "usbhid.quirks" (which win) and the
 * built-in table (whose last match wins). Its debug messages, like the rest
 * of the HID core's, need hid.debug.
 */
#include <qarno/errno.h>
#include <qarno/export.h>
#include <qarno/hid.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/printk.h>
#include <qarno/rwsem.h>
#include <qarno/slab.h>
#include <qarno/usb/usbhid.h>
#include "../hid-internal.h"

namespace {

struct hid_blacklist_entry {
	u16 idVendor;
	u16 idProduct;
	u32 quirks;
};

constexpr u32 NOGET = HID_QUIRK_NOGET, BADPAD = HID_QUIRK_BADPAD, MULTI = HID_QUIRK_MULTI_INPUT;

constexpr hid_blacklist_entry hid_blacklist[] = {
	{ 0x1a2c, 0x0002, NOGET }, { 0x0557, 0x2004, NOGET }, { 0x0557, 0x2202, NOGET },
	{ 0x0557, 0x2204, NOGET }, { 0x0557, 0x2205, NOGET }, { 0x0557, 0x2208, NOGET },
	{ 0x068e, 0x00f3, NOGET }, { 0x068e, 0x00f4, NOGET }, { 0x068e, 0x0051, NOGET },
	{ 0x068e, 0x00ff, NOGET }, { 0x068e, 0x00f1, NOGET }, { 0x068e, 0x00f2, NOGET },
	{ 0x068e, 0x00d3, NOGET }, { 0x068e, 0x001c, NOGET }, { 0x0c0b, 0x5fab, NOGET },
	{ 0x04e7, 0x0020, NOGET }, { 0x15a2, 0x004f, NOGET }, { 0x0463, 0xffff, NOGET },
	{ 0x05af, 0x3062, NOGET }, { 0x0408, 0x3001, NOGET }, { 0x0408, 0x3008, NOGET },
	{ 0x1395, 0x002c, NOGET }, { 0x066f, 0x3780, NOGET }, { 0x0430, 0xcdab, NOGET },
	{ 0x05e0, 0x0800, NOGET }, { 0x05e0, 0x1300, NOGET }, { 0x25aa, 0x8883, NOGET },
	{ 0x062a, 0x0201, NOGET },

	{ 0x06d6, 0x0025, BADPAD }, { 0x06d6, 0x0026, BADPAD }, { 0x0433, 0x1101, BADPAD },
	{ 0x05fe, 0x0014, BADPAD }, { 0x08b7, 0x0001, BADPAD }, { 0x073e, 0x0301, BADPAD },
	{ 0x06a3, 0xff17, BADPAD }, { 0x0663, 0x0103, BADPAD },

	{ 0x8282, 0x3201, MULTI }, { 0x1926, 0x0003, MULTI }, { 0x2006, 0x0118, MULTI },
	{ 0x22b9, 0x0006, MULTI }, { 0x0e8f, 0x3013, MULTI }, { 0x0b43, 0x0003, MULTI },
	{ 0x1bfd, 0x1688, MULTI }, { 0x5543, 0x0042, MULTI }, { 0x5543, 0x0003, MULTI },
	{ 0x5543, 0x6001, MULTI }, { 0x5543, 0x0064, MULTI }, { 0x5543, 0x0004, MULTI },
	{ 0x5543, 0x0005, MULTI }, { 0x172f, 0x0501, MULTI }, { 0x172f, 0x0500, MULTI },
	{ 0x172f, 0x0502, MULTI }, { 0x04f2, 0xb19d, MULTI }, { 0x04f2, 0x0618, MULTI },
	{ 0x0458, 0x5011, MULTI }, { 0x0458, 0x5013, MULTI },

	{ 0x0eef, 0x0001, MULTI | NOGET }, { 0x0925, 0x8800, MULTI | NOGET }, { 0x6677, 0x8802, MULTI | NOGET },

	{ 0x078b, 0x0010, MULTI | BADPAD }, { 0x078b, 0x0020, MULTI | BADPAD }, { 0x078b, 0x0030, MULTI | BADPAD },

	{ 0x05f3, 0x00ff, HID_QUIRK_HIDINPUT_FORCE },
	{ 0x0810, 0x0001, MULTI | HID_QUIRK_SKIP_OUTPUT_REPORTS },
	{ 0x15a4, 0x9016, HID_QUIRK_FULLSPEED_INTERVAL },

	{ 0x147a, 0xe03e, HID_QUIRK_NO_INIT_REPORTS }, { 0x1770, 0xff00, HID_QUIRK_NO_INIT_REPORTS },
	{ 0x0603, 0x1602, HID_QUIRK_NO_INIT_REPORTS }, { 0x093a, 0x8001, HID_QUIRK_NO_INIT_REPORTS },
	{ 0x093a, 0x8002, HID_QUIRK_NO_INIT_REPORTS }, { 0x093a, 0x8003, HID_QUIRK_NO_INIT_REPORTS },
	{ 0x0bda, 0x0152, HID_QUIRK_NO_INIT_REPORTS }, { 0x1c4f, 0x0002, HID_QUIRK_NO_INIT_REPORTS },

	{ 0, 0, 0 },
};
static_assert(sizeof(hid_blacklist) / sizeof(hid_blacklist[0]) == 73 + 1);

struct quirks_list_struct {
	hid_blacklist_entry hid_bl_item;
	list_head node;
};

LIST_HEAD(dquirks_list);
DECLARE_RWSEM(dquirks_rwsem);

const hid_blacklist_entry *usbhid_exists_dquirk(u16 idVendor, u16 idProduct)
{
	quirks_list_struct *q;
	list_for_each_entry(q, &dquirks_list, node) {
		if (q->hid_bl_item.idVendor == idVendor && q->hid_bl_item.idProduct == idProduct) {
			dbg_hid("Found dynamic quirk 0x%x for USB HID vendor 0x%hx prod 0x%hx\n", q->hid_bl_item.quirks,
				 idVendor, idProduct);
			return &q->hid_bl_item;
		}
	}
	return nullptr;
}

int usbhid_modify_dquirk(u16 idVendor, u16 idProduct, u32 quirks)
{
	if (idVendor == 0) {
		dbg_hid("Cannot add a quirk with idVendor = 0\n");
		return -EINVAL;
	}
	auto *q_new = static_cast<quirks_list_struct *>(kmalloc(sizeof(quirks_list_struct), GFP_KERNEL));
	if (!q_new) {
		dbg_hid("Could not allocate quirks_list_struct\n");
		return -ENOMEM;
	}
	q_new->hid_bl_item = { idVendor, idProduct, quirks };

	down_write(&dquirks_rwsem);
	quirks_list_struct *q;
	bool replaced = false;
	list_for_each_entry(q, &dquirks_list, node) {
		if (q->hid_bl_item.idVendor == idVendor && q->hid_bl_item.idProduct == idProduct) {
			list_add(&q_new->node, &q->node);
			list_del(&q->node);
			kfree(q);
			replaced = true;
			break;
		}
	}
	if (!replaced)
		list_add_tail(&q_new->node, &dquirks_list);
	up_write(&dquirks_rwsem);
	return 0;
}

const hid_blacklist_entry *usbhid_exists_squirk(u16 idVendor, u16 idProduct)
{
	const hid_blacklist_entry *bl_entry = nullptr;
	for (const hid_blacklist_entry *e = hid_blacklist; e->idVendor; e++)
		if (e->idVendor == idVendor && e->idProduct == idProduct)
			bl_entry = e;
	if (bl_entry)
		dbg_hid("Found squirk 0x%x for USB HID vendor 0x%hx prod 0x%hx\n", bl_entry->quirks, idVendor,
			 idProduct);
	return bl_entry;
}

} // namespace

int usbhid_quirks_init(char **quirks_param)
{
	for (int n = 0; n < 4 && quirks_param[n]; n++) {
		unsigned short idVendor, idProduct;
		unsigned quirks;
		int m = sscanf(quirks_param[n], "0x%hx:0x%hx:0x%x", &idVendor, &idProduct, &quirks);
		if (m != 3 || usbhid_modify_dquirk(idVendor, idProduct, quirks) != 0)
			printk(KERN_WARNING "Could not parse HID quirk module param %s\n", quirks_param[n]);
	}
	return 0;
}

void usbhid_quirks_exit()
{
	down_write(&dquirks_rwsem);
	quirks_list_struct *q, *temp;
	list_for_each_entry_safe(q, temp, &dquirks_list, node) {
		list_del(&q->node);
		kfree(q);
	}
	up_write(&dquirks_rwsem);
}

u32 usbhid_lookup_quirk(u16 idVendor, u16 idProduct)
{
	/* One vendor's whole product range needs no initial reports. */
	if (idVendor == 0x0404 && idProduct >= 0x0300 && idProduct <= 0x03ff)
		return HID_QUIRK_NO_INIT_REPORTS;

	down_read(&dquirks_rwsem);
	const hid_blacklist_entry *bl_entry = usbhid_exists_dquirk(idVendor, idProduct);
	u32 quirks = bl_entry ? bl_entry->quirks : 0;
	up_read(&dquirks_rwsem);
	if (!bl_entry) {
		bl_entry = usbhid_exists_squirk(idVendor, idProduct);
		quirks = bl_entry ? bl_entry->quirks : 0;
	}
	return quirks;
}
