/*
 * Trace printers of the video ioctls: one line (sometimes a few) per
 * argument, continuing the line the dispatcher started. Fields are read
 * by their offsets in the user records; printers only format.
 */
#include <qarno/kernel.h>
#include <qarno/printk.h>
#include <qarno/string.h>
#include <qarno/vidq2-records.h>
#include "vidq2-print.h"

const char *const vidq2_type_names[11] = {
	nullptr, "vid-cap", "vid-out", "vid-overlay", "vbi-cap", "vbi-out", "sliced-vbi-cap", "sliced-vbi-out",
	"vid-out-overlay", "vid-cap-mplane", "vid-out-mplane",
};
const char *const vidq2_field_names[10] = {
	"any", "none", "top", "bottom", "interlaced", "seq-tb", "seq-bt", "alternate", "interlaced-tb", "interlaced-bt",
};
const char *const vidq2_memory_names[5] = { nullptr, "mmap", "userptr", "overlay", "dmabuf" };

const char *vidq2_name_of(const char *const *names, unsigned n, unsigned i) { return i < n ? names[i] : "unknown"; }

namespace {

const u8 *at(const void *arg, unsigned off) { return static_cast<const u8 *>(arg) + off; }
u32 w(const void *arg, unsigned off)
{
	u32 v;
	memcpy(&v, at(arg, off), sizeof(v));
	return v;
}
s32 sw(const void *arg, unsigned off) { return (s32)w(arg, off); }
u64 q(const void *arg, unsigned off) { return (u64)w(arg, off) | (u64)w(arg, off + 4) << 32; }
u16 h(const void *arg, unsigned off)
{
	u16 v;
	memcpy(&v, at(arg, off), sizeof(v));
	return v;
}
const char *str(const void *arg, unsigned off) { return reinterpret_cast<const char *>(at(arg, off)); }
const char *type_name(u32 t) { return vidq2_name_of(vidq2_type_names, 11, t); }
const char *field_name(u32 f) { return vidq2_name_of(vidq2_field_names, 10, f); }
const char *memory_name(u32 m) { return vidq2_name_of(vidq2_memory_names, 5, m); }

/* A four-character code, lowest byte first, as the four %c of a format. */
#define FOURCC(v) (int)((v) & 0xff), (int)(((v) >> 8) & 0xff), (int)(((v) >> 16) & 0xff), (int)(((v) >> 24) & 0xff)

void service_lines(const void *arg, unsigned first, unsigned second)
{
	for (unsigned i = 0; i < 24; i++)
		printk(KERN_DEBUG "line[%02u]=0x%04x, 0x%04x\n", i, h(arg, first + 2 * i), h(arg, second + 2 * i));
}

void chip_match(const void *arg)
{
	printk(KERN_CONT "type=%u, ", w(arg, 0));
	if (w(arg, 0) == 1)
		printk(KERN_CONT "name=%.*s, ", 32, str(arg, 4));
	else
		printk(KERN_CONT "addr=%u, ", w(arg, 4));
}

void bt_timings(const void *t)
{
	if (w(t, 0) == 0)
		printk(KERN_CONT "type=bt-656/1120, interlaced=%u, pixelclock=%llu, width=%u, height=%u, polarities=0x%x, "
				 "hfrontporch=%u, hsync=%u, hbackporch=%u, vfrontporch=%u, vsync=%u, vbackporch=%u, "
				 "il_vfrontporch=%u, il_vsync=%u, il_vbackporch=%u, standards=0x%x, flags=0x%x\n",
		       w(t, 12), (unsigned long long)q(t, 20), w(t, 4), w(t, 8), w(t, 16), w(t, 28), w(t, 32), w(t, 36),
		       w(t, 40), w(t, 44), w(t, 48), w(t, 52), w(t, 56), w(t, 60), w(t, 64), w(t, 68));
	else
		printk(KERN_CONT "type=%d\n", sw(t, 0));
}

} // namespace

void vidq_print_querycap(const void *arg, bool)
{
	printk(KERN_CONT "driver=%.*s, card=%.*s, bus=%.*s, version=0x%08x, capabilities=0x%08x, device_caps=0x%08x\n",
	       16, str(arg, 0), 32, str(arg, 16), 32, str(arg, 48), w(arg, 80), w(arg, 84), w(arg, 88));
}

