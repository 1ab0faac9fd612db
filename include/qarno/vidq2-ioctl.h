/*
 * Ioctl dispatch of the video nodes: video_ioctl2 copies the argument
 * in and out (video_usercopy), looks the command up in the 102-slot
 * table, refuses what the node does not offer, applies the priority
 * check, and calls a core handler or a slot of the driver's
 * vidq2_ioctl_ops. Every slot takes (file, fh, argument) where fh is the
 * file's private data, except the few that take a value.
 */
#pragma once

#include <qarno/types.h>
#include <qarno/vidq2-records.h>

struct file;
struct vidq2_fh;
struct video_device;

using vidq2_slot = int (*)(file *f, void *fh, void *arg);

struct vidq2_ioctl_ops {
	vidq2_slot vidioc_querycap;
	vidq2_slot vidioc_g_priority;
	int (*vidioc_s_priority)(file *f, void *fh, u32 value);
	vidq2_slot vidioc_enum_fmt_vid_cap;
	vidq2_slot vidioc_enum_fmt_vid_overlay;
	vidq2_slot vidioc_enum_fmt_vid_out;
	vidq2_slot vidioc_enum_fmt_vid_cap_mplane;
	vidq2_slot vidioc_enum_fmt_vid_out_mplane;
	vidq2_slot vidioc_g_fmt_vid_cap;
	vidq2_slot vidioc_g_fmt_vid_overlay;
	vidq2_slot vidioc_g_fmt_vid_out;
	vidq2_slot vidioc_g_fmt_vid_out_overlay;
	vidq2_slot vidioc_g_fmt_vbi_cap;
	vidq2_slot vidioc_g_fmt_vbi_out;
	vidq2_slot vidioc_g_fmt_sliced_vbi_cap;
	vidq2_slot vidioc_g_fmt_sliced_vbi_out;
	vidq2_slot vidioc_g_fmt_vid_cap_mplane;
	vidq2_slot vidioc_g_fmt_vid_out_mplane;
	vidq2_slot vidioc_s_fmt_vid_cap;
	vidq2_slot vidioc_s_fmt_vid_overlay;
	vidq2_slot vidioc_s_fmt_vid_out;
	vidq2_slot vidioc_s_fmt_vid_out_overlay;
	vidq2_slot vidioc_s_fmt_vbi_cap;
	vidq2_slot vidioc_s_fmt_vbi_out;
	vidq2_slot vidioc_s_fmt_sliced_vbi_cap;
	vidq2_slot vidioc_s_fmt_sliced_vbi_out;
	vidq2_slot vidioc_s_fmt_vid_cap_mplane;
	vidq2_slot vidioc_s_fmt_vid_out_mplane;
	vidq2_slot vidioc_try_fmt_vid_cap;
	vidq2_slot vidioc_try_fmt_vid_overlay;
	vidq2_slot vidioc_try_fmt_vid_out;
	vidq2_slot vidioc_try_fmt_vid_out_overlay;
	vidq2_slot vidioc_try_fmt_vbi_cap;
	vidq2_slot vidioc_try_fmt_vbi_out;
	vidq2_slot vidioc_try_fmt_sliced_vbi_cap;
	vidq2_slot vidioc_try_fmt_sliced_vbi_out;
	vidq2_slot vidioc_try_fmt_vid_cap_mplane;
	vidq2_slot vidioc_try_fmt_vid_out_mplane;
	vidq2_slot vidioc_reqbufs;
	vidq2_slot vidioc_querybuf;
	vidq2_slot vidioc_qbuf;
	vidq2_slot vidioc_expbuf;
	vidq2_slot vidioc_dqbuf;
	vidq2_slot vidioc_create_bufs;
	vidq2_slot vidioc_prepare_buf;
	int (*vidioc_overlay)(file *f, void *fh, u32 value);
	vidq2_slot vidioc_g_fbuf;
	vidq2_slot vidioc_s_fbuf;
	int (*vidioc_streamon)(file *f, void *fh, u32 value);
	int (*vidioc_streamoff)(file *f, void *fh, u32 value);
	vidq2_slot vidioc_g_std;
	vidq2_slot vidioc_s_std;
	vidq2_slot vidioc_querystd;
	vidq2_slot vidioc_enum_input;
	vidq2_slot vidioc_g_input;
	int (*vidioc_s_input)(file *f, void *fh, u32 value);
	vidq2_slot vidioc_enum_output;
	vidq2_slot vidioc_g_output;
	int (*vidioc_s_output)(file *f, void *fh, u32 value);
	vidq2_slot vidioc_queryctrl;
	vidq2_slot vidioc_g_ctrl;
	vidq2_slot vidioc_s_ctrl;
	vidq2_slot vidioc_g_ext_ctrls;
	vidq2_slot vidioc_s_ext_ctrls;
	vidq2_slot vidioc_try_ext_ctrls;
	vidq2_slot vidioc_querymenu;
	vidq2_slot vidioc_enumaudio;
	vidq2_slot vidioc_g_audio;
	vidq2_slot vidioc_s_audio;
	vidq2_slot vidioc_enumaudout;
	vidq2_slot vidioc_g_audout;
	vidq2_slot vidioc_s_audout;
	vidq2_slot vidioc_g_modulator;
	vidq2_slot vidioc_s_modulator;
	vidq2_slot vidioc_cropcap;
	vidq2_slot vidioc_g_crop;
	vidq2_slot vidioc_s_crop;
	vidq2_slot vidioc_g_selection;
	vidq2_slot vidioc_s_selection;
	vidq2_slot vidioc_g_jpegcomp;
	vidq2_slot vidioc_s_jpegcomp;
	vidq2_slot vidioc_g_enc_index;
	vidq2_slot vidioc_encoder_cmd;
	vidq2_slot vidioc_try_encoder_cmd;
	vidq2_slot vidioc_decoder_cmd;
	vidq2_slot vidioc_try_decoder_cmd;
	vidq2_slot vidioc_g_parm;
	vidq2_slot vidioc_s_parm;
	vidq2_slot vidioc_g_tuner;
	vidq2_slot vidioc_s_tuner;
	vidq2_slot vidioc_g_frequency;
	vidq2_slot vidioc_s_frequency;
	vidq2_slot vidioc_enum_freq_bands;
	vidq2_slot vidioc_g_sliced_vbi_cap;
	vidq2_slot vidioc_log_status;
	vidq2_slot vidioc_s_hw_freq_seek;
	vidq2_slot vidioc_g_chip_ident;
	vidq2_slot vidioc_enum_framesizes;
	vidq2_slot vidioc_enum_frameintervals;
	vidq2_slot vidioc_enum_dv_presets;
	vidq2_slot vidioc_s_dv_preset;
	vidq2_slot vidioc_g_dv_preset;
	vidq2_slot vidioc_query_dv_preset;
	vidq2_slot vidioc_s_dv_timings;
	vidq2_slot vidioc_g_dv_timings;
	vidq2_slot vidioc_query_dv_timings;
	vidq2_slot vidioc_enum_dv_timings;
	vidq2_slot vidioc_dv_timings_cap;
	int (*vidioc_subscribe_event)(vidq2_fh *fh, const vidq2_event_subscription *sub);
	int (*vidioc_unsubscribe_event)(vidq2_fh *fh, const vidq2_event_subscription *sub);
	long (*vidioc_default)(file *f, void *fh, bool valid_prio, unsigned cmd, void *arg);
};

