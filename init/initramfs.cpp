/*
 * The cpio unpacker of the initial RAM filesystem: a small state machine
 * over the archive bytes, fed directly or by a decompressor's flush, that
 * makes each entry through the ordinary system calls. Creation failures of
 * single entries are not reported: the entry is simply missing.
 */
#include <qarno/attr.h>
#include <qarno/decompress.h>
#include <qarno/fs.h>
#include <qarno/init.h>
#include <qarno/initrd.h>
#include <qarno/kdev_t.h>
#include <qarno/kernel.h>
#include <qarno/list.h>
#include <qarno/mm.h>
#include <qarno/namei.h>
#include <qarno/printk.h>
#include <qarno/slab.h>
#include <qarno/start_kernel.h>
#include <qarno/stat.h>
#include <qarno/string.h>
#include <qarno/syscalls.h>

namespace {

constexpr unsigned N_ALIGN(unsigned len) { return ((len + 1) & ~3u) + 2; }
constexpr unsigned PATH_MAX_ = 4096;
constexpr unsigned HASH_CHAINS = 32;

const char *message __initdata;

void __init error(const char *x)
{
	if (!message)
		message = x;
}

struct hash_rec {
	int ino, minor, major;
	u16 mode;
	hash_rec *next;
	char name[N_ALIGN(PATH_MAX_)];
};
hash_rec *head[HASH_CHAINS] __initdata;

struct dir_entry {
	list_head list;
	char *name;
	long mtime;
};
LIST_HEAD(dir_list);

/* The parser's state (reset for every buffer unpacked). */
enum state_t { Start, Collect, GotHeader, SkipIt, GotName, CopyFile, GotSymlink, Reset };
state_t state __initdata, next_state __initdata;
char *victim __initdata;
unsigned long byte_count __initdata;
u64 this_header __initdata, next_header __initdata;
char *collected __initdata;
unsigned long remains __initdata;
char *collect __initdata;
char *header_buf __initdata, *symlink_buf __initdata, *name_buf __initdata;
unsigned long ino __initdata, major __initdata, minor __initdata, nlink __initdata;
unsigned mode __initdata;
unsigned long body_len __initdata, name_len __initdata;
u32 uid __initdata, gid __initdata;
unsigned rdev __initdata;
long mtime __initdata;
int wfd __initdata;
char *vcollected __initdata;

/* The archive's numbers are any 32-bit values: the key wraps. */
int __init hash(int major_, int minor_, int ino_)
{
	unsigned long tmp = unsigned(ino_) + unsigned(minor_) + (unsigned(major_) << 3);
	tmp += tmp >> 5;
	return tmp & (HASH_CHAINS - 1);
}

/* 0 (first of its links, or not linked), 1 (linked to an earlier one), -1 (the link failed). */
int __init maybe_link_to(char *name)
{
	if (nlink < 2)
		return 0;
	unsigned m = mode & S_IFMT;
	hash_rec **p = &head[hash(int(major), int(minor), int(ino))];
	for (; *p; p = &(*p)->next) {
		hash_rec *q = *p;
		if (q->ino == int(ino) && q->minor == int(minor) && q->major == int(major) && q->mode == m)
			return sys_link(q->name, name) < 0 ? -1 : 1;
	}
	hash_rec *q = static_cast<hash_rec *>(kmalloc(sizeof(hash_rec), GFP_KERNEL));
	if (!q)
		panic("can't allocate link hash entry");
	q->ino = int(ino);
	q->minor = int(minor);
	q->major = int(major);
	q->mode = u16(m);
	strlcpy(q->name, name, sizeof(q->name));
	q->next = nullptr;
	*p = q;
	return 0;
}

void __init free_hash()
{
	for (auto &chain : head)
		while (chain) {
			hash_rec *q = chain;
			chain = q->next;
			kfree(q);
		}
}

void __init set_times(const char *name, long t)
{
	timespec ts[2] = { { t, 0 }, { t, 0 } };
	do_utimes(AT_FDCWD, name, ts, AT_SYMLINK_NOFOLLOW);
}

void __init dir_add(const char *name, long t)
{
	auto *de = static_cast<dir_entry *>(kmalloc(sizeof(dir_entry), GFP_KERNEL));
	char *copy = de ? kstrdup(name, GFP_KERNEL) : nullptr;
	if (!copy)
		panic("can't allocate dir_entry buffer");
	de->name = copy;
	de->mtime = t;
	list_add(&de->list, &dir_list);
}

void __init dir_utime()
{
	while (!list_empty(&dir_list)) {
		dir_entry *de = list_first_entry(&dir_list, dir_entry, list);
		list_del(&de->list);
		set_times(de->name, de->mtime);
		kfree(de->name);
		kfree(de);
	}
}

void __init eat(unsigned long n)
{
	victim += n;
	this_header += n;
	byte_count -= n;
}

void __init read_into(char *buf, unsigned size, state_t next)
{
	if (byte_count >= size) {
		collected = victim;
		eat(size);
		state = next;
	} else {
		collect = collected = buf;
		remains = size;
		next_state = next;
		state = Collect;
	}
}

unsigned long __init hex8(const char *s)
{
	char buf[9];
	memcpy(buf, s, 8);
	buf[8] = '\0';
	return simple_strtoul(buf, nullptr, 16);
}

void __init parse_header(const char *s)
{
	unsigned long parsed[12];
	for (int i = 0; i < 12; i++)
		parsed[i] = hex8(s + 6 + i * 8);
	ino = parsed[0];
	mode = unsigned(parsed[1]);
	uid = u32(parsed[2]);
	gid = u32(parsed[3]);
	nlink = parsed[4];
	mtime = long(parsed[5]);
	body_len = parsed[6];
	major = parsed[7];
	minor = parsed[8];
	rdev = new_encode_dev(MKDEV(u32(parsed[9]), u32(parsed[10])));
	name_len = parsed[11];
}

/* The string routines stop at the name's NUL: a name area without one would send them past it. */
bool __init name_terminated() { return memchr(collected, '\0', name_len) != nullptr; }

int __init do_start()
{
	read_into(header_buf, 110, GotHeader);
	return 0;
}

int __init do_collect()
{
	unsigned long n = min(remains, byte_count);
	memcpy(collect, victim, n);
	eat(n);
	collect += n;
	if ((remains -= n) != 0)
		return 1;
	state = next_state;
	return 0;
}

int __init do_header()
{
	if (memcmp(collected, "070707", 6) == 0) {
		error("incorrect cpio method used: use -H newc option");
		return 1;
	}
	if (memcmp(collected, "070701", 6)) {
		error("no cpio magic");
		return 1;
	}
	parse_header(collected);
	next_header = (this_header + N_ALIGN(unsigned(name_len)) + body_len + 3) & ~u64(3);
	state = SkipIt;
	/* A header collected across two inputs leaves GotHeader remembered: a skipped entry's header would be read again. */
	next_state = Reset;
	if (name_len <= 0 || name_len > PATH_MAX_)
		return 0;
	if (S_ISLNK(mode)) {
		if (body_len > PATH_MAX_)
			return 0;
		collect = collected = symlink_buf;
		remains = N_ALIGN(unsigned(name_len)) + body_len;
		next_state = GotSymlink;
		state = Collect;
		return 0;
	}
	if (S_ISREG(mode) || !body_len)
		read_into(name_buf, N_ALIGN(unsigned(name_len)), GotName);
	return 0;
}

int __init do_skip()
{
	if (this_header + byte_count < next_header) {
		eat(byte_count);
		return 1;
	}
	eat((unsigned long)(next_header - this_header));
	state = next_state;
	return 0;
}

int __init do_reset()
{
	while (byte_count && *victim == '\0')
		eat(1);
	if (byte_count && (this_header & 3))
		error("broken padding");
	return 1;
}

/* Removes an old object of the name when its type differs (any type when fmode is 0). */
void __init clean_path(const char *path, unsigned fmode)
{
	stat st;
	if (sys_newlstat(path, &st) == 0 && (st.st_mode ^ fmode) & S_IFMT) {
		if (S_ISDIR(st.st_mode))
			sys_rmdir(path);
		else
			sys_unlink(path);
	}
}

int __init do_name()
{
	state = SkipIt;
	next_state = Reset;
	if (!name_terminated())
		return 0;
	if (strcmp(collected, "TRAILER!!!") == 0) {
		free_hash();
		return 0;
	}
	clean_path(collected, mode);
	if (S_ISREG(mode)) {
		int ml = maybe_link_to(collected);
		if (ml >= 0) {
			int flags = O_WRONLY | O_CREAT;
			if (ml != 1)
				flags |= O_TRUNC;
			wfd = int(sys_open(collected, flags, int(mode)));
			if (wfd >= 0) {
				sys_fchown(unsigned(wfd), uid, gid);
				sys_fchmod(unsigned(wfd), mode);
				if (body_len)
					sys_ftruncate(unsigned(wfd), body_len);
				vcollected = kstrdup(collected, GFP_KERNEL);
				state = CopyFile;
			}
		}
	} else if (S_ISDIR(mode)) {
		sys_mkdir(collected, int(mode));
		sys_chown(collected, uid, gid);
		sys_chmod(collected, mode);
		dir_add(collected, mtime);
	} else if (S_ISBLK(mode) || S_ISCHR(mode) || S_ISFIFO(mode) || S_ISSOCK(mode)) {
		if (maybe_link_to(collected) == 0) {
			sys_mknod(collected, int(mode), rdev);
			sys_chown(collected, uid, gid);
			sys_chmod(collected, mode);
			set_times(collected, mtime);
		}
	}
	return 0;
}

/* An archive may end inside the body: the descriptor and the name copy go either way. */
void __init end_copy(bool whole)
{
	sys_close(unsigned(wfd));
	if (whole && vcollected)
		set_times(vcollected, mtime);
	kfree(vcollected);
	vcollected = nullptr;
}

int __init do_copy()
{
	if (byte_count >= body_len) {
		sys_write(unsigned(wfd), victim, body_len);
		end_copy(true);
		eat(body_len);
		state = SkipIt;
		return 0;
	}
	sys_write(unsigned(wfd), victim, byte_count);
	body_len -= byte_count;
	eat(byte_count);
	return 1;
}

int __init do_symlink()
{
	state = SkipIt;
	next_state = Reset;
	if (!name_terminated())
		return 0;
	collected[N_ALIGN(unsigned(name_len)) + body_len] = '\0';
	clean_path(collected, 0);
	sys_symlink(collected + N_ALIGN(unsigned(name_len)), collected);
	sys_lchown(collected, uid, gid);
	set_times(collected, mtime);
	return 0;
}

int (*const actions[])() __initconst = {
	do_start, do_collect, do_header, do_skip, do_name, do_copy, do_symlink, do_reset,
};

long __init write_buffer(char *buf, unsigned long len)
{
	byte_count = len;
	victim = buf;
	while (!actions[state]())
		;
	return long(len - byte_count);
}

long __init flush_buffer(void *bufv, unsigned long len)
{
	char *buf = static_cast<char *>(bufv);
	long origlen = long(len);
	if (message)
		return -1;
	while (true) {
		long written = write_buffer(buf, len);
		len -= written;
		buf += written;
		if (!len || message)
			break;
		if (*buf == '0') {
			state = Start;
		} else if (*buf == '\0') {
			state = Reset;
		} else {
			error("junk in compressed archive");
			break;
		}
	}
	return origlen;
}

} // namespace