void vidq_print_fmtdesc(const void *arg, bool)
{
	u32 pf = w(arg, 44);
	printk(KERN_CONT "index=%u, type=%s, flags=0x%x, pixelformat=%c%c%c%c, description='%.*s'\n", w(arg, 0),
	       type_name(w(arg, 4)), w(arg, 8), FOURCC(pf), 32, str(arg, 12));
}

void vidq_print_format(const void *arg, bool)
{
	u32 type = w(arg, 0);
	printk(KERN_CONT "type=%s", type_name(type));
	switch (type) {
	case 1:
	case 2:
		printk(KERN_CONT ", width=%u, height=%u, pixelformat=%c%c%c%c, field=%s, bytesperline=%u sizeimage=%u, "
				 "colorspace=%d\n",
		       w(arg, 4), w(arg, 8), FOURCC(w(arg, 12)), field_name(w(arg, 16)), w(arg, 20), w(arg, 24),
		       sw(arg, 28));
		break;
	case 9:
	case 10: {
		u8 planes = *at(arg, 184);
		printk(KERN_CONT ", width=%u, height=%u, format=%c%c%c%c, field=%s, colorspace=%d, num_planes=%u\n",
		       w(arg, 4), w(arg, 8), FOURCC(w(arg, 12)), field_name(w(arg, 16)), sw(arg, 20), planes);
		for (unsigned i = 0; i < planes && i < 8; i++)
			printk(KERN_DEBUG "plane %u: bytesperline=%u sizeimage=%u\n", i, h(arg, 24 + 20 * i + 4),
			       w(arg, 24 + 20 * i));
		break;
	}
	case 3:
	case 8:
		/* The clip list lies in the caller's memory; it is not shown. */
		printk(KERN_CONT ", wxh=%dx%d, x,y=%d,%d, field=%s, chromakey=0x%08x, bitmap=%p, global_alpha=0x%02x\n",
		       sw(arg, 12), sw(arg, 16), sw(arg, 4), sw(arg, 8), field_name(w(arg, 20)), w(arg, 24),
		       reinterpret_cast<void *>((unsigned long)w(arg, 36)), *at(arg, 40));
		break;
	case 4:
	case 5:
		printk(KERN_CONT ", sampling_rate=%u, offset=%u, samples_per_line=%u, sample_format=%c%c%c%c, start=%u,%u, "
				 "count=%u,%u\n",
		       w(arg, 4), w(arg, 8), w(arg, 12), FOURCC(w(arg, 16)), w(arg, 20), w(arg, 24), w(arg, 28),
		       w(arg, 32));
		break;
	case 6:
	case 7:
		printk(KERN_CONT ", service_set=0x%08x, io_size=%d\n", h(arg, 4), sw(arg, 104));
		service_lines(arg, 6, 54);
		break;
	default:
		break;
	}
}

void vidq_print_requestbuffers(const void *arg, bool)
{
	printk(KERN_CONT "count=%d, type=%s, memory=%s\n", sw(arg, 0), type_name(w(arg, 4)), memory_name(w(arg, 8)));
}

void vidq_print_buffer(const void *arg, bool)
{
	u32 sec = w(arg, 20);
	printk(KERN_CONT "%02ld:%02d:%02d.%08ld index=%d, type=%s, flags=0x%08x, field=%s, sequence=%d, memory=%s",
	       (long)(sec / 3600), (int)(sec / 60 % 60), (int)(sec % 60), (long)w(arg, 24), sw(arg, 0),
	       type_name(w(arg, 4)), w(arg, 12), field_name(w(arg, 16)), sw(arg, 44), memory_name(w(arg, 48)));
	u32 type = w(arg, 4);
	const u8 *planes = reinterpret_cast<const u8 *>((unsigned long)w(arg, 52));
	if ((type == 9 || type == 10) && planes) {
		printk(KERN_CONT "\n");
		for (u32 i = 0; i < w(arg, 56); i++) {
			const u8 *p = planes + 60 * i;
			printk(KERN_DEBUG "plane %d: bytesused=%d, data_offset=0x%08x offset/userptr=0x%lx, length=%d\n",
			       (int)i, sw(p, 0), w(p, 12), (unsigned long)w(p, 8), sw(p, 4));
		}
	} else {
		printk(KERN_CONT "bytesused=%d, offset/userptr=0x%lx, length=%d\n", sw(arg, 8), (unsigned long)w(arg, 52),
		       sw(arg, 56));
	}
	printk(KERN_DEBUG "timecode=%02d:%02d:%02d type=%d, flags=0x%08x, frames=%d, userbits=0x%08x\n", *at(arg, 39),
	       *at(arg, 38), *at(arg, 37), sw(arg, 28), w(arg, 32), *at(arg, 36), w(arg, 40));
}

