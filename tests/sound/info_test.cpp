/*
 * Info files below /proc/asound: text buffers, data entries, written
 * text, seeking, the line and word parsers, card directories, and the
 * root files as the system gives them.
 */
#include <qarno/ktest.h>
#include <qarno/namei.h>
#include <qarno/sound/info.h>
#include <qarno/utsname.h>
#include "tests/sound/snd_fixture.h"

namespace {

// Set by ten_thousand to the buffer's capacity after the last line, not to the length of the text,
// so a test can see how far the buffer grew.
unsigned grown_len;
// Makes 100 lines of 100 bytes each, 99 characters and a newline. The first letter cycles through
// the alphabet, so the byte at offset i * 100 tells which line landed there.
void ten_thousand(snd_info_entry *, snd_info_buffer *buffer)
{
	char line[101];
	memset(line, 'a', 99);
	line[99] = '\n';
	line[100] = 0;
	for (int i = 0; i < 100; i++) {
		line[0] = char('A' + i % 26);
		snd_iprintf(buffer, "%s", line);
	}
	grown_len = buffer->len;
}

// Counts how often the text is made, which shows whether an open had it made before anything was
// read.
int reads;
void counting_read(snd_info_entry *, snd_info_buffer *buffer) { reads++, snd_iprintf(buffer, "x\n"); }

char lines[3][16];
int lines_got, line_end;
// Keeps up to three lines, each cut to 7 characters and a terminator by the room of 8. The lines
// stay in globals because the callback runs inside the file's close, away from the checks.
void take_lines(snd_info_entry *, snd_info_buffer *buffer)
{
	lines_got = 0;
	while (lines_got < 3 && !snd_info_get_line(buffer, lines[lines_got], 8))
		lines_got++;
	// One more call past the lines taken: its result, 1 at the end of the text, is kept. It is
	// handed lines[0], so the first line can't be checked afterwards.
	line_end = snd_info_get_line(buffer, lines[0], 8);
}

// Ignores the offset and reports the full count it was given. A short read near the end of the
// entry must therefore come from the caller trimming the count to the entry's size, which also
// keeps it within the 100 zeros.
ssize_t data_read(snd_info_entry *, void *, file *, char *buf, size_t count, loff_t)
{
	static char zeros[100];
	return user_write_block(buf, zeros, count) ? -EFAULT : ssize_t(count);
}
// With no write operation here, opening the entry for writing is expected to fail with -ENODEV.
const snd_info_entry_ops read_only_ops = { .read = data_read };

/* An entry of the root for a scope. */
struct entry {
	snd_info_entry *e;
	explicit entry(const char *name) : e(snd_info_create_module_entry(nullptr, name, nullptr)) {}
	// Kept apart from the constructor so that callbacks, mode, content and size can be set before
	// the entry becomes visible.
	int publish() { return snd_info_register(e); }
	~entry() { snd_info_free_entry(e); }
};

file *open(const char *path, unsigned flags) { return filp_open(path, flags, 0); }

} // namespace

KTEST_AT(KT_STAGE_MOUNTS, snd_info, a_text_grows_by_pages_and_reads_whole)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	entry big("big");
	big.e->text.read = ten_thousand;
	KT_ASSERT_EQ(big.publish(), 0);
	// Has room beyond the 10000 bytes expected, so a read returning too much would show in n.
	static char text[12288];
	local_irq_enable();
	long n = proct::read_file("/proc/asound/big", text, sizeof(text), 1000);
	local_irq_disable();
	KT_EXPECT_EQ(n, 10000l);
	// 10000 bytes don't fit two pages of 4096 (8192), so the buffer ends at three, 12288.
	KT_EXPECT_EQ(grown_len, 12288u);
	KT_EXPECT_EQ(text[0], 'A');
	KT_EXPECT_EQ(text[9900], 'Z' - 4);
	KT_EXPECT_EQ(text[9999], '\n');
}

