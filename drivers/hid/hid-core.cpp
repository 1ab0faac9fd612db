/*
 * The HID report model: a device's report descriptor turned into reports,
 * fields and usages, and report data moved between the wire and it.
 *
 * Everything here reads data a device sent, so every length it is told is
 * checked against what it has: item data against the descriptor's end,
 * report ids against the id table, bit sums against 32 bits, array values
 * against the field's usages, and field bits against the report buffer.
 */
#include <qarno/bug.h>
#include <qarno/errno.h>
#include <qarno/hid.h>
#include <qarno/kernel.h>
#include <qarno/mm.h>
#include <qarno/moduleparam.h>
#include <qarno/printk.h>
#include <qarno/sched.h>
#include <qarno/slab.h>
#include <qarno/string.h>
#include <qarno/vmalloc.h>
#include "hid-internal.h"

int hid_debug;
// Mode 0600 lets root alone read and change the debug level at run time.
kernel_param_named("hid.debug", hid_debug, param_ops_int, 0600);

namespace {

// One zeroed block holds the field, then its usages, then its values, so a single kfree releases
// all three. The size sum cannot get out of hand: the parser caps both counts at HID_MAX_USAGES
// before it calls here.
hid_field *hid_register_field(hid_report *report, unsigned usages, unsigned values)
{
	if (report->maxfield == HID_MAX_FIELDS) {
		hid_err(report->device, "too many fields in report\n");
		return nullptr;
	}
	size_t bytes = sizeof(hid_field) + usages * sizeof(hid_usage) + values * sizeof(s32);
	auto *field = static_cast<hid_field *>(kmalloc(bytes, GFP_KERNEL | __GFP_ZERO));
	if (!field)
		return nullptr;
	// The slot is taken after the allocation has succeeded, so a failure leaves no hole in
	// report->field below maxfield.
	field->index = report->maxfield++;
	report->field[field->index] = field;
	field->usage = reinterpret_cast<hid_usage *>(field + 1);
	field->value = reinterpret_cast<s32 *>(field->usage + usages);
	field->report = report;
	return field;
}

// Appends a collection to the device's array and pushes its index on the parser's stack. The stack
// holds indices rather than pointers because the array may move when it grows.
int open_collection(hid_parser *parser, unsigned type)
{
	hid_device *hdev = parser->device;
	if (parser->collection_stack_ptr == HID_COLLECTION_STACK_SIZE) {
		hid_err(hdev, "collection stack overflow\n");
		return -EINVAL;
	}
	if (hdev->maxcollection == hdev->collection_size) {
		// The array doubles when full. The new block is not zeroed by kmalloc, so the upper half
		// is cleared by hand, and the old array stays in place if the allocation fails, to be
		// freed by hid_close_report.
		auto *grown = static_cast<hid_collection *>(
			kmalloc(sizeof(hid_collection) * hdev->collection_size * 2, GFP_KERNEL));
		if (!grown) {
			hid_err(hdev, "failed to reallocate collection array\n");
			return -ENOMEM;
		}
		memcpy(grown, hdev->collection, sizeof(hid_collection) * hdev->collection_size);
		memset(grown + hdev->collection_size, 0, sizeof(hid_collection) * hdev->collection_size);
		kfree(hdev->collection);
		hdev->collection = grown;
		hdev->collection_size *= 2;
	}
	parser->collection_stack[parser->collection_stack_ptr++] = hdev->maxcollection;
	hid_collection *c = &hdev->collection[hdev->maxcollection++];
	c->type = type;
	// The first usage given since the last main item names the collection. With none given this is
	// 0, since the local state is zeroed after each main item.
	c->usage = parser->local.usage[0];
	// The push has already happened, hence the minus one: an outermost collection gets level 0,
	// one nested inside it level 1.
	c->level = parser->collection_stack_ptr - 1;
	if (type == HID_COLLECTION_APPLICATION)
		hdev->maxapplication++;
	return 0;
}

// Pops the stack but leaves the collection in the device's array, where usages refer to it by
// index.
int close_collection(hid_parser *parser)
{
	if (!parser->collection_stack_ptr) {
		hid_err(parser->device, "collection stack underflow\n");
		return -EINVAL;
	}
	parser->collection_stack_ptr--;
	return 0;
}

/* The usage of the innermost open collection of this type, or 0. */
u32 hid_lookup_collection(hid_parser *parser, unsigned type)
{
	hid_collection *collection = parser->device->collection;
	for (int n = parser->collection_stack_ptr - 1; n >= 0; n--) {
		unsigned index = parser->collection_stack[n];
		if (collection[index].type == type)
			return collection[index].usage;
	}
	return 0;
}

// Queues a usage for the next main item together with the innermost open collection's index, or
// index 0 when none is open. Any nonzero return makes hid_open_report give up on the descriptor.
int hid_add_usage(hid_parser *parser, u32 usage)
{
	if (parser->local.usage_index >= HID_MAX_USAGES) {
		hid_err(parser->device, "usage index exceeded\n");
		return -1;
	}
	parser->local.usage[parser->local.usage_index] = usage;
	parser->local.collection_index[parser->local.usage_index] =
		parser->collection_stack_ptr ? parser->collection_stack[parser->collection_stack_ptr - 1] : 0;
	parser->local.usage_index++;
	return 0;
}

// Turns an Input, Output or Feature item into a field, using the global state for its layout and
// the queued local usages for its meaning. Repeated items with the same type and report id extend
// one report, each starting at the bit where the last one ended.
int hid_add_field(hid_parser *parser, unsigned report_type, unsigned flags)
{
	hid_global *g = &parser->global;
	hid_report *report = hid_register_report(parser->device, report_type, g->report_id);
	/* The id was checked at its global item: no report means no memory. */
	if (!report) {
		hid_err(parser->device, "hid_register_report failed\n");
		return -ENOMEM;
	}
	// A negative minimum makes the range signed; otherwise both ends compare as unsigned. So
	// minimum 0 with a maximum stored as 0xffffffff is a valid range, though that maximum is -1 as
	// an s32.
	bool bad_range = g->logical_minimum < 0 ? g->logical_maximum < g->logical_minimum
						: (u32)g->logical_maximum < (u32)g->logical_minimum;
	if (bad_range) {
		dbg_hid("logical range invalid 0x%x 0x%x\n", g->logical_minimum, g->logical_maximum);
		return -1;
	}
	/* Offsets are 32-bit: a report whose bits would wrap them has no sane layout. */
	u64 end = (u64)report->size + (u64)g->report_size * g->report_count;
	if (end > 0xffffffffu) {
		hid_err(parser->device, "report %u is too long\n", report->id);
		return -1;
	}
	// The old size is this field's first bit. The report grows before the usage check below,
	// because an item without usages is padding: three 1-bit buttons followed by 5 bits of padding
	// make the next field start at bit 8, with no field made for the padding.
	u32 offset = report->size;
	report->size = (u32)end;
	if (!parser->local.usage_index)
		return 0;

	// At least one usage per value, so hid_input_field can index usage[n] for each n below
	// report_count. An array field may have more usages than values, such as 6 slots choosing
	// among 101 keys.
	unsigned usages = max(parser->local.usage_index, g->report_count);
	hid_field *field = hid_register_field(report, usages, g->report_count);
	if (!field)
		return 0;
	field->physical = hid_lookup_collection(parser, HID_COLLECTION_PHYSICAL);
	field->logical = hid_lookup_collection(parser, HID_COLLECTION_LOGICAL);
	field->application = hid_lookup_collection(parser, HID_COLLECTION_APPLICATION);
	for (unsigned i = 0; i < usages; i++) {
		// When usages run out, the last one repeats: 2 usages for 3 values give entries 0, 1, 1.
		// The subtraction cannot wrap, as a zero usage_index returned above.
		unsigned j = min(i, parser->local.usage_index - 1);
		field->usage[i].hid = parser->local.usage[j];
		field->usage[i].collection_index = parser->local.collection_index[j];
		field->usage[i].usage_index = i;
	}
	field->maxusage = usages;
	field->flags = flags;
	field->report_offset = offset;
	field->report_type = report_type;
	field->report_size = g->report_size;
	field->report_count = g->report_count;
	field->logical_minimum = g->logical_minimum;
	field->logical_maximum = g->logical_maximum;
	field->physical_minimum = g->physical_minimum;
	field->physical_maximum = g->physical_maximum;
	field->unit_exponent = g->unit_exponent;
	field->unit = g->unit;
	return 0;
}

// Item data as unsigned. An item that carries no data reads as 0.
u32 item_udata(const hid_item *item)
{
	switch (item->size) {
	case 1: return item->data.u8_;
	case 2: return item->data.u16_;
	case 4: return item->data.u32_;
	}
	return 0;
}

// Same bytes, sign-extended from the item's own width: a single byte 0xff is -1 here and 255 in
// item_udata.
s32 item_sdata(const hid_item *item)
{
	switch (item->size) {
	case 1: return item->data.s8_;
	case 2: return item->data.s16_;
	case 4: return item->data.s32_;
	}
	return 0;
}

// Updates the state that persists from one main item to the next, until it is overwritten or
// popped. Size, count and id are checked here, so hid_add_field can use them without testing them
// again.
int hid_parser_global(hid_parser *parser, hid_item *item)
{
	hid_global *g = &parser->global;
	switch (item->tag) {
	case HID_GLOBAL_ITEM_TAG_PUSH:
		if (parser->global_stack_ptr == HID_GLOBAL_STACK_SIZE) {
			hid_err(parser->device, "global environment stack overflow\n");
			return -1;
		}
		// Push saves the whole global state by value, and pop restores all of it, including the
		// report id and usage page.
		parser->global_stack[parser->global_stack_ptr++] = *g;
		return 0;
	case HID_GLOBAL_ITEM_TAG_POP:
		if (!parser->global_stack_ptr) {
			hid_err(parser->device, "global environment stack underflow\n");
			return -1;
		}
		*g = parser->global_stack[--parser->global_stack_ptr];
		return 0;
	case HID_GLOBAL_ITEM_TAG_USAGE_PAGE:
		g->usage_page = item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_LOGICAL_MINIMUM:
		g->logical_minimum = item_sdata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_LOGICAL_MAXIMUM:
		// The sign of the minimum decides how the maximum is read, so the minimum has to come
		// first. After minimum 0, a one-byte 0xff means 255; after minimum -127 it means -1. The
		// physical maximum follows the same rule.
		g->logical_maximum = g->logical_minimum < 0 ? item_sdata(item) : (s32)item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_PHYSICAL_MINIMUM:
		g->physical_minimum = item_sdata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_PHYSICAL_MAXIMUM:
		g->physical_maximum = g->physical_minimum < 0 ? item_sdata(item) : (s32)item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_UNIT_EXPONENT: {
		u32 raw = item_udata(item);
		// A value below 16 is a 4-bit signed exponent: 0xe becomes -2 and 5 stays 5. Larger values
		// are kept as they are.
		g->unit_exponent = raw < 16 ? hid_snto32(raw, 4) : (s32)raw;
		return 0;
	}
	case HID_GLOBAL_ITEM_TAG_UNIT:
		g->unit = item_udata(item);
		return 0;
	case HID_GLOBAL_ITEM_TAG_REPORT_SIZE:
		g->report_size = item_udata(item);
		if (g->report_size > HID_MAX_REPORT_BITS) {
			hid_err(parser->device, "invalid report_size %d\n", g->report_size);
			return -1;
		}
		return 0;
	case HID_GLOBAL_ITEM_TAG_REPORT_COUNT:
		g->report_count = item_udata(item);
		if (g->report_count > HID_MAX_USAGES) {
			hid_err(parser->device, "invalid report_count %d\n", g->report_count);
			return -1;
		}
		return 0;
	case HID_GLOBAL_ITEM_TAG_REPORT_ID:
		g->report_id = item_udata(item);
		if (!g->report_id) {
			hid_err(parser->device, "report_id 0 is invalid\n");
			return -1;
		}
		/* The id indexes a table of 256 reports. */
		if (g->report_id >= HID_MAX_IDS) {
			hid_err(parser->device, "report_id %u is invalid\n", g->report_id);
			return -1;
		}
		return 0;
	}
	hid_err(parser->device, "unknown global tag 0x%x\n", item->tag);
	return -1;
}

// Collects usages and delimiter state for the next main item; hid_parser_main clears them
// afterwards.
int hid_parser_local(hid_parser *parser, hid_item *item)
{
	u32 data = item_udata(item);
	// A usage of up to two bytes gets the current usage page as its high half, while a four-byte
	// one already carries its page. Page 7 with usage 0xe0 gives 0x000700e0.
	if (item->size <= 2)
		data = (parser->global.usage_page << 16) + data;
	switch (item->tag) {
	case HID_LOCAL_ITEM_TAG_DELIMITER:
		/* Its own data, without the usage page the usages get. */
		if (item_udata(item)) {
			if (parser->local.delimiter_depth) {
				hid_err(parser->device, "nested delimiters\n");
				return -1;
			}
			parser->local.delimiter_depth = 1;
			// Counts the delimited sets opened since the last main item. The usage cases below
			// keep those of the first set and skip those of later ones, which are alternatives for
			// the same control.
			parser->local.delimiter_branch++;
		} else {
			if (!parser->local.delimiter_depth) {
				hid_err(parser->device, "bogus close delimiter\n");
				return -1;
			}
			parser->local.delimiter_depth--;
		}
		return 0;
	case HID_LOCAL_ITEM_TAG_USAGE:
	case HID_LOCAL_ITEM_TAG_USAGE_MINIMUM:
	case HID_LOCAL_ITEM_TAG_USAGE_MAXIMUM:
		if (parser->local.delimiter_branch > 1) {
			dbg_hid("alternative usage ignored\n");
			return 0;
		}
		break;
	default:
		dbg_hid("unknown local item tag 0x%x\n", item->tag);
		return 0;
	}
	if (item->tag == HID_LOCAL_ITEM_TAG_USAGE)
		return hid_add_usage(parser, data);
	// The minimum is merely remembered; the matching maximum expands the range, both ends
	// included. A range from 0x700e0 to 0x700e7 queues eight usages.
	if (item->tag == HID_LOCAL_ITEM_TAG_USAGE_MINIMUM) {
		parser->local.usage_minimum = data;
		return 0;
	}
	/* u64: a maximum of 0xffffffff must still end the loop. */
	for (u64 n = parser->local.usage_minimum; n <= data; n++) {
		if (hid_add_usage(parser, (u32)n)) {
			dbg_hid("hid_add_usage failed\n");
			return -1;
		}
	}
	return 0;
}

// Main items consume the gathered state: collections open or close, and data items become fields.
int hid_parser_main(hid_parser *parser, hid_item *item)
{
	u32 data = item_udata(item);
	int ret;
	switch (item->tag) {
	case HID_MAIN_ITEM_TAG_BEGIN_COLLECTION:
		ret = open_collection(parser, data & 0xff);
		break;
	case HID_MAIN_ITEM_TAG_END_COLLECTION:
		ret = close_collection(parser);
		break;
	case HID_MAIN_ITEM_TAG_INPUT:
		ret = hid_add_field(parser, HID_INPUT_REPORT, data);
		break;
	case HID_MAIN_ITEM_TAG_OUTPUT:
		ret = hid_add_field(parser, HID_OUTPUT_REPORT, data);
		break;
	case HID_MAIN_ITEM_TAG_FEATURE:
		ret = hid_add_field(parser, HID_FEATURE_REPORT, data);
		break;
	default:
		hid_err(parser->device, "unknown main item tag 0x%x\n", item->tag);
		ret = 0;
	}
	// Local state belongs to one main item, so it is wiped whatever the outcome, even for an
	// unknown tag. Otherwise a collection's usage would leak into the first field inside it.
	memset(&parser->local, 0, sizeof(parser->local));
	return ret;
}

int hid_parser_reserved(hid_parser *, hid_item *item)
{
	dbg_hid("reserved item type, tag 0x%x\n", item->tag);
	return 0;
}

// Usages and values share their field's block, so one kfree per field is enough.
void hid_free_report(hid_report *report)
{
	for (unsigned n = 0; n < report->maxfield; n++)
		kfree(report->field[n]);
	kfree(report);
}

} // namespace