void vidq_print_exportbuffer(const void *arg, bool)
{
	printk(KERN_CONT "fd=%d, type=%s, index=%u, plane=%u, flags=0x%08x\n", sw(arg, 16), type_name(w(arg, 0)),
	       w(arg, 4), w(arg, 8), w(arg, 12));
}

void vidq_print_framebuffer(const void *arg, bool)
{
	printk(KERN_CONT "capability=0x%x, flags=0x%x, base=0x%p, width=%u, height=%u, pixelformat=%c%c%c%c, "
			 "bytesperline=%u sizeimage=%u, colorspace=%d\n",
	       w(arg, 0), w(arg, 4), reinterpret_cast<void *>((unsigned long)w(arg, 8)), w(arg, 12), w(arg, 16),
	       FOURCC(w(arg, 20)), w(arg, 28), w(arg, 32), sw(arg, 36));
}

void vidq_print_u32(const void *arg, bool) { printk(KERN_CONT "value=%u\n", w(arg, 0)); }

void vidq_print_buftype(const void *arg, bool) { printk(KERN_CONT "type=%s\n", type_name(w(arg, 0))); }

void vidq_print_streamparm(const void *arg, bool)
{
	u32 type = w(arg, 0);
	printk(KERN_CONT "type=%s", type_name(type));
	if (type == 1 || type == 9)
		printk(KERN_CONT ", capability=0x%x, capturemode=0x%x, timeperframe=%d/%d, extendedmode=%d, "
				 "readbuffers=%d\n",
		       w(arg, 4), w(arg, 8), sw(arg, 12), sw(arg, 16), sw(arg, 20), sw(arg, 24));
	else if (type == 2 || type == 10)
		printk(KERN_CONT ", capability=0x%x, outputmode=0x%x, timeperframe=%d/%d, extendedmode=%d, "
				 "writebuffers=%d\n",
		       w(arg, 4), w(arg, 8), sw(arg, 12), sw(arg, 16), sw(arg, 20), sw(arg, 24));
}

void vidq_print_std(const void *arg, bool) { printk(KERN_CONT "std=0x%08Lx\n", (unsigned long long)q(arg, 0)); }

void vidq_print_standard(const void *arg, bool)
{
	printk(KERN_CONT "index=%u, id=0x%Lx, name=%.*s, fps=%u/%u, framelines=%u\n", w(arg, 0),
	       (unsigned long long)q(arg, 8), 24, str(arg, 16), w(arg, 40), w(arg, 44), w(arg, 48));
}

void vidq_print_enuminput(const void *arg, bool)
{
	printk(KERN_CONT "index=%u, name=%.*s, type=%u, audioset=0x%x, tuner=%u, std=0x%08Lx, status=0x%x, "
			 "capabilities=0x%x\n",
	       w(arg, 0), 32, str(arg, 4), w(arg, 36), w(arg, 40), w(arg, 44), (unsigned long long)q(arg, 48),
	       w(arg, 56), w(arg, 60));
}

void vidq_print_enumoutput(const void *arg, bool)
{
	printk(KERN_CONT "index=%u, name=%.*s, type=%u, audioset=0x%x, modulator=%u, std=0x%08Lx, capabilities=0x%x\n",
	       w(arg, 0), 32, str(arg, 4), w(arg, 36), w(arg, 40), w(arg, 44), (unsigned long long)q(arg, 48),
	       w(arg, 56));
}

