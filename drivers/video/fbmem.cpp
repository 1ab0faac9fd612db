/*
 * Frame-buffer start-up: /proc/fb, character major 29 and the class
 * "graphics", and the "video=" boot option that collects the mode
 * strings display drivers read.
 */
#include <qarno/cdev.h>
#include <qarno/device.h>
#include <qarno/errno.h>
#include <qarno/fb.h>
#include <qarno/init.h>
#include <qarno/printk.h>
#include <qarno/proc_fs.h>
#include <qarno/string.h>

device_class *fb_class;
char *video_options[FB_MAX];
char *fb_mode_option;
int ofonly;

static int __init fbmem_init()
{
	proc_create("fb", 0, nullptr, &fb_proc_fops);
	if (register_chrdev(FB_MAJOR, "fb", &fb_fops))
		printk("unable to get major %d for fb devs\n", FB_MAJOR);
	device_class *cls = class_create(nullptr, "graphics");
	if (IS_ERR(cls))
		printk(KERN_WARNING "Unable to create fb class; errno = %ld\n", PTR_ERR(cls));
	else
		fb_class = cls;
	return 0;
}
subsys_initcall(fbmem_init, 013);

static int __init video_setup(char *options)
{
	if (!options || !*options)
		return 1;
	if (!strncmp(options, "ofonly", 6)) {
		ofonly = 1;
		return 1;
	}
	if (strchr(options, ':')) {
		for (auto &opt : video_options) {
			if (!opt) {
				opt = options;
				break;
			}
		}
		return 1;
	}
	fb_mode_option = options;
	return 1;
}
__setup("video=", video_setup, 067);