// Sign-extends the low n bits of value. For other widths the top bit of the n is tested and the
// bits above filled in: 0xf with n = 4 becomes 0xffffffff, which is -1. With n = 0 the value comes
// back unchanged; the n < 32 test also keeps the shift defined.
s32 hid_snto32(u32 value, unsigned n)
{
	switch (n) {
	case 8: return (s8)value;
	case 16: return (s16)value;
	case 32: return (s32)value;
	}
	if (n && n < 32 && (value & (1u << (n - 1))))
		return (s32)(value | (~0u << n));
	return (s32)value;
}

// Finds or creates the report for a type and id. An existing one is returned as it is, so its
// fields and size go on growing. Null means a type or id out of range, or no memory.
hid_report *hid_register_report(hid_device *hdev, unsigned type, unsigned id)
{
	if (type >= HID_REPORT_TYPES || id >= HID_MAX_IDS)
		return nullptr;
	hid_report_enum *report_enum = &hdev->report_enum[type];
	if (report_enum->report_id_hash[id])
		return report_enum->report_id_hash[id];
	auto *report = static_cast<hid_report *>(kmalloc(sizeof(hid_report), GFP_KERNEL | __GFP_ZERO));
	if (!report)
		return nullptr;
	// One nonzero id marks the whole type as numbered, and from then on the first byte of its
	// incoming data is taken as the report id.
	if (id)
		report_enum->numbered = 1;
	report->id = id;
	report->type = type;
	report->size = 0;
	report->device = hdev;
	report_enum->report_id_hash[id] = report;
	list_add_tail(&report->list, &report_enum->report_list);
	return report;
}