void vidq_print_control(const void *arg, bool) { printk(KERN_CONT "id=0x%x, value=%d\n", w(arg, 0), sw(arg, 4)); }

void vidq_print_tuner(const void *arg, bool write_only)
{
	if (write_only)
		printk(KERN_CONT "index=%u, audmode=%u\n", w(arg, 0), w(arg, 56));
	else
		printk(KERN_CONT "index=%u, name=%.*s, type=%u, capability=0x%x, rangelow=%u, rangehigh=%u, signal=%u, "
				 "afc=%d, rxsubchans=0x%x, audmode=%u\n",
		       w(arg, 0), 32, str(arg, 4), w(arg, 36), w(arg, 40), w(arg, 44), w(arg, 48), w(arg, 60),
		       sw(arg, 64), w(arg, 52), w(arg, 56));
}

void vidq_print_audio(const void *arg, bool write_only)
{
	if (write_only)
		printk(KERN_CONT "index=%u, mode=0x%x\n", w(arg, 0), w(arg, 40));
	else
		printk(KERN_CONT "index=%u, name=%.*s, capability=0x%x, mode=0x%x\n", w(arg, 0), 32, str(arg, 4),
		       w(arg, 36), w(arg, 40));
}

void vidq_print_audioout(const void *arg, bool write_only)
{
	if (write_only)
		printk(KERN_CONT "index=%u\n", w(arg, 0));
	else
		printk(KERN_CONT "index=%u, name=%.*s, capability=0x%x, mode=0x%x\n", w(arg, 0), 32, str(arg, 4),
		       w(arg, 36), w(arg, 40));
}

void vidq_print_modulator(const void *arg, bool write_only)
{
	if (write_only)
		printk(KERN_CONT "index=%u, txsubchans=0x%x", w(arg, 0), w(arg, 48));
	else
		printk(KERN_CONT "index=%u, name=%.*s, capability=0x%x, rangelow=%u, rangehigh=%u, txsubchans=0x%x\n",
		       w(arg, 0), 32, str(arg, 4), w(arg, 36), w(arg, 40), w(arg, 44), w(arg, 48));
}

void vidq_print_queryctrl(const void *arg, bool)
{
	printk(KERN_CONT "id=0x%x, type=%d, name=%.*s, min/max=%d/%d, step=%d, default=%d, flags=0x%08x\n", w(arg, 0),
	       sw(arg, 4), 32, str(arg, 8), sw(arg, 40), sw(arg, 44), sw(arg, 48), sw(arg, 52), w(arg, 56));
}

void vidq_print_querymenu(const void *arg, bool) { printk(KERN_CONT "id=0x%x, index=%d\n", w(arg, 0), sw(arg, 4)); }

void vidq_print_ext_controls(const void *arg, bool)
{
	u32 count = w(arg, 4);
	printk(KERN_CONT "class=0x%x, count=%d, error_idx=%d", w(arg, 0), (int)count, sw(arg, 8));
	const u8 *ctrls = reinterpret_cast<const u8 *>((unsigned long)w(arg, 20));
	for (u32 i = 0; ctrls && i < count; i++) {
		const u8 *c = ctrls + 20 * i;
		if (!w(c, 4))
			printk(KERN_CONT ", id/val=0x%x/0x%x", w(c, 0), w(c, 12));
		else
			printk(KERN_CONT ", id/size=0x%x/%u", w(c, 0), w(c, 4));
	}
	printk(KERN_CONT "\n");
}

void vidq_print_frequency(const void *arg, bool)
{
	printk(KERN_CONT "tuner=%u, type=%u, frequency=%u\n", w(arg, 0), w(arg, 4), w(arg, 8));
}

void vidq_print_crop(const void *arg, bool)
{
	printk(KERN_CONT "type=%s, wxh=%dx%d, x,y=%d,%d\n", type_name(w(arg, 0)), sw(arg, 12), sw(arg, 16), sw(arg, 4),
	       sw(arg, 8));
}