KTEST_AT(KT_STAGE_MOUNTS, snd_info, opens_seek_and_written_lines)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	entry data("data");
	data.e->content = SND_INFO_CONTENT_DATA;
	data.e->ops = &read_only_ops;
	data.e->size = 100;
	KT_ASSERT_EQ(data.publish(), 0);
	entry text("text");
	text.e->mode = u16(S_IFREG | 0644);
	text.e->text.read = counting_read;
	text.e->text.write = take_lines;
	KT_ASSERT_EQ(text.publish(), 0);

	KT_EXPECT_EQ(chardevt::open_error(open("/proc/asound/data", O_WRONLY)), long(-ENODEV));
	file *f = open("/proc/asound/data", O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(f));
	// A seek past the end stops at the size, 100. From the end, -10 gives 90, and from there -100
	// would give -10, which is refused.
	KT_EXPECT_EQ(vfs_llseek(f, 500, 0), 100ll);
	KT_EXPECT_EQ(vfs_llseek(f, -10, 2), 90ll);
	KT_EXPECT_EQ(vfs_llseek(f, -100, 1), long(-EINVAL));
	char buf[64];
	// The reads go by this position, not by the one the seeks left. From 95, five bytes remain of
	// 100; the read moves it to 100, where the next one returns 0.
	loff_t pos = 95;
	KT_EXPECT_EQ(vfs_read(f, buf, sizeof(buf), &pos), 5l);
	KT_EXPECT_EQ(vfs_read(f, buf, sizeof(buf), &pos), 0l);
	// The first offset that doesn't fit a signed 32-bit number is an error, not an end of file.
	pos = 0x80000000ll;
	KT_EXPECT_EQ(vfs_read(f, buf, sizeof(buf), &pos), long(-EIO));
	proct::close(f);

	// The counter is shared with other entries and tests, so it starts afresh here. It is 1 right
	// after the open, before any read: opening makes the text.
	reads = 0;
	f = open("/proc/asound/text", O_RDONLY);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(reads, 1);
	// A text entry refuses a seek from the end, though the data entry above accepts one; a seek
	// from the start works for both.
	KT_EXPECT_EQ(vfs_llseek(f, 0, 2), long(-EINVAL));
	KT_EXPECT_EQ(vfs_llseek(f, 1, 0), 1ll);
	proct::close(f);

	/* Written only: no text is made, the lines reach the write callback at close. */
	f = open("/proc/asound/text", O_WRONLY);
	KT_ASSERT_FALSE(IS_ERR(f));
	KT_EXPECT_EQ(reads, 1);
	static const char input[] = "abcdefghij\nkl\n";
	pos = 0;
	// The split falls inside the first line: "abcdefg", then "hij", a newline and "kl" with its
	// own. sizeof(input) - 8 is 7, which leaves out the string's terminator. The lines must come
	// out as if written at once.
	KT_EXPECT_EQ(vfs_write(f, input, 7, &pos), 7l);
	KT_EXPECT_EQ(vfs_write(f, input + 7, sizeof(input) - 8, &pos), long(sizeof(input) - 8));
	KT_EXPECT_EQ(lines_got, 0);
	proct::close(f);
	// Two and not three: what is cut from the long first line is dropped up to its newline, so
	// "hij" doesn't turn up as a line of its own.
	KT_EXPECT_EQ(lines_got, 2);
	KT_EXPECT_STREQ(lines[1], "kl");
	KT_EXPECT_EQ(line_end, 1);
	/* lines[0] was the end's: the first line was its first seven letters. */
	f = open("/proc/asound/text", O_WRONLY);
	pos = 0;
	// Eleven bytes end with the first newline, so "kl" is not part of this text.
	KT_EXPECT_EQ(vfs_write(f, input, 11, &pos), 11l);
	proct::close(f);
	KT_EXPECT_EQ(lines_got, 1);
	/* An empty write gives no line at all. */
	f = open("/proc/asound/text", O_WRONLY);
	proct::close(f);
	// The count was 1 before, and take_lines is what resets it, so the write callback ran at this
	// close although nothing was written.
	KT_EXPECT_EQ(lines_got, 0);
}

// Calls the parsers directly on a buffer filled in by hand, so it needs no mounted /proc.
KTEST(snd_info, lines_and_words_are_cut_to_their_room)
{
	static char text[] = "abcdefghij\nkl\n";
	snd_info_buffer b = {};
	b.buffer = text;
	// The terminator is not part of the text: the end is found by the length.
	b.size = b.len = sizeof(text) - 1;
	char line[16];
	KT_EXPECT_EQ(snd_info_get_line(&b, line, 8), 0);
	KT_EXPECT_STREQ(line, "abcdefg");
	KT_EXPECT_EQ(snd_info_get_line(&b, line, 8), 0);
	KT_EXPECT_STREQ(line, "kl");
	KT_EXPECT_EQ(snd_info_get_line(&b, line, 8), 1);

	char word[16];
	const char *src = "  \"two words\" last";
	const char *rest = snd_info_get_str(word, src, sizeof(word));
	KT_EXPECT_STREQ(word, "two words");
	// Two blanks, the quoted word of 11 characters and the blank after it make 14, so the rest
	// starts right at "last".
	KT_EXPECT_EQ(rest, src + 14);
	rest = snd_info_get_str(word, rest, sizeof(word));
	KT_EXPECT_STREQ(word, "last");
	KT_EXPECT_EQ(*rest, 0);
	/* A cut quoted word still takes its closing quote. */
	rest = snd_info_get_str(word, "'abcd' x", 5);
	KT_EXPECT_STREQ(word, "abcd");
	KT_EXPECT_STREQ(rest, "x");
	// An unquoted word that is cut leaves its remainder for the next call, unlike a line, whose
	// remainder is lost.
	rest = snd_info_get_str(word, "\tabcdef\tx", 4);
	KT_EXPECT_STREQ(word, "abc");
	KT_EXPECT_STREQ(rest, "def\tx");
}

