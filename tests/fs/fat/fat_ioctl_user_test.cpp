/*
 * The read-directory and attribute ioctls with the caller's records in
 * user memory: one entry a call in both-names and short-only forms until
 * 0 at the end, and the attribute byte as mattrib reads it on the medium.
 */
#include <qarno/capability.h>
#include <qarno/errno.h>
#include <qarno/fsnotify_backend.h>
#include <qarno/ktest.h>
#include <qarno/uaccess.h>
#include "fs/fat/fat.h"
#include "fs/fat/vfat_names.h"
#include "sim/usermem.h"
#include "tests/ktest/test_cred.h"
#include "tests/fs/fat/fat_mount.h"

namespace {

constexpr unsigned long USER_BASE = 0x00400000;
fat_ioctl_dirent user_mem[2];

/* One ioctl on f with its argument at USER_BASE, as a user program's call. */
long user_ioctl(file *f, unsigned cmd)
{
	unsigned long old = get_addr_limit();
	set_addr_limit(USER_ADDR_LIMIT);
	long r = f->f_op->unlocked_ioctl(f, cmd, USER_BASE);
	set_addr_limit(old);
	return r;
}

/* The short names and long names the ioctl gives for the whole directory, "short|long" a line. */
const char *walk(file *f, unsigned cmd)
{
	static char text[4096];
	size_t used = 0;
	text[0] = 0;
	for (int n = 0; n < 64; n++) {
		memset(user_mem, 0x55, sizeof user_mem);
		long r = user_ioctl(f, cmd);
		if (r != 1) {
			used += size_t(snprintf(text + used, sizeof text - used, "end %ld %u\n", r, user_mem[0].d_reclen));
			break;
		}
		used += size_t(snprintf(text + used, sizeof text - used, "%s|%s\n", user_mem[0].d_name,
					 user_mem[1].d_reclen ? user_mem[1].d_name : ""));
	}
	return text;
}

/* The records' memory mapped at USER_BASE, its first word the attribute ioctls' value. */
u32 *map_attribute_word()
{
	usermem_reset();
	usermem_map(USER_BASE, user_mem, sizeof user_mem, ~0ul);
	return reinterpret_cast<u32 *>(user_mem);
}

/* The events a watching directory hears: mask and name of each. */
struct heard {
	u32 mask;
	char name[16];
};
heard heard_log[4];
int nheard;

bool send_all(fsnotify_group *, inode *, fsnotify_mark *, fsnotify_mark *, u32, void *, int) { return true; }

int record(fsnotify_group *, fsnotify_mark *, fsnotify_mark *, fsnotify_event *event)
{
	if (nheard < 4) {
		heard &h = heard_log[nheard++];
		h = { event->mask, "" };
		if (event->file_name)
			strlcpy(h.name, event->file_name, sizeof(h.name));
	}
	return 0;
}

constinit const fsnotify_ops recording_ops = { .should_send_event = send_all, .handle_event = record };

void free_mark(fsnotify_mark *m) { kfree(m); }

/* The test's credentials without one capability for a scope. */
struct without_cap {
	kernel_cap_t saved = test_cred().cap_effective;
	explicit without_cap(int c) { test_cred().cap_effective.cap[0] &= ~(1u << c); }
	~without_cap() { test_cred().cap_effective = saved; }
};

} // namespace