// Decodes one item and returns the address just past it, or null if the item is cut short by end.
// The prefix byte holds size in bits 0-1, type in bits 2-3 and tag in bits 4-7: 0x75 0x08 is size
// 1, type 1, tag 7, data 8.
const u8 *fetch_item(const u8 *start, const u8 *end, hid_item *item)
{
	if (end <= start)
		return nullptr;
	u8 b = *start++;
	item->type = (b >> 2) & 3;
	item->tag = (b >> 4) & 15;
	// Tag 15 marks a long item, whose real size and tag follow in two bytes. Its data is not
	// copied: longdata points into the descriptor and is valid as long as that buffer is.
	if (item->tag == 15) {
		item->format = HID_ITEM_FORMAT_LONG;
		if (end - start < 2)
			return nullptr;
		item->size = *start++;
		item->tag = *start++;
		if (end - start < item->size)
			return nullptr;
		item->data.longdata = start;
		return start + item->size;
	}
	item->format = HID_ITEM_FORMAT_SHORT;
	item->size = b & 3;
	// The two size bits encode 0, 1, 2 or 4 bytes, so code 3 means four.
	if (item->size == 3)
		item->size = 4;
	if (end - start < item->size)
		return nullptr;
	// Data is little-endian and may be unaligned, so it is put together byte by byte instead of
	// being read through a wider pointer.
	u32 v = 0;
	for (unsigned i = 0; i < item->size; i++)
		v |= (u32)start[i] << (8 * i);
	item->data.u32_ = 0;
	switch (item->size) {
	case 1: item->data.u8_ = (u8)v; break;
	case 2: item->data.u16_ = (u16)v; break;
	case 4: item->data.u32_ = v; break;
	}
	return start + item->size;
}

