/* What the sound core's files share among themselves. */
#pragma once

struct file;
struct file_operations;
struct inode;
struct mutex;
struct snd_card;
struct snd_minor;
struct snd_info_buffer;
struct snd_info_entry;

/* False for the reserved names of /proc/asound and for anything beginning with "card". */
bool snd_info_check_reserved_words(const char *str);

/* /proc/asound/cards, and the card lines of the OSS status text. */
int snd_card_info_init();
int snd_card_info_done();
void snd_card_info_read_oss(snd_info_buffer *buffer);

/* The native and OSS "devices" listings. */
int snd_minor_info_init();
int snd_minor_info_done();
int snd_minor_info_oss_init();
int snd_minor_info_oss_done();

/* The info tree and the OSS status file, made by the sound core's start-up. */
int snd_info_init();
int snd_info_done();
int snd_info_minor_register();
int snd_info_minor_unregister();

/* Major 14. */
extern int preclaim_oss;

/* Gives the file new_fops (pinned by the caller) and runs their open; on failure the file keeps its own. */
int snd_switch_fops(inode *i, file *f, const file_operations *new_fops);

/* A text entry below parent (null: /proc/asound) whose text read makes, published; null on failure. */
snd_info_entry *snd_info_text_entry(const char *name, snd_info_entry *parent,
				    void (*read)(snd_info_entry *entry, snd_info_buffer *buffer));

/* A minor record, or null when memory is short. */
snd_minor *snd_minor_new(int type, snd_card *card, int dev, const file_operations *f_ops, void *private_data);
/* Its private data when it is of type, with a card reference taken; the table's mutex is held. */
void *snd_minor_data_ref(snd_minor *mreg, int type);