KTEST(fat_ioctl, read_directory_gives_one_entry_a_call_with_both_names_then_zero)
{
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);
	usermem_reset();
	usermem_map(USER_BASE, user_mem, sizeof user_mem, ~0ul);
	file *f = filp_open(fatm::at("a/b"), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_STREQ(walk(f, VFAT_IOCTL_READDIR_BOTH), ".|\n..|\nc|\nsibling.dat|\nend 0 0\n");
	fatm::close(f);

	f = filp_open(fatm::at(""), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	const char *both = walk(f, VFAT_IOCTL_READDIR_BOTH);
	KT_EXPECT_NOT_NULL(strstr(both, ".|\n..|\nreadme.txt|\nREADME2.TXT|\nLONGFI~1.TXT|Long file name.txt\n"));
	KT_EXPECT_NOT_NULL(strstr(both, "\nA_B~1.TXT|a+b.txt\n"));
	KT_EXPECT_NOT_NULL(strstr(both, "\nend 0 0\n"));
	fatm::close(f);
	f = filp_open(fatm::at(""), O_RDONLY | O_DIRECTORY, 0);
	const char *shorts = walk(f, VFAT_IOCTL_READDIR_SHORT);
	KT_EXPECT_NOT_NULL(strstr(shorts, "\nTHIRTE~1.AB|\nFOURTE~1.ABC|\nA_B~1.TXT|\n"));
	KT_EXPECT_NULL(strstr(shorts, "Long file name"));
	/* Another command is the attribute handler's: not a directory one. */
	KT_EXPECT_EQ(user_ioctl(f, 0x42187203), long(-ENOTTY));
	fatm::close(f);
	usermem_reset();
	KT_EXPECT_EQ(v.unmount(), 0L);
}

KTEST(fat_ioctl, attributes_read_and_set_as_mattrib_sees_them_and_the_root_refuses)
{
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(0), 0L);
	u32 *word = map_attribute_word();

	/* mattrib +h +s on a file mcopy had marked for archiving. */
	file *f = filp_open(fatm::at("hidden.sys"), O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_GET_ATTRIBUTES), 0L);
	KT_EXPECT_EQ(*word, u32(ATTR_ARCH | ATTR_SYS | ATTR_HIDDEN));
	fatm::close(f);

	/* Read-only and system set, hidden and archive dropped; the volume and directory bits are not the caller's. */
	f = filp_open(fatm::at("readme.txt"), O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	*word = ATTR_RO | ATTR_SYS | ATTR_DIR | ATTR_VOLUME;
	KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_SET_ATTRIBUTES), 0L);
	KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_GET_ATTRIBUTES), 0L);
	KT_EXPECT_EQ(*word, u32(ATTR_RO | ATTR_SYS));
	KT_EXPECT_EQ(file_inode(f)->i_mode & 0222, 0);
	fatm::close(f);

	f = filp_open(fatm::at(""), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	*word = ATTR_DIR | ATTR_HIDDEN;
	KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_SET_ATTRIBUTES), long(-EINVAL));
	fatm::close(f);
	usermem_reset();
	KT_EXPECT_EQ(v.unmount(), 0L);

	const char *attr = fatm::mattrib(v, "readme.txt");
	KT_ASSERT_NOT_NULL(attr);
	/* mattrib's columns: archive at 2, system at 5, hidden at 6, read-only at 7. */
	KT_EXPECT_EQ(attr[2], ' ');
	KT_EXPECT_EQ(attr[5], 'S');
	KT_EXPECT_EQ(attr[6], ' ');
	KT_EXPECT_EQ(attr[7], 'R');
	KT_EXPECT_NOT_NULL(fatm::fsck(v));
}

KTEST(fat_ioctl, setting_attributes_tells_the_watching_directory_as_a_change_of_mode_does)
{
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(0), 0L);
	u32 *word = map_attribute_word();
	file *root = filp_open(fatm::at(""), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(root));
	fsnotify_group *g = fsnotify_alloc_group(&recording_ops);
	auto *m = static_cast<fsnotify_mark *>(kmalloc(sizeof(fsnotify_mark), GFP_KERNEL));
	fsnotify_init_mark(m, free_mark);
	m->mask = FS_ATTRIB | FS_EVENT_ON_CHILD;
	KT_EXPECT_EQ(fsnotify_add_mark(m, g, file_inode(root), nullptr, false), 0);

	file *f = filp_open(fatm::at("readme.txt"), O_RDONLY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	nheard = 0;
	*word = ATTR_HIDDEN;
	KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_SET_ATTRIBUTES), 0L);
	KT_EXPECT_EQ(nheard, 1);
	KT_EXPECT_EQ(heard_log[0].mask, u32(FS_ATTRIB | FS_EVENT_ON_CHILD));
	KT_EXPECT_STREQ(heard_log[0].name, "readme.txt");
	fatm::close(f);

	/* A directory's event carries the directory bit. */
	f = filp_open(fatm::at("a"), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	nheard = 0;
	*word = ATTR_DIR | ATTR_HIDDEN;
	KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_SET_ATTRIBUTES), 0L);
	KT_EXPECT_EQ(nheard, 1);
	KT_EXPECT_EQ(heard_log[0].mask, u32(FS_ATTRIB | FS_ISDIR | FS_EVENT_ON_CHILD));
	KT_EXPECT_STREQ(heard_log[0].name, "a");
	fatm::close(f);

	fsnotify_destroy_mark(m, g);
	fsnotify_put_mark(m);
	fsnotify_destroy_group(g);
	fatm::close(root);
	usermem_reset();
	KT_EXPECT_EQ(v.unmount(), 0L);
}