void vidq_print_cropcap(const void *arg, bool)
{
	printk(KERN_CONT "type=%s, bounds wxh=%dx%d, x,y=%d,%d, defrect wxh=%dx%d, x,y=%d,%d\n, pixelaspect %d/%d\n",
	       type_name(w(arg, 0)), sw(arg, 12), sw(arg, 16), sw(arg, 4), sw(arg, 8), sw(arg, 28), sw(arg, 32),
	       sw(arg, 20), sw(arg, 24), sw(arg, 36), sw(arg, 40));
}

void vidq_print_selection(const void *arg, bool)
{
	printk(KERN_CONT "type=%s, target=%d, flags=0x%x, wxh=%dx%d, x,y=%d,%d\n", type_name(w(arg, 0)), sw(arg, 4),
	       w(arg, 8), sw(arg, 20), sw(arg, 24), sw(arg, 12), sw(arg, 16));
}

void vidq_print_jpegcompression(const void *arg, bool)
{
	printk(KERN_CONT "quality=%d, APPn=%d, APP_len=%d, COM_len=%d, jpeg_markers=0x%x\n", sw(arg, 0), sw(arg, 4),
	       sw(arg, 8), sw(arg, 72), w(arg, 136));
}

void vidq_print_enc_idx(const void *arg, bool)
{
	printk(KERN_CONT "entries=%d, entries_cap=%d\n", sw(arg, 0), sw(arg, 4));
}

void vidq_print_encoder_cmd(const void *arg, bool) { printk(KERN_CONT "cmd=%d, flags=0x%x\n", sw(arg, 0), w(arg, 4)); }

void vidq_print_decoder_cmd(const void *arg, bool)
{
	printk(KERN_CONT "cmd=%d, flags=0x%x\n", sw(arg, 0), w(arg, 4));
	if (w(arg, 0) == 0)
		printk(KERN_INFO "speed=%d, format=%u\n", sw(arg, 8), w(arg, 12));
	else if (w(arg, 0) == 1)
		printk(KERN_INFO "pts=%llu\n", (unsigned long long)q(arg, 8));
}

void vidq_print_dbg_chip_ident(const void *arg, bool)
{
	chip_match(arg);
	printk(KERN_CONT "chip_ident=%u, revision=0x%x\n", w(arg, 36), w(arg, 40));
}

void vidq_print_dbg_register(const void *arg, bool)
{
	chip_match(arg);
	printk(KERN_CONT "reg=0x%llx, val=0x%llx\n", (unsigned long long)q(arg, 40), (unsigned long long)q(arg, 48));
}

void vidq_print_hw_freq_seek(const void *arg, bool)
{
	printk(KERN_CONT "tuner=%u, type=%u, seek_upward=%u, wrap_around=%u, spacing=%u, rangelow=%u, rangehigh=%u\n",
	       w(arg, 0), w(arg, 4), w(arg, 8), w(arg, 12), w(arg, 16), w(arg, 20), w(arg, 24));
}

void vidq_print_dv_preset(const void *arg, bool) { printk(KERN_CONT "preset=%u\n", w(arg, 0)); }

void vidq_print_dv_enum_presets(const void *arg, bool)
{
	printk(KERN_CONT "index=%u, preset=%u, name=%.*s, width=%u, height=%u\n", w(arg, 0), w(arg, 4), 32,
	       str(arg, 8), w(arg, 40), w(arg, 44));
}

void vidq_print_dv_timings(const void *arg, bool) { bt_timings(arg); }

void vidq_print_enum_dv_timings(const void *arg, bool)
{
	printk(KERN_CONT "index=%u, ", w(arg, 0));
	bt_timings(at(arg, 16));
}

void vidq_print_dv_timings_cap(const void *arg, bool)
{
	if (w(arg, 0) == 0)
		printk(KERN_CONT "type=bt-656/1120, width=%u-%u, height=%u-%u, pixelclock=%llu-%llu, standards=0x%x, "
				 "capabilities=0x%x\n",
		       w(arg, 16), w(arg, 20), w(arg, 24), w(arg, 28), (unsigned long long)q(arg, 32),
		       (unsigned long long)q(arg, 40), w(arg, 48), w(arg, 52));
	else
		printk(KERN_CONT "type=%u\n", w(arg, 0));
}