// Stores a private copy of the descriptor for hid_open_report to parse later. The old copy is
// freed after the new one exists, so a failure leaves the device as it was.
int hid_parse_report(hid_device *hdev, const u8 *start, unsigned size)
{
	void *copy = kmemdup(start, size, GFP_KERNEL);
	if (!copy)
		return -ENOMEM;
	kfree(hdev->dev_rdesc);
	hdev->dev_rdesc = static_cast<u8 *>(copy);
	hdev->dev_rsize = size;
	return 0;
}

// Undoes hid_open_report, including one that failed halfway. Pointers and counts are reset, so a
// second call finds nothing to free. dev_rdesc is kept, which lets the device be opened again from
// the same descriptor.
void hid_close_report(hid_device *hdev)
{
	for (unsigned t = 0; t < HID_REPORT_TYPES; t++) {
		hid_report_enum *report_enum = &hdev->report_enum[t];
		for (unsigned n = 0; n < HID_MAX_IDS; n++) {
			if (report_enum->report_id_hash[n])
				hid_free_report(report_enum->report_id_hash[n]);
		}
		memset(report_enum, 0, sizeof(*report_enum));
		// The memset also wiped the list head, and hid_register_report needs an initialised one
		// for list_add_tail.
		INIT_LIST_HEAD(&report_enum->report_list);
	}
	kfree(hdev->rdesc);
	hdev->rdesc = nullptr;
	hdev->rsize = 0;
	kfree(hdev->collection);
	hdev->collection = nullptr;
	hdev->collection_size = 0;
	hdev->maxcollection = 0;
	hdev->maxapplication = 0;
	hdev->status &= ~HID_STAT_PARSED;
}