const char *__init unpack_to_rootfs(char *buf, unsigned long len)
{
	static char msg_buf[64] __initdata;
	header_buf = static_cast<char *>(kmalloc(110, GFP_KERNEL));
	symlink_buf = static_cast<char *>(kmalloc(PATH_MAX_ + N_ALIGN(PATH_MAX_) + 1, GFP_KERNEL));
	name_buf = static_cast<char *>(kmalloc(N_ALIGN(PATH_MAX_), GFP_KERNEL));
	if (!header_buf || !symlink_buf || !name_buf)
		panic("can't allocate buffers");

	state = Start;
	this_header = 0;
	message = nullptr;
	while (!message && len) {
		u64 saved_offset = this_header;
		if (*buf == '0' && !(this_header & 3)) {
			state = Start;
			long written = write_buffer(buf, len);
			buf += written;
			len -= written;
			continue;
		}
		if (!*buf) {
			buf++;
			len--;
			this_header++;
			continue;
		}
		this_header = 0;
		const char *compress_name = nullptr;
		decompress_fn *decompress = decompress_method(reinterpret_cast<u8 *>(buf), long(len),
							      &compress_name);
		long my_inptr = 0;
		if (decompress) {
			if (decompress(reinterpret_cast<u8 *>(buf), long(len), nullptr, flush_buffer,
				       nullptr, &my_inptr, error))
				error("decompressor failed");
		} else if (compress_name) {
			snprintf(msg_buf, sizeof(msg_buf), "compression method %s not configured",
				 compress_name);
			error(msg_buf);
		} else {
			error("junk in compressed archive");
		}
		if (my_inptr < 0 || (unsigned long)my_inptr > len)
			my_inptr = long(len); /* never step past the buffer */
		this_header = saved_offset + my_inptr;
		buf += my_inptr;
		len -= my_inptr;
	}
	if (state == CopyFile)
		end_copy(false);
	/* An archive cut before its trailer must not lend its links to the next one. */
	free_hash();
	dir_utime();
	kfree(name_buf);
	kfree(symlink_buf);
	kfree(header_buf);
	return message;
}

int do_retain_initrd __initdata;

static int __init retain_initrd_param(char *str)
{
	if (*str)
		return 0;
	do_retain_initrd = 1;
	return 1;
}
__setup("retain_initrd", retain_initrd_param, 015);

int __init populate_rootfs()
{
	const char *err = unpack_to_rootfs(__initramfs_start, __initramfs_size);
	if (err)
		panic("%s", err);
	if (initrd_start) {
		printk(KERN_INFO "Unpacking initramfs...\n");
		err = unpack_to_rootfs(reinterpret_cast<char *>(initrd_start), initrd_end - initrd_start);
		if (err)
			printk(KERN_EMERG "Initramfs unpacking failed: %s\n", err);
		if (!do_retain_initrd)
			free_initrd_mem(initrd_start, initrd_end);
		initrd_start = 0;
		initrd_end = 0;
		load_default_modules();
	}
	return 0;
}
rootfs_initcall(populate_rootfs, 000);