void vidq_print_event_subscription(const void *arg, bool)
{
	printk(KERN_CONT "type=0x%x, id=0x%x, flags=0x%x\n", w(arg, 0), w(arg, 4), w(arg, 8));
}

void vidq_print_event(const void *arg, bool)
{
	u32 type = w(arg, 0);
	printk(KERN_CONT "type=0x%x, pending=%u, sequence=%u, id=%u, timestamp=%lu.%9.9lu\n", type, w(arg, 72),
	       w(arg, 76), w(arg, 88), (unsigned long)w(arg, 80), (unsigned long)w(arg, 84));
	if (type == 1) {
		printk(KERN_DEBUG "field=%s\n", field_name(*at(arg, 8)));
	} else if (type == 3) {
		printk(KERN_DEBUG "changes=0x%x, type=%u, ", w(arg, 8), w(arg, 12));
		if (w(arg, 12) == 5)
			printk(KERN_CONT "value64=%lld, ", (long long)q(arg, 16));
		else
			printk(KERN_CONT "value=%d, ", sw(arg, 16));
		printk(KERN_CONT "flags=0x%x, minimum=%d, maximum=%d, step=%d, default_value=%d\n", w(arg, 24),
		       sw(arg, 28), sw(arg, 32), sw(arg, 36), sw(arg, 40));
	} else if (type == 4) {
		printk(KERN_CONT "frame_sequence=%u\n", w(arg, 8));
	}
}

void vidq_print_freq_band(const void *arg, bool)
{
	printk(KERN_CONT "tuner=%u, type=%u, index=%u, capability=0x%x, rangelow=%u, rangehigh=%u, modulation=0x%x\n",
	       w(arg, 0), w(arg, 4), w(arg, 8), w(arg, 12), w(arg, 16), w(arg, 20), w(arg, 24));
}

void vidq_print_create_buffers(const void *arg, bool write_only)
{
	printk(KERN_CONT "index=%d, count=%d, memory=%s, ", sw(arg, 0), sw(arg, 4), memory_name(w(arg, 8)));
	vidq_print_format(at(arg, 12), write_only);
}

void vidq_print_sliced_vbi_cap(const void *arg, bool)
{
	printk(KERN_CONT "type=%s, service_set=0x%08x\n", type_name(w(arg, 100)), h(arg, 0));
	service_lines(arg, 2, 50);
}

void vidq_print_frmsizeenum(const void *arg, bool)
{
	u32 type = w(arg, 8);
	printk(KERN_CONT "index=%u, pixelformat=%c%c%c%c, type=%u", w(arg, 0), FOURCC(w(arg, 4)), type);
	if (type == 1)
		printk(KERN_CONT " wxh=%ux%u\n", w(arg, 12), w(arg, 16));
	else if (type == 3)
		printk(KERN_CONT " min=%ux%u, max=%ux%u, step=%ux%u\n", w(arg, 12), w(arg, 24), w(arg, 16), w(arg, 28),
		       w(arg, 20), w(arg, 32));
	else
		printk(KERN_CONT "\n");
}

void vidq_print_frmivalenum(const void *arg, bool)
{
	u32 type = w(arg, 16);
	printk(KERN_CONT "index=%u, pixelformat=%c%c%c%c, wxh=%ux%u, type=%u", w(arg, 0), FOURCC(w(arg, 4)), w(arg, 8),
	       w(arg, 12), type);
	if (type == 1)
		printk(KERN_CONT " fps=%d/%d\n", sw(arg, 20), sw(arg, 24));
	else if (type == 3)
		printk(KERN_CONT " min=%d/%d, max=%d/%d, step=%d/%d\n", sw(arg, 20), sw(arg, 24), sw(arg, 28), sw(arg, 32),
		       sw(arg, 36), sw(arg, 40));
	else
		printk(KERN_CONT "\n");
}

void vidq_print_newline(const void *, bool) { printk(KERN_CONT "\n"); }

void vidq_print_default(const void *, bool) { printk(KERN_CONT "driver-specific ioctl\n"); }