// Parses the stored descriptor into reports, fields and collections. Each item goes to the handler
// for its type, and HID_STAT_PARSED is set once the last item ends exactly at the descriptor's end
// with nothing left open. Any failure after the copy is installed tears everything down through
// hid_close_report.
int hid_open_report(hid_device *hdev)
{
	// Indexed by the two-bit item type, 0 to 3, so the order is fixed and all four entries are
	// needed.
	static int (*const dispatch[])(hid_parser *, hid_item *) = {
		hid_parser_main, hid_parser_global, hid_parser_local, hid_parser_reserved,
	};
	if (WARN_ON(hdev->status & HID_STAT_PARSED))
		return -EBUSY;
	if (WARN_ON(!hdev->dev_rdesc))
		return -ENODEV;

	unsigned size = hdev->dev_rsize;
	// The driver's fix-up may edit its input in place, so it gets a scratch copy and dev_rdesc
	// keeps what was stored. It may also change size.
	auto *buf = static_cast<u8 *>(kmemdup(hdev->dev_rdesc, size, GFP_KERNEL));
	if (!buf)
		return -ENOMEM;
	const u8 *start = buf;
	if (hdev->driver && hdev->driver->report_fixup)
		start = hdev->driver->report_fixup(hdev, buf, &size);
	/* A fix-up that returns none could not build its descriptor. */
	void *kept = start ? kmemdup(start, size, GFP_KERNEL) : nullptr;
	// The result may point into buf, so buf is freed only after the result has been duplicated.
	kfree(buf);
	if (!kept)
		return -ENOMEM;
	hdev->rdesc = static_cast<u8 *>(kept);
	hdev->rsize = size;
	start = hdev->rdesc;
	const u8 *end = start + size;

	int ret = -ENOMEM;
	auto *parser = static_cast<hid_parser *>(vzalloc(sizeof(hid_parser)));
	if (!parser)
		goto err;
	parser->device = hdev;
	hdev->collection = static_cast<hid_collection *>(
		kmalloc(HID_DEFAULT_NUM_COLLECTIONS * sizeof(hid_collection), GFP_KERNEL | __GFP_ZERO));
	if (!hdev->collection)
		goto err;
	hdev->collection_size = HID_DEFAULT_NUM_COLLECTIONS;

	// The default for each break below; just a handler's -ENOMEM replaces it, and a handler's
	// plain -1 ends up as -EINVAL.
	ret = -EINVAL;
	for (;;) {
		hid_item item;
		const u8 *next = fetch_item(start, end, &item);
		if (!next) {
			hid_err(hdev, "item fetching failed at offset %d\n", (int)(end - start));
			break;
		}
		start = next;
		if (item.format != HID_ITEM_FORMAT_SHORT) {
			hid_err(hdev, "unexpected long global item\n");
			break;
		}
		int r = dispatch[item.type](parser, &item);
		if (r) {
			hid_err(hdev, "item %u %u %u %u parsing failed\n", item.format, item.size, item.type,
				item.tag);
			ret = r == -ENOMEM ? -ENOMEM : -EINVAL;
			break;
		}
		// Tested after an item has been handled, so an empty descriptor never gets here: its first
		// fetch fails and the parse ends with -EINVAL.
		if (start == end) {
			if (parser->collection_stack_ptr) {
				hid_err(hdev, "unbalanced collection at end of report description\n");
				break;
			}
			if (parser->local.delimiter_depth) {
				hid_err(hdev, "unbalanced delimiter at end of report description\n");
				break;
			}
			vfree(parser);
			hdev->status |= HID_STAT_PARSED;
			return 0;
		}
	}
err:
	vfree(parser);
	hid_close_report(hdev);
	return ret;
}

