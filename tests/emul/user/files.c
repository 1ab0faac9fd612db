/* Files on the root filesystem, the memory devices and the errors for bad
 * arguments. */
#define _GNU_SOURCE /* O_PATH */
#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include "check.h"

/* Works through files, symbolic links, device nodes and failing calls, one group after another.
   The first two groups share one scratch directory: each creates it and must empty and remove it,
   so that the next mkdir finds the name free. Within a group the steps lean on what the earlier
   ones left behind, so their order matters. */
#define DIR_ "/tmp/userprog"

/* O_EXCL makes a leftover file an error instead of quietly reusing it. Callers ignore the result;
   a file that was not made shows up in their later checks of names and contents. */
static int touch(const char *path, const char *text)
{
	int fd = open(path, O_WRONLY | O_CREAT | O_EXCL, 0644);

	if (fd < 0)
		return -1;
	write(fd, text, strlen(text));
	return close(fd);
}

/* The directory's names other than . and .., in the order read, joined by spaces. */
static void names(char *out, size_t size)
{
	DIR *d = opendir(DIR_);
	struct dirent *e;
	int dots = 0;

	out[0] = 0;
	/* The error text takes the place of the list, so it matches no expected names and appears in
	   the failed check's reason. */
	if (!d) {
		snprintf(out, size, "(opendir: errno %d)", errno);
		return;
	}
	while ((e = readdir(d))) {
		if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) {
			dots++;
			continue;
		}
		/* strncat's limit leaves out the terminating zero, hence the - 1; a list too long for the
		   buffer is cut, not overrun. */
		if (out[0])
			strncat(out, " ", size - strlen(out) - 1);
		strncat(out, e->d_name, size - strlen(out) - 1);
	}
	closedir(d);
	/* A missing or doubled dot entry adds a note to the list, which also makes the comparisons
	   fail, even the one that expects an empty list. */
	if (dots != 2)
		snprintf(out + strlen(out), size - strlen(out), " (%d dot entries)", dots);
}

/* readdir promises no order, so both are accepted. The whole string is compared, so an extra,
   missing or repeated name fails. */
static int has_names(const char *list, const char *a, const char *b)
{
	char want1[64], want2[64];

	snprintf(want1, sizeof(want1), "%s %s", a, b);
	snprintf(want2, sizeof(want2), "%s %s", b, a);
	return !strcmp(list, want1) || !strcmp(list, want2);
}

