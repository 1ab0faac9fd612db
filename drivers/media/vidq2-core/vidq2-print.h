/* The trace printers of the ioctl table: each formats one argument as a continuation of the trace line. */
#pragma once

/* Gives every trace printer the same signature, so that one function pointer type fits the whole
   ioctl table and its caller needs no knowledge of the argument's type. arg arrives as an untyped
   pointer and nothing in the signature ties a printer to a structure, so the compiler cannot catch
   a command paired with the wrong printer. The name tables and the lookup at the end turn numeric
   codes into text; the length is passed apart from the table because an array decays to a bare
   pointer in the call. */
void vidq_print_querycap(const void *arg, bool write_only);
void vidq_print_fmtdesc(const void *arg, bool write_only);
void vidq_print_format(const void *arg, bool write_only);
void vidq_print_requestbuffers(const void *arg, bool write_only);
void vidq_print_buffer(const void *arg, bool write_only);
void vidq_print_exportbuffer(const void *arg, bool write_only);
void vidq_print_framebuffer(const void *arg, bool write_only);
void vidq_print_u32(const void *arg, bool write_only);
void vidq_print_buftype(const void *arg, bool write_only);
void vidq_print_streamparm(const void *arg, bool write_only);
void vidq_print_std(const void *arg, bool write_only);
void vidq_print_standard(const void *arg, bool write_only);
void vidq_print_enuminput(const void *arg, bool write_only);
void vidq_print_enumoutput(const void *arg, bool write_only);
void vidq_print_control(const void *arg, bool write_only);
void vidq_print_tuner(const void *arg, bool write_only);
void vidq_print_audio(const void *arg, bool write_only);
void vidq_print_audioout(const void *arg, bool write_only);
void vidq_print_modulator(const void *arg, bool write_only);
void vidq_print_queryctrl(const void *arg, bool write_only);
void vidq_print_querymenu(const void *arg, bool write_only);
void vidq_print_ext_controls(const void *arg, bool write_only);
void vidq_print_frequency(const void *arg, bool write_only);
void vidq_print_crop(const void *arg, bool write_only);
void vidq_print_cropcap(const void *arg, bool write_only);
void vidq_print_selection(const void *arg, bool write_only);
void vidq_print_jpegcompression(const void *arg, bool write_only);
void vidq_print_enc_idx(const void *arg, bool write_only);
void vidq_print_encoder_cmd(const void *arg, bool write_only);
void vidq_print_decoder_cmd(const void *arg, bool write_only);
void vidq_print_dbg_chip_ident(const void *arg, bool write_only);
void vidq_print_dbg_register(const void *arg, bool write_only);
void vidq_print_hw_freq_seek(const void *arg, bool write_only);
void vidq_print_dv_preset(const void *arg, bool write_only);
void vidq_print_dv_enum_presets(const void *arg, bool write_only);
void vidq_print_dv_timings(const void *arg, bool write_only);
void vidq_print_enum_dv_timings(const void *arg, bool write_only);
void vidq_print_dv_timings_cap(const void *arg, bool write_only);
void vidq_print_event_subscription(const void *arg, bool write_only);
void vidq_print_event(const void *arg, bool write_only);
void vidq_print_freq_band(const void *arg, bool write_only);
void vidq_print_create_buffers(const void *arg, bool write_only);
void vidq_print_sliced_vbi_cap(const void *arg, bool write_only);
void vidq_print_frmsizeenum(const void *arg, bool write_only);
void vidq_print_frmivalenum(const void *arg, bool write_only);
void vidq_print_newline(const void *arg, bool write_only);
void vidq_print_default(const void *arg, bool write_only);

/* The bound is part of the declared type, so including code can pass sizeof(vidq2_type_names) /
   sizeof(vidq2_type_names[0]), here 11, as the n of vidq2_name_of; valid indices are then 0 to 10.
   extern is needed because a const object at namespace scope otherwise has internal linkage in
   C++. */
extern const char *const vidq2_type_names[11];
extern const char *const vidq2_field_names[10];
/* With n = 5, index 4 is the last that reads the table and index 5 already yields "unknown". */
extern const char *const vidq2_memory_names[5];
/* The name at index i of a table of n names, "unknown" past its end. */
const char *vidq2_name_of(const char *const *names, unsigned n, unsigned i);