KTEST(fat_ioctl, a_long_name_longer_than_the_record_is_cut_to_it)
{
	/* 255 units of U+65E5 are 765 bytes of UTF-8: the record holds 255 and the terminator. */
	fatm::volume v(fat_img_fat16);
	u64 off = fatm::first_free_root_entry(v);
	const char alias[] = "NIHON~1    ";
	u8 sum = fat_checksum(reinterpret_cast<const u8 *>(alias));
	static u16 units[260];
	for (int k = 0; k < 255; k++)
		units[k] = 0x65e5;
	for (int slot = 20; slot >= 1; slot--) {
		int first = (slot - 1) * 13;
		fatm::put_slot_units(v, off + u64(20 - slot) * 32, u8(slot | (slot == 20 ? 0x40 : 0)), units + first,
				     first + 13 <= 255 ? 13 : 255 - first, sum);
	}
	fatm::put_short(v, off + 20 * 32, alias, 0);
	KT_ASSERT_EQ(v.mount(MS_RDONLY), 0L);

	static u8 user_area[3 * sizeof(fat_ioctl_dirent)];
	usermem_reset();
	usermem_map(USER_BASE, user_area, sizeof user_area, ~0ul);
	file *f = filp_open(fatm::at(""), O_RDONLY | O_DIRECTORY, 0);
	KT_ASSERT_FALSE(IS_ERR(f));
	auto *rec = reinterpret_cast<fat_ioctl_dirent *>(user_area);
	bool found = false;
	unsigned long old = get_addr_limit();
	for (int n = 0; n < 64 && !found; n++) {
		memset(user_area, 0x55, sizeof user_area);
		set_addr_limit(USER_ADDR_LIMIT);
		long r = f->f_op->unlocked_ioctl(f, VFAT_IOCTL_READDIR_BOTH, USER_BASE);
		set_addr_limit(old);
		if (r != 1)
			break;
		found = !strcmp(rec[0].d_name, "NIHON~1");
	}
	fatm::close(f);
	usermem_reset();
	KT_ASSERT_TRUE(found);
	KT_EXPECT_EQ(rec[1].d_reclen, 255);
	KT_EXPECT_EQ(u8(rec[1].d_name[0]), 0xe6);
	KT_EXPECT_EQ(rec[1].d_name[255], 0);
	/* Nothing past the two records is written. */
	int touched = 0;
	for (size_t k = 2 * sizeof(fat_ioctl_dirent); k < sizeof user_area; k++)
		touched += user_area[k] != 0x55;
	KT_EXPECT_EQ(touched, 0);
	KT_EXPECT_EQ(v.unmount(), 0L);
}

KTEST(fat_ioctl, with_sys_immutable_the_system_bit_moves_only_for_the_capable_and_carries_immutability)
{
	fatm::volume v(fat_img_fat16);
	KT_ASSERT_EQ(v.mount(0, "utf8,tz=UTC,sys_immutable"), 0L);
	u32 *word = map_attribute_word();
	/* hidden.sys gains nothing and loses its system bit; readme.txt gains one. */
	static const struct {
		const char *name;
		u32 set;
		bool immutable_before, immutable_after;
	} cases[] = {
		{ "hidden.sys", ATTR_ARCH | ATTR_HIDDEN, true, false },
		{ "readme.txt", ATTR_ARCH | ATTR_SYS, false, true },
	};
	for (const auto &c : cases) {
		file *f = filp_open(fatm::at(c.name), O_RDONLY, 0);
		KT_ASSERT_FALSE(IS_ERR(f));
		inode *i = file_inode(f);
		KT_EXPECT_EQ((i->i_flags & S_IMMUTABLE) != 0, c.immutable_before);
		KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_GET_ATTRIBUTES), 0L);
		u32 before = *word;
		{
			without_cap nocap(CAP_IMMUTABLE);
			*word = c.set;
			KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_SET_ATTRIBUTES), long(-EPERM));
		}
		KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_GET_ATTRIBUTES), 0L);
		KT_EXPECT_EQ(*word, before);
		KT_EXPECT_EQ((i->i_flags & S_IMMUTABLE) != 0, c.immutable_before);
		*word = c.set;
		KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_SET_ATTRIBUTES), 0L);
		KT_EXPECT_EQ(user_ioctl(f, FAT_IOCTL_GET_ATTRIBUTES), 0L);
		KT_EXPECT_EQ(*word, c.set);
		KT_EXPECT_EQ((i->i_flags & S_IMMUTABLE) != 0, c.immutable_after);
		fatm::close(f);
	}
	usermem_reset();
	KT_EXPECT_EQ(v.unmount(), 0L);
}