static void rootfs(void)
{
	char list[128], buf[16] = { 0 };
	struct stat st;

	/* Clears an empty directory left by an earlier run; the usual failure, nothing there, is
	   ignored. If files remain in it, the mkdir below fails. */
	rmdir(DIR_);
	check(mkdir(DIR_, 0755) == 0, "mkdir", "errno %d", errno);
	CHECK_ERR("mkdir of an existing name", mkdir(DIR_, 0755), EEXIST);
	check(stat(DIR_, &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 0777) == 0755,
	      "stat of the new directory", "mode %o", st.st_mode);
	/* The texts differ in length, 5 and 6 bytes, so the size after the rename over b tells which
	   file survived. */
	touch(DIR_ "/a", "first");
	touch(DIR_ "/b", "second");
	names(list, sizeof(list));
	check(has_names(list, "a", "b"), "readdir", "names \"%s\"", list);

	check(rename(DIR_ "/a", DIR_ "/c") == 0, "rename", "errno %d", errno);
	names(list, sizeof(list));
	int fd = open(DIR_ "/c", O_RDONLY);
	ssize_t n = read(fd, buf, sizeof(buf));
	close(fd);
	check(has_names(list, "b", "c") && n == 5 && !memcmp(buf, "first", 5),
	      "renamed file keeps its data", "names \"%s\", read %zd \"%.5s\"", list, n, buf);
	/* Over an existing name: the target is replaced. */
	check(rename(DIR_ "/c", DIR_ "/b") == 0 && stat(DIR_ "/b", &st) == 0 && st.st_size == 5,
	      "rename over an existing file", "errno %d, size %lld", errno, (long long)st.st_size);
	CHECK_ERR("rmdir of a directory with a file", rmdir(DIR_), ENOTEMPTY);
	check(unlink(DIR_ "/b") == 0, "unlink", "errno %d", errno);
	CHECK_ERR("stat after unlink", stat(DIR_ "/b", &st), ENOENT);
	names(list, sizeof(list));
	check(list[0] == 0, "directory empty after unlink", "names \"%s\"", list);
	/* Relative names from a working directory changed into the new one. */
	char cwd[64] = { 0 };
	check(chdir(DIR_) == 0 && getcwd(cwd, sizeof(cwd)) && !strcmp(cwd, DIR_), "chdir and getcwd",
	      "getcwd gives \"%s\"", cwd);
	/* The seek to 0 must not matter: with O_APPEND "cd" still lands after "ab" and the end is 4,
	   while without it "cd" would overwrite "ab" and the end would be 2. Cutting to 3 leaves
	   "abc". */
	fd = open("log", O_WRONLY | O_CREAT | O_APPEND, 0600);
	write(fd, "ab", 2);
	lseek(fd, 0, SEEK_SET);
	write(fd, "cd", 2);
	off_t end = lseek(fd, 0, SEEK_END);
	ftruncate(fd, 3);
	close(fd);
	/* Opening by the full path also proves that the relative name was created in the new working
	   directory. */
	fd = open(DIR_ "/log", O_RDONLY);
	memset(buf, 0, sizeof(buf));
	n = read(fd, buf, sizeof(buf));
	close(fd);
	check(end == 4 && n == 3 && !memcmp(buf, "abc", 3), "O_APPEND writes at the end, ftruncate cuts",
	      "end %lld, read %zd \"%.*s\"", (long long)end, n, (int)(n > 0 ? n : 0), buf);
	/* Uses the relative name, so it must come before the chdir to /. With the log still there,
	   rmdir would fail with ENOTEMPTY. */
	unlink("log");
	chdir("/");
	check(rmdir(DIR_) == 0, "rmdir", "errno %d", errno);
	/* Linux answers EISDIR here, where POSIX names EPERM. */
	CHECK_ERR("unlink of a directory", unlink("/tmp"), EISDIR);
}

/* The device's node, opened; or a skip line when no driver made it. */
static int open_dev(const char *path, int flags, const char *name)
{
	int fd = open(path, flags);

	/* Only ENOENT counts as a skip; any other error is a failed check. Either way the caller gets
	   a negative descriptor and passes over its block. */
	if (fd < 0 && errno == ENOENT)
		skip(name, "no such node");
	else if (fd < 0)
		check(0, name, "open: errno %d", errno);
	return fd;
}

static void devices(void)
{
	unsigned char buf[64];
	ssize_t n, w;
	int fd, i, zeros;

	if ((fd = open_dev("/dev/null", O_RDWR, "/dev/null")) >= 0) {
		n = read(fd, buf, sizeof(buf));
		w = write(fd, "discarded", 9);
		check(n == 0 && w == 9, "/dev/null", "read %zd, write %zd", n, w);
		close(fd);
	}
	if ((fd = open_dev("/dev/zero", O_RDONLY, "/dev/zero")) >= 0) {
		/* Filled with a nonzero byte first, so each zero counted must have come from the read. */
		memset(buf, 0xa5, sizeof(buf));
		n = read(fd, buf, sizeof(buf));
		for (i = zeros = 0; i < (int)sizeof(buf); i++)
			zeros += buf[i] == 0;
		check(n == sizeof(buf) && zeros == sizeof(buf), "/dev/zero", "read %zd, %d zero bytes", n, zeros);
		close(fd);
	}
	/* Two honest 64-byte reads match with a chance of 1 in 2^512, so equal buffers mean repeated
	   output. */
	if ((fd = open_dev("/dev/urandom", O_RDONLY, "/dev/urandom")) >= 0) {
		unsigned char again[sizeof(buf)];
		n = read(fd, buf, sizeof(buf));
		w = read(fd, again, sizeof(again));
		check(n == sizeof(buf) && w == sizeof(again) && memcmp(buf, again, sizeof(buf)),
		      "/dev/urandom", "reads %zd and %zd, %s", n, w,
		      memcmp(buf, again, sizeof(buf)) ? "different" : "the same bytes twice");
		close(fd);
	}
}

