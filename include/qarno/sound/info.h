/*
 * The files below /proc/asound. A text entry's whole text is made by its
 * read callback into a growing buffer when the file is opened for reading;
 * what is written is handed to its write callback at close. A data
 * entry's file operations go to its table of callbacks. Entries form a
 * tree: the root, the directories "oss" and "seq", one "card%i" per card
 * (with a link from the card's identifier) and what the sound core hangs
 * into them.
 *
 * Locks: [I] immutable after registration, [M] the info mutex
 * (publishing, unpublishing, opens, link changes), [A] the entry's access
 * mutex (callbacks, buffer growth).
 */
#pragma once

#include <qarno/compiler.h>
#include <qarno/list.h>
#include <qarno/mutex.h>
#include <qarno/types.h>

struct file;
struct inode;
struct module;
struct poll_table;
struct proc_dir_entry;
struct snd_card;
struct vm_area_struct;

constexpr int SND_INFO_CONTENT_TEXT = 0, SND_INFO_CONTENT_DATA = 1;

/* Text buffer of a text entry: what the read callback made, or what was written. */
struct snd_info_buffer {
	char *buffer;
	unsigned curr;    /* next byte to read or write */
	unsigned size;    /* bytes of text present */
	unsigned len;     /* bytes allocated */
	int stop;         /* no more input or output */
	int error;
};

struct snd_info_entry;

/* Callbacks of a data entry, each may be null. mode is the open file's access mode (0, 1, 2). */
struct snd_info_entry_ops {
	int (*open)(snd_info_entry *entry, unsigned short mode, void **file_private_data);
	int (*release)(snd_info_entry *entry, unsigned short mode, void *file_private_data);
	/* buf: a user address; count already bounded by the entry's size */
	ssize_t (*read)(snd_info_entry *entry, void *file_private_data, file *f, char *buf, size_t count, loff_t pos);
	ssize_t (*write)(snd_info_entry *entry, void *file_private_data, file *f, const char *buf, size_t count,
			 loff_t pos);
	loff_t (*llseek)(snd_info_entry *entry, void *file_private_data, file *f, loff_t offset, int orig);
	unsigned (*poll)(snd_info_entry *entry, void *file_private_data, file *f, poll_table *wait);
	int (*ioctl)(snd_info_entry *entry, void *file_private_data, file *f, unsigned cmd, unsigned long arg);
	int (*mmap)(snd_info_entry *entry, void *file_private_data, inode *i, file *f, vm_area_struct *vma);
};

struct snd_info_entry {
	const char *name;               /* [I] own copy */
	u16 mode;                       /* S_IFREG | 0444 by default; directories S_IFDIR | 0555 */
	long size;                      /* a data entry's size, bounding its reads and writes */
	u16 content;                    /* SND_INFO_CONTENT_* */
	struct {
		void (*read)(snd_info_entry *entry, snd_info_buffer *buffer);   /* text; null: empty text */
		void (*write)(snd_info_entry *entry, snd_info_buffer *buffer);  /* text, at release */
	} text;
	const snd_info_entry_ops *ops;  /* data */
	snd_info_entry *parent;         /* null: /proc/asound */
	snd_card *card;
	module *owner;                  /* pinned while the file is open */
	void *private_data;
	void (*private_free)(snd_info_entry *entry);
	proc_dir_entry *p;              /* [M] published entry; null while unpublished */
	mutex access;
	list_head children;             /* [M] */
	list_head list;                 /* [M] in the parent's children */
};

extern snd_info_entry *snd_proc_root;
extern snd_info_entry *snd_oss_root;
extern snd_info_entry *snd_seq_root;

/* New text entries (regular file, 0444), or null when memory is short. */
snd_info_entry *snd_info_create_module_entry(module *module, const char *name, snd_info_entry *parent);
snd_info_entry *snd_info_create_card_entry(snd_card *card, const char *name, snd_info_entry *parent);
/* A text entry below the card directory, published with the card and freed with it (component type 0x1006). */
int snd_card_proc_new(snd_card *card, const char *name, snd_info_entry **entryp);
/* Publishes below the parent's /proc entry: 0 or -ENOMEM. */
int snd_info_register(snd_info_entry *entry);
/* Unpublishes with the whole subtree, calls private_free and frees; null is accepted. */
void snd_info_free_entry(snd_info_entry *entry);

/* Bytes appended, 0 once stopped or failed, or -ENOMEM. */
int snd_iprintf(snd_info_buffer *buffer, const char *fmt, ...) __printf(2, 3);
/* The next input line into line (len bytes with its terminator): 0, or 1 at the end. */
int snd_info_get_line(snd_info_buffer *buffer, char *line, int len);
/* The next word or quoted string into dest (len bytes with its terminator); returns the rest of src. */
const char *snd_info_get_str(char *dest, const char *src, int len);

/* The card's directory, its identifier link and "id" file; for the card layer. */
int snd_info_card_create(snd_card *card);
int snd_info_card_register(snd_card *card);
void snd_info_card_id_change(snd_card *card);
void snd_info_card_disconnect(snd_card *card);
int snd_info_card_free(snd_card *card);

/* The OSS status lines: kinds, and the slots 0..7 (the system timer uses slot 7). */
enum : int {
	SND_OSS_INFO_DEV_AUDIO = 0,
	SND_OSS_INFO_DEV_SYNTHS = 1,
	SND_OSS_INFO_DEV_MIDI = 2,
	SND_OSS_INFO_DEV_TIMERS = 4,
	SND_OSS_INFO_DEV_MIXERS = 5,
	SND_OSS_INFO_DEV_COUNT = 6,
};
constexpr int SND_OSS_INFO_SLOTS = 8;
/* string null empties the line. 0 or -ENOMEM. */
int snd_oss_info_register(int dev, int num, const char *string);
