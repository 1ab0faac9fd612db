/*
 * The frame-buffer layer's major (29, "fb"), its class "graphics" and
 * the "video=" option table. No frame-buffer driver registers here.
 */
#pragma once

struct device_class;
struct file_operations;

constexpr unsigned FB_MAJOR = 29;
constexpr unsigned FB_MAX = 32;

extern const file_operations fb_fops;
extern const file_operations fb_proc_fops;
/* Null when the class could not be made. */
extern device_class *fb_class;

/* "video=" values holding a colon, in order; null entries are free. */
extern char *video_options[FB_MAX];
/* The last "video=" value that is neither "ofonly..." nor holds a colon, or null. */
extern char *fb_mode_option;
extern int ofonly;