static void bad_arguments(void)
{
	char buf[8];
	struct stat st;
	int p[2];

	CHECK_ERR("open of a missing file", open("/no/such/file", O_RDONLY), ENOENT);
	CHECK_ERR("open under a missing directory", open("/tmp/none/x", O_WRONLY | O_CREAT, 0644), ENOENT);
	/* 77 stands for a descriptor that is not open; the program holds only a few at a time, and the
	   lowest free numbers are handed out first. */
	CHECK_ERR("read of a closed descriptor", read(77, buf, 1), EBADF);
	CHECK_ERR("write of a closed descriptor", write(77, buf, 1), EBADF);
	CHECK_ERR("close of a closed descriptor", close(77), EBADF);
	CHECK_ERR("fstat of a negative descriptor", fstat(-1, &st), EBADF);
	int fd = open("/proc/version", O_RDONLY);
	CHECK_ERR("write to a read-only descriptor", write(fd, "x", 1), EBADF);
	/* The descriptor is open for reading, so the mode check passes and the bad address is what
	   fails. */
	CHECK_ERR("read into an unmapped buffer", read(fd, UNMAPPED, 8), EFAULT);
	close(fd);
	/* An empty pipe with both ends open takes a byte at once, so the writes can neither block nor
	   raise SIGPIPE before the address is looked at. */
	pipe(p);
	CHECK_ERR("write from an unmapped buffer", write(p[1], UNMAPPED, 1), EFAULT);
	CHECK_ERR("write from a kernel address", write(p[1], (void *)(unmapped_address + 0x80000000u), 1), EFAULT);
	close(p[0]);
	close(p[1]);
	CHECK_ERR("open of an unmapped path", open(UNMAPPED, O_RDONLY), EFAULT);
	CHECK_ERR("pipe into an unmapped array", pipe(UNMAPPED), EFAULT);
}

/* A chain of links at the end of a name, opened again and again: each open
 * gives back what it held, so a descriptor on the last link still holds
 * that link and the links can still be removed. */
static void link_chains(void)
{
	char buf[8] = { 0 };
	int i, fails = 0, held;

	mkdir(DIR_, 0755);
	touch(DIR_ "/file", "data");
	/* Relative targets are resolved from the link's own directory: a leads to b, b to c, and c to
	   the file. */
	check(symlink("b", DIR_ "/a") == 0 && symlink("c", DIR_ "/b") == 0 && symlink("file", DIR_ "/c") == 0,
	      "symlink of a chain", "errno %d", errno);
	/* O_NOFOLLOW with O_PATH gives a descriptor on the link c itself; without it the descriptor
	   would refer to the file. */
	held = open(DIR_ "/c", O_PATH | O_NOFOLLOW);
	check(held >= 0, "a path-only descriptor on a chain's last link", "errno %d", errno);
	for (i = 0; i < 4; i++) {
		int fd = open(DIR_ "/a", O_RDONLY);

		if (fd < 0 || read(fd, buf, 4) != 4 || memcmp(buf, "data", 4))
			fails++;
		close(fd);
	}
	check(fails == 0, "open through a chain of three links, four times", "%d of 4 failed", fails);
	/* A relative name needs a directory to start from, and held is a link, hence ENOTDIR. Clearing
	   errno keeps an older value from passing as the answer. */
	errno = 0;
	check(renameat(held, "x", held, "y") == -1 && errno == ENOTDIR,
	      "renameat from the descriptor on the last link, after the opens", "errno %d", errno);
	close(held);
	/* readlink returns the target's length, 1 for "b", and adds no terminating zero, so only the
	   first byte is compared. */
	check(readlink(DIR_ "/a", buf, sizeof(buf)) == 1 && buf[0] == 'b', "readlink of a chain's first link",
	      "errno %d", errno);
	/* unlink removes a link without following it, so a can go after its target b. rmdir comes last
	   because it needs an empty directory. */
	check(unlink(DIR_ "/b") == 0 && unlink(DIR_ "/c") == 0 && unlink(DIR_ "/a") == 0 &&
	      unlink(DIR_ "/file") == 0 && rmdir(DIR_) == 0,
	      "a chain's links are removed after opens through them", "errno %d", errno);
}

int main(void)
{
	start();
	rootfs();
	link_chains();
	devices();
	bad_arguments();
	return failures != 0;
}
