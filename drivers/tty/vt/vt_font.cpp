/*
 * Console font requests: set, get, set the back-end's default, and copy
 * another console's font. Data is copied from user space before the
 * console lock is taken and back after it is released; every back-end
 * call is made under the lock, for a console in text mode only.
 */
#include <qarno/console.h>
#include <qarno/console_struct.h>
#include <qarno/errno.h>
#include <qarno/gfp.h>
#include <qarno/slab.h>
#include <qarno/uaccess.h>
#include <qarno/vt_kern.h>

constexpr unsigned MAX_GLYPHS = 512;
/* 512 glyphs of 32 rows of up to 4 bytes. */
constexpr unsigned MAX_FONT_BYTES = 65536;
constexpr unsigned MAX_FONT_NAME = 32;

static unsigned font_bytes(unsigned width, unsigned count) { return (width + 7) / 8 * 32 * count; }

/* The back-end call f under the console lock, when the console is in text mode and the back-end has it. */
template <typename F> static int call_backend(vc_record *vc, bool present, F f)
{
	console_lock();
	int rc = vc->mode != KD_TEXT ? -EINVAL : present ? f() : -ENOSYS;
	console_unlock();
	return rc;
}

/* The old interface leaves the height to be found: the last row set in any glyph. */
static int find_height(console_font_op *op)
{
	unsigned long row_bytes = (op->width + 7) / 8;
	for (unsigned h = 32; h > 0; h--)
		for (unsigned i = 0; i < op->charcount; i++) {
			const u8 *row = op->data + (32ul * i + h - 1) * row_bytes;
			for (unsigned long b = 0; b < row_bytes; b++) {
				u8 bits;
				if (user_read_value(bits, row + b))
					return -EFAULT;
				if (bits)
					return h;
			}
		}
	return -EINVAL;
}

static int font_set(vc_record *vc, console_font_op *op)
{
	if (!op->data || op->charcount > MAX_GLYPHS)
		return -EINVAL;
	if (!op->height) {
		if (!(op->flags & KD_FONT_FLAG_OLD))
			return -EINVAL;
		int h = find_height(op);
		if (h < 0)
			return h;
		op->height = h;
	}
	if (op->width < 1 || op->width > 32 || op->height > 32)
		return -EINVAL;
	console_font font = { op->width, op->height, op->charcount, nullptr };
	unsigned size = font_bytes(op->width, op->charcount);
	font.data = static_cast<u8 *>(kmalloc(size, GFP_KERNEL));
	if (!font.data)
		return -ENOMEM;
	int rc = -EFAULT;
	if (!user_read_block(font.data, op->data, size))
		rc = call_backend(vc, vc->sw->con_font_set, [&] { return vc->sw->con_font_set(vc, &font, op->flags); });
	kfree(font.data);
	return rc;
}

static int font_get(vc_record *vc, console_font_op *op)
{
	console_font font = {};
	if (op->data) {
		font.data = static_cast<u8 *>(kmalloc(MAX_FONT_BYTES, GFP_KERNEL));
		if (!font.data)
			return -ENOMEM;
	}
	int rc = call_backend(vc, vc->sw->con_font_get, [&] { return vc->sw->con_font_get(vc, &font); });
	if (rc)
		goto out;
	/* Each test in turn; a later failure replaces an earlier one. */
	if (op->data && font.charcount > op->charcount)
		rc = -ENOSPC;
	if (!(op->flags & KD_FONT_FLAG_OLD)) {
		if (font.width > op->width || font.height > op->height)
			rc = -ENOSPC;
	} else if (font.width != 8) {
		rc = -EIO;
	} else if ((op->height && font.height > op->height) || font.height > 32) {
		rc = -ENOSPC;
	}
	if (rc)
		goto out;
	op->width = font.width;
	op->height = font.height;
	op->charcount = font.charcount;
	if (op->data && user_write_block(op->data, font.data, font_bytes(font.width, font.charcount)))
		rc = -EFAULT;
out:
	kfree(font.data);
	return rc;
}

static int font_default(vc_record *vc, console_font_op *op)
{
	console_font font = { op->width, op->height, 0, nullptr };
	char buf[MAX_FONT_NAME], *name = nullptr;
	if (op->data) {
		if (user_string_copy(buf, reinterpret_cast<const char *>(op->data), MAX_FONT_NAME - 1) < 0)
			return -EFAULT;
		buf[MAX_FONT_NAME - 1] = 0;
		name = buf;
	}
	int rc = call_backend(vc, vc->sw->con_font_default, [&] { return vc->sw->con_font_default(vc, &font, name); });
	if (!rc) {
		op->width = font.width;
		op->height = font.height;
	}
	return rc;
}

/* The source is answered for first; a console's own font needs no back-end. */
static int font_copy(vc_record *vc, console_font_op *op)
{
	unsigned con = op->height;
	console_lock();
	int rc = !vc_cons_allocated(con) ? -ENOTTY : con == vc->num ? 0 : 1;
	console_unlock();
	if (rc <= 0)
		return rc;
	return call_backend(vc, vc->sw->con_font_copy, [&] { return vc->sw->con_font_copy(vc, con); });
}

int con_font_op(vc_record *vc, console_font_op *op)
{
	switch (op->op) {
	case KD_FONT_OP_SET:
		return font_set(vc, op);
	case KD_FONT_OP_GET:
		return font_get(vc, op);
	case KD_FONT_OP_SET_DEFAULT:
		return font_default(vc, op);
	case KD_FONT_OP_COPY:
		return font_copy(vc, op);
	}
	return -ENOSYS;
}