/* Report processing. */

namespace {

// Reads data[0] when the type uses numbered reports, so callers must have at least one byte.
// Unnumbered types keep their single report under id 0.
hid_report *hid_get_report(hid_report_enum *report_enum, const u8 *data)
{
	unsigned n = report_enum->numbered ? data[0] : 0;
	hid_report *report = report_enum->report_id_hash[n];
	if (!report)
		dbg_hid("undefined report_id %u received\n", n);
	return report;
}

/*
 * n bits from bit offset of a report of len bytes; bits past the end
 * read as 0, so a field the buffer does not hold is never read from
 * outside it.
 */
u32 extract(const hid_device *hdev, const u8 *report, u32 len, u64 offset, unsigned n)
{
	if (n > 32) {
		hid_warn(hdev, "extract() called with n (%d) > 32! (%s)\n", n, current->comm);
		n = 32;
	}
	u64 x = 0;
	// Gathers up to 8 bytes from the one holding the first bit, then shifts and masks. For offset
	// 12 and n = 8 it starts at byte 1, shifts right by 4 and keeps 8 bits. The worst case, 32
	// bits after a shift of 7, needs 39 bits and fits in the u64.
	u64 first = offset >> 3;
	for (unsigned i = 0; i < 8 && first + i < len; i++)
		x |= (u64)report[first + i] << (8 * i);
	x >>= offset & 7;
	return (u32)(x & (n == 32 ? 0xffffffffull : ((1ull << n) - 1)));
}

// Tells whether a driver wants this report type in raw_event. A driver without a table gets all of
// them; an empty table admits none.
bool admits_report(const hid_report_id *id, const hid_report *report)
{
	if (!id)
		return true;
	for (; id->report_type != HID_TERMINATOR; id++)
		if (id->report_type == HID_ANY_ID || id->report_type == report->type)
			return true;
	return false;
}

// An entry matches when usage, type and code all agree, with HID_ANY_ID standing for any value in
// its place.
bool admits_usage(const hid_usage_id *id, const hid_usage *usage)
{
	if (!id)
		return true;
	for (; id->usage_type != HID_TERMINATOR; id++)
		if ((id->usage_hid == HID_ANY_ID || id->usage_hid == usage->hid) &&
		    (id->usage_type == HID_ANY_ID || id->usage_type == usage->type) &&
		    (id->usage_code == HID_ANY_ID || id->usage_code == usage->code))
			return true;
	return false;
}

// Offers one value to the driver first, then to the claimed listeners. A nonzero return from the
// driver's event ends delivery: positive quietly, negative with an error logged. hiddev is given
// values from interrupt reports only.
void hid_process_event(hid_device *hdev, hid_field *field, hid_usage *usage, s32 value, int interrupt)
{
	hid_driver *hdrv = hdev->driver;
	if (hdrv && hdrv->event && admits_usage(hdrv->usage_table, usage)) {
		int ret = hdrv->event(hdev, field, usage, value);
		if (ret) {
			if (ret < 0)
				hid_err(hdev, "%s's event failed with %d\n", hdrv->name, ret);
			return;
		}
	}
	if (hdev->claimed & HID_CLAIMED_INPUT)
		hidinput_hid_event(hdev, field, usage, value);
	if ((hdev->claimed & HID_CLAIMED_HIDDEV) && interrupt && hdev->hiddev_hid_event)
		hdev->hiddev_hid_event(hdev, field, usage, value);
}

/* The usage an array value selects, or null: only values the usage table holds count. */
hid_usage *array_usage(hid_field *field, s32 v)
{
	if (v < field->logical_minimum || v > field->logical_maximum)
		return nullptr;
	// The distance is taken in unsigned arithmetic, since a signed subtraction could overflow over
	// a wide logical range. With minimum 1, value 3 selects usage[2].
	u32 index = (u32)v - (u32)field->logical_minimum;
	if (index >= field->maxusage)
		return nullptr;
	return &field->usage[index];
}

bool holds(const s32 *values, unsigned count, s32 v)
{
	for (unsigned i = 0; i < count; i++)
		if (values[i] == v)
			return true;
	return false;
}

// Decodes all values of a field into a temporary array, then reports them. Variable fields send
// each value every time; array fields list the active usages, so events come from comparing the
// new list with the stored one. If the allocation fails, the field is skipped and its stored
// values stay.
void hid_input_field(hid_device *hdev, hid_field *field, const u8 *data, u32 len, int interrupt)
{
	unsigned count = field->report_count;
	unsigned size = field->report_size;
	s32 min = field->logical_minimum;
	auto *value = static_cast<s32 *>(kmalloc(sizeof(s32) * count, GFP_ATOMIC));
	if (!value)
		return;
	for (unsigned n = 0; n < count; n++) {
		u32 raw = extract(hdev, data, len, field->report_offset + (u64)n * size, size);
		value[n] = min < 0 ? hid_snto32(raw, size) : (s32)raw;
		if (!(field->flags & HID_MAIN_ITEM_VARIABLE)) {
			hid_usage *u = array_usage(field, value[n]);
			// A rollover code means the device cannot tell which keys are down. Leaving before any
			// event or update keeps the previous keys held until a usable report arrives.
			if (u && u->hid == HID_KB_ERRORROLLOVER)
				goto exit;
		}
	}
	for (unsigned n = 0; n < count; n++) {
		if (field->flags & HID_MAIN_ITEM_VARIABLE) {
			hid_process_event(hdev, field, &field->usage[n], value[n], interrupt);
			continue;
		}
		// Values missing from the new list are released with 0, values missing from the old one
		// are pressed with 1. Going from [4, 5] to [5, 6] releases 4, leaves 5 alone and presses
		// 6.
		hid_usage *old = array_usage(field, field->value[n]);
		if (old && old->hid && !holds(value, count, field->value[n]))
			hid_process_event(hdev, field, old, 0, interrupt);
		hid_usage *now = array_usage(field, value[n]);
		if (now && now->hid && !holds(field->value, count, value[n]))
			hid_process_event(hdev, field, now, 1, interrupt);
	}
	// This must follow the loop: stored any earlier, old and new lists would be equal and no array
	// event would be sent.
	memcpy(field->value, value, count * sizeof(s32));
exit:
	kfree(value);
}

/* value saturated to a signed n-bit number. */
s32 saturate(s32 value, unsigned n)
{
	if (n >= 32)
		return value;
	if (!n)
		return 0;
	// For n = 8 the limits are 127 and -128, so 200 becomes 127. For n = 1 they are 0 and -1.
	s32 hi = (s32)((1u << (n - 1)) - 1);
	s32 lo = -hi - 1;
	return value < lo ? lo : value > hi ? hi : value;
}

// Writes the low n bits of value at a bit offset and keeps the neighbouring bits. A value too wide
// for n is warned about and cut down, so it cannot spill into the next field.
void implement(const hid_device *hdev, u8 *report, u32 offset, unsigned n, u32 value)
{
	if (n > 32) {
		hid_warn(hdev, "%s() called with n (%d) > 32! (%s)\n", "implement", n, current->comm);
		n = 32;
	}
	u64 mask = n == 32 ? 0xffffffffull : ((1ull << n) - 1);
	if (n < 32 && (value >> n)) {
		hid_warn(hdev, "%s() called with too large value %d! (%s)\n", "implement", value, current->comm);
		WARN_ON(1);
		value &= (u32)mask;
	}
	u8 *p = report + (offset >> 3);
	offset &= 7;
	/* Only the bytes the value lies in: a report's buffer ends with its last field. */
	unsigned bytes = (offset + n + 7) >> 3;
	// Reads the bytes, replaces the field's bits and writes them back. For offset 12 and n = 8, p
	// is at byte 1, the bit offset is 4 and two bytes are touched. At most 5 bytes are needed, for
	// 32 bits at bit offset 7.
	u64 x = 0;
	for (unsigned i = 0; i < bytes; i++)
		x |= (u64)p[i] << (8 * i);
	x &= ~(mask << offset);
	x |= (u64)value << offset;
	for (unsigned i = 0; i < bytes; i++)
		p[i] = (u8)(x >> (8 * i));
}

} // namespace