using vidq2_kioctl = long (*)(file *f, unsigned cmd, void *arg);

long video_ioctl2(file *f, unsigned cmd, unsigned long arg);
long video_usercopy(file *f, unsigned cmd, unsigned long arg, vidq2_kioctl func);
long __video_do_ioctl(file *f, unsigned cmd, void *arg);
bool vidq2_is_known_ioctl(unsigned cmd);
void vidq_printk_ioctl(const char *prefix, unsigned cmd);
/* Registration: the commands the node offers, from its type, direction and filled slots. */
void vidq2_valid_commands(video_device *vdev, unsigned long *valid);

/* The table entry of a command number, for the lock choice and the trace. */
struct vidq2_ioctl_info {
	u32 ioctl;
	u32 flags;
	const char *name;
	union {
		unsigned offset; /* IOCTL_FL_STD: byte offset of the slot in vidq2_ioctl_ops */
		int (*func)(const vidq2_ioctl_ops *ops, file *f, void *fh, void *arg);
	} u;
	void (*debug)(const void *arg, bool write_only);
};
constexpr u32 IOCTL_FL_PRIO = 1, IOCTL_FL_CTRL = 2, IOCTL_FL_STD = 4, IOCTL_FL_FUNC = 8, IOCTL_FL_QUEUE = 16;
constexpr unsigned VIDQ_IOCTL_SLOTS = 102;
extern const vidq2_ioctl_info vidq2_ioctls[VIDQ_IOCTL_SLOTS];
inline unsigned vidq2_ioctl_clear(const vidq2_ioctl_info &i) { return (i.flags >> 16) & 0x1fff; }

/* Standards. */
struct vidq2_standard;
void vidq2_video_std_frame_period(int id, vidq2_fract *period);
int vidq2_video_std_construct(vidq2_standard *vs, int id, const char *name);
const char *vidq2_norm_to_name(u64 id);