KTEST_AT(KT_STAGE_MOUNTS, snd_info, a_card_directory_goes_with_its_card)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	snd_card *c;
	KT_ASSERT_EQ(snd_card_create(-1, nullptr, nullptr, 0, &c), 0);
	// Must be set before registration: no id was given at creation, and the id expected below,
	// "Card", is the last word of this name.
	strcpy(c->shortname, "Proc Card");
	snd_info_entry *codec;
	KT_ASSERT_EQ(snd_card_proc_new(c, "codec", &codec), 0);
	codec->text.read = counting_read;
	KT_ASSERT_EQ(snd_card_register(c), 0);
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/asound/card0", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0555));
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/Card/codec"), "x\n");
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/card0/id"), "Card\n");
	// The paths must vanish at the disconnect, while the card itself still exists; the free comes
	// after the checks.
	KT_EXPECT_EQ(snd_card_disconnect(c), 0);
	KT_EXPECT_EQ(vfs_stat("/proc/asound/card0/codec", &st), -ENOENT);
	KT_EXPECT_EQ(vfs_stat("/proc/asound/card0", &st), -ENOENT);
	// lstat looks at the link itself. A plain stat would also fail on a link left behind with its
	// target gone.
	KT_EXPECT_EQ(vfs_lstat("/proc/asound/Card", &st), -ENOENT);
	snd_card_free(c);
}

KTEST_AT(KT_STAGE_MOUNTS, snd_info, the_root_files_read_as_the_system_gives_them)
{
	proct::mounted m;
	KT_ASSERT_EQ(m.err, 0l);
	char want[512];
	snprintf(want, sizeof(want), "Tovra Driver Version k%s.\n", utsname()->release);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/version"), want);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/cards"), "--- no soundcards ---\n");
	/* Without the system timer's line every section is empty. */
	snd_oss_info_register(SND_OSS_INFO_DEV_TIMERS, 7, nullptr);
	// The kernel line is built from the running system's names, so the check holds for whatever
	// release is running.
	const new_utsname *u = utsname();
	snprintf(want, sizeof(want),
		 "Sound Driver:3.8.1a-980706 (Tovra emulation code)\n"
		 "Kernel: %s %s %s %s %s\n"
		 "Config options: 0\n"
		 "\nInstalled drivers: \n"
		 "Type 10: Tovra emulation\n"
		 "\nCard config: \n"
		 "--- no soundcards ---\n"
		 "\nAudio devices: NOT ENABLED IN CONFIG\n"
		 "\nSynth devices: NOT ENABLED IN CONFIG\n"
		 "\nMidi devices: NOT ENABLED IN CONFIG\n"
		 "\nTimers: NOT ENABLED IN CONFIG\n"
		 "\nMixers: NOT ENABLED IN CONFIG\n",
		 u->sysname, u->nodename, u->release, u->version, u->machine);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/oss/sndstat"), want);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/oss/devices"), "");
	kstat st;
	KT_EXPECT_EQ(vfs_stat("/proc/asound/seq", &st), 0);
	KT_EXPECT_EQ(st.mode, unsigned(S_IFDIR | 0555));

	// Created this late because the checks above need a system without cards; from here the same
	// files are read again with one.
	sndt::card tc;
	KT_ASSERT_EQ(tc.err, 0);
	KT_EXPECT_STREQ(sndt::proc_text("/proc/asound/cards"), " 0 [Test           ]: QarnoTest - Qarno Test\n"
							       "                      Qarno Test Card 1\n");
	char line[64];
	KT_EXPECT_STREQ(proct::line_with(sndt::proc_text("/proc/asound/devices"), "control", line, sizeof(line)),
			"  0: [ 0]   : control\n");
	/* The mixer line of card 0, registered twice: only the second stays. */
	KT_EXPECT_EQ(snd_oss_info_register(SND_OSS_INFO_DEV_MIXERS, 0, "first"), 0);
	KT_EXPECT_EQ(snd_oss_info_register(SND_OSS_INFO_DEV_MIXERS, 0, tc.c->mixername), 0);
	const char *stat = sndt::proc_text("/proc/asound/oss/sndstat");
	KT_EXPECT_NOT_NULL(strstr(stat, "\nCard config: \nQarno Test Card 1\n"));
	KT_EXPECT_NOT_NULL(strstr(stat, "\nMixers:\n0: Qarno Test Mixer\n"));
	KT_EXPECT_NULL(strstr(stat, "first"));
	// A null string removes a line, so nothing of this registration stays for later tests.
	snd_oss_info_register(SND_OSS_INFO_DEV_MIXERS, 0, nullptr);
}