// Hands one report to the claimed listeners and decodes its fields. It takes no lock itself;
// hid_input_report calls it with driver_lock held. Data with an undefined report id is ignored and
// 0 returned.
int hid_report_raw_event(hid_device *hdev, int type, u8 *data, int size, int interrupt)
{
	if (type < 0 || type >= (int)HID_REPORT_TYPES || size <= 0)
		return 0;
	hid_report_enum *report_enum = &hdev->report_enum[type];
	hid_report *report = hid_get_report(report_enum, data);
	if (!report)
		return 0;
	u8 *cdata = data;
	u32 csize = size;
	if (report_enum->numbered) {
		// Field offsets do not count the id byte, so decoding starts after it. hidraw below still
		// gets the data with the id in front.
		cdata++;
		csize--;
	}
	u32 rsize = min(hid_report_len_bytes(report->size), HID_MAX_BUFFER_SIZE);
	if (csize < rsize) {
		dbg_hid("report %d is too short, (%d < %d)\n", report->id, csize, rsize);
		memset(cdata + csize, 0, rsize - csize);
		csize = rsize;
	}
	if ((hdev->claimed & HID_CLAIMED_HIDDEV) && hdev->hiddev_report_event)
		hdev->hiddev_report_event(hdev, report);
	if (hdev->claimed & HID_CLAIMED_HIDRAW) {
		int ret = hidraw_report_event(hdev, data, size);
		if (ret)
			return ret;
		// With hidraw as the sole listener nobody needs decoded values, so the fields, and the
		// driver's report callback, are skipped.
		if (hdev->claimed == HID_CLAIMED_HIDRAW)
			return 0;
	}
	for (unsigned a = 0; a < report->maxfield; a++)
		hid_input_field(hdev, report->field[a], cdata, csize, interrupt);
	// Both callbacks come after all fields are decoded, so they see the report's values as a
	// whole.
	if (hdev->driver && hdev->driver->report)
		hdev->driver->report(hdev, report);
	if (hdev->claimed & HID_CLAIMED_INPUT)
		hidinput_report_event(hdev, report);
	return 0;
}

