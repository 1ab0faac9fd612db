/*
 * Firmware images for drivers: from the table built into the kernel, the
 * cache of images loaded before, the files under the search path, or
 * user space through a request device of the class "firmware".
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/types.h>

struct device;
struct module;
struct page;

struct firmware {
	size_t size;
	const u8 *data;
	page **pages;
	void *priv;
};

struct builtin_fw {
	const char *name;
	const void *data;
	unsigned long size;
};

/* 0, or a negative error with *fw null. */
int request_firmware(const firmware **fw, const char *name, device *dev);
int request_firmware_nowait(module *owner, bool uevent, const char *name, device *dev, gfp_t gfp, void *context,
			    void (*cont)(const firmware *fw, void *context));
void release_firmware(const firmware *fw);
int cache_firmware(const char *name);
int uncache_firmware(const char *name);

/* Seconds a user-space load may take; 0: no limit. */
extern int loading_timeout;