// Entry point for incoming data: holds driver_lock so the driver stays put, lets raw_event look
// first, then passes the data on for decoding.
int hid_input_report(hid_device *hdev, int type, u8 *data, int size, int interrupt)
{
	if (!hdev)
		return -ENODEV;
	// Does not wait for the lock: if it is held elsewhere, the report is dropped with -EBUSY.
	if (down_trylock(&hdev->driver_lock))
		return -EBUSY;
	int ret;
	hid_driver *hdrv = hdev->driver;
	if (!hdrv) {
		ret = -ENODEV;
		goto unlock;
	}
	if (!size || type < 0 || type >= (int)HID_REPORT_TYPES) {
		dbg_hid("empty report\n");
		ret = -1;
		goto unlock;
	}
	{
		// The surrounding block keeps this initialised variable out of the scope of unlock, since
		// C++ forbids a goto past an initialisation into its scope.
		hid_report *report = hid_get_report(&hdev->report_enum[type], data);
		if (!report) {
			ret = -1;
			goto unlock;
		}
		if (hdrv->raw_event && admits_report(hdrv->report_table, report)) {
			ret = hdrv->raw_event(hdev, report, data, size);
			if (ret) {
				// A nonzero result ends processing. A negative one is passed up as an error, and a
				// positive one means the driver consumed the report, which counts as success.
				ret = ret < 0 ? ret : 0;
				goto unlock;
			}
		}
	}
	ret = hid_report_raw_event(hdev, type, data, size, interrupt);
unlock:
	up(&hdev->driver_lock);
	return ret;
}

// Stores a value for a later hid_output_report; nothing is sent here.
int hid_set_field(hid_field *field, unsigned offset, s32 value)
{
	if (offset >= field->report_count) {
		hid_err(field->report->device, "offset (%d) exceeds report_count (%d)\n", offset,
			field->report_count);
		return -1;
	}
	unsigned size = field->report_size;
	// A signed value must survive saturation and sign extension unchanged. In an 8-bit field -128
	// passes, while 200 saturates to 127 and is refused.
	if (field->logical_minimum < 0 && value != hid_snto32((u32)saturate(value, size), size)) {
		hid_err(field->report->device, "value %d is out of range\n", value);
		return -1;
	}
	field->value[offset] = value;
	return 0;
}

// Builds the wire form of a report from its stored values. data needs room for the report's bytes
// plus one for the id when that is nonzero. Clearing it first leaves padding bits at 0, since no
// field covers them.
void hid_output_report(hid_report *report, u8 *data)
{
	if (report->id > 0)
		*data++ = report->id;
	memset(data, 0, hid_report_len_bytes(report->size));
	for (unsigned n = 0; n < report->maxfield; n++) {
		hid_field *field = report->field[n];
		unsigned size = field->report_size;
		for (unsigned i = 0; i < field->report_count; i++) {
			u32 v = (u32)field->value[i];
			// A negative value has to be cut to the field's width first: -1 in 8 bits becomes
			// 0xff, where the full 0xffffffff would trip the too-large warning in implement. At 32
			// bits no cut is needed, and the shift would be undefined.
			if (field->logical_minimum < 0 && size < 32)
				v = (u32)saturate(field->value[i], size) & ((1u << size) - 1);
			implement(report->device, data, field->report_offset + i * size, size, v);
		}
	}
}
