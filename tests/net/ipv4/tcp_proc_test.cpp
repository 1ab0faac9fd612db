/*
 * /proc/net/tcp as a reader gets it: the 150-byte heading alone at
 * start; a listener's line; the requests of unanswered SYNs after their
 * listener (state 03, timer 1); a connection's two ends; TIME-WAIT and
 * FIN-WAIT-2 socks (states 06 and 05, timer 3); and the same text
 * whether read at once or 7 bytes at a time.
 */
#include <net/tcp.h>
#include "tests/fs/proc/proc_fixture.h"
#include "tests/fs/sysfs/sysfs_fixture.h"
#include "tests/net/ipv4/sock_fixture.h"
#include "tests/net/ipv4/tcp_fixture.h"

using namespace tcpt;

namespace {

char text[16384], again[16384];

const char *proc_tcp(size_t chunk = 4096)
{
	inett::irqs_on on;
	long n = proct::read_file("/proc/net/tcp", text, sizeof(text), chunk);
	return n < 0 ? "(error)" : text;
}

constexpr const char *HEAD = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout "
			     "inode";

/* The n-th line (0: the heading), its newline cut, in buf; null past the end. */
const char *line(const char *t, int n, char *buf, size_t len)
{
	for (; n > 0 && t; n--) {
		t = strchr(t, '\n');
		if (t)
			t++;
	}
	if (!t || !*t)
		return nullptr;
	const char *nl = strchr(t, '\n');
	size_t l = nl ? (size_t)(nl - t) : strlen(t);
	if (l >= len)
		l = len - 1;
	memcpy(buf, t, l);
	buf[l] = 0;
	return buf;
}

int lines(const char *t)
{
	int n = 0;
	for (; *t; t++)
		n += *t == '\n';
	return n;
}

/* Every line 149 characters and its newline. */
bool all_150(const char *t)
{
	while (*t) {
		const char *nl = strchr(t, '\n');
		if (!nl || nl - t != 149)
			return false;
		t = nl + 1;
	}
	return true;
}

/* A SYN to the kernel's port from the peer's sport; the SYN-ACK's sequence, or 0. */
u32 syn(wire &w, u16 sport, u16 dport, u32 iss)
{
	out_seg s;
	s.flags = SYN;
	s.seq = iss;
	s.sport = sport;
	s.dport = dport;
	s.o.mss(1460);
	w.send(s);
	const seg *sa = w.next_with(SYN | ACK, 100);
	return sa ? sa->seq : 0;
}

void ack(wire &w, u16 sport, u16 dport, u32 seq, u32 ack_seq, u8 flags = ACK)
{
	out_seg s;
	s.flags = flags;
	s.seq = seq;
	s.ack = ack_seq;
	s.sport = sport;
	s.dport = dport;
	w.send(s);
}

/* The peer's handshake from sport to the kernel's port; the accepted socket or null. */
socket *handshake(wire &w, socket *l, u16 sport, u16 dport, u32 iss)
{
	u32 isn = syn(w, sport, dport, iss);
	if (!isn)
		return nullptr;
	ack(w, sport, dport, iss + 1, isn + 1);
	return accept_within(l, 5);
}

} // namespace

KTEST(tcp_proc, the_file_starts_as_its_150_byte_heading_alone)
{
	proct::mounted proc;
	const char *t = proc_tcp();
	char want[160];
	snprintf(want, sizeof(want), "%-149s\n", HEAD);
	KT_EXPECT_STREQ(t, want);
	KT_EXPECT_EQ(strlen(t), 150u);
	KT_EXPECT_EQ(sysfst::mode_of("/proc/net/tcp"), 0444);
}

KTEST(tcp_proc, a_listener_then_its_pending_requests_then_connections_and_time_wait)
{
	proct::mounted proc;
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on("0.0.0.0", 22, 8);
	KT_ASSERT_NOT_NULL(l);
	const char *t = proc_tcp();
	char buf[200], want[200];
	KT_EXPECT_EQ(lines(t), 2);
	KT_EXPECT_TRUE(all_150(t));
	unsigned long ino;
	{
		inett::irqs_on on;
		ino = sock_i_ino(l->sk);
	}
	snprintf(want, sizeof(want), "   0: 00000000:0016 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 %lu ",
		 ino);
	KT_ASSERT_NOT_NULL(line(t, 1, buf, sizeof(buf)));
	KT_EXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
	if (strncmp(buf, want, strlen(want)))
		printk("line: %s\nwant: %s\n", buf, want);

	/* two SYNs nobody answers: their requests follow the listener */
	KT_ASSERT_NE(syn(w, 41000, 22, 5000), 0u);
	KT_ASSERT_NE(syn(w, 41001, 22, 6000), 0u);
	t = proc_tcp();
	KT_EXPECT_EQ(lines(t), 4);
	KT_EXPECT_TRUE(all_150(t));
	for (int i = 2; i <= 3; i++) {
		KT_ASSERT_NOT_NULL(line(t, i, buf, sizeof(buf)));
		/* 10.7.0.2:22 from 10.7.0.1:41000 or 41001, SYN-RECEIVED, timer 1, no inode */
		snprintf(want, sizeof(want), "%4d: 0200070A:0016 0100070A:A0", i - 1);
		KT_EXPECT_EQ(strncmp(buf, want, strlen(want)), 0);
		KT_EXPECT_EQ(strncmp(buf + 33, " 03 00000000:00000000 01:", 25), 0);
		KT_EXPECT_NOT_NULL(strstr(buf, "        0 0 "));
	}

	/* the first request completes: its connection is listed after the listener part */
	socket *a = handshake(w, l, 41002, 22, 7000);
	KT_ASSERT_NOT_NULL(a);
	t = proc_tcp();
	KT_EXPECT_TRUE(all_150(t));
	KT_EXPECT_NOT_NULL(strstr(t, ": 0200070A:0016 0100070A:A02A 01 "));
	/* read 7 bytes at a time, the text is the same */
	strlcpy(again, t, sizeof(again));
	KT_EXPECT_STREQ(proc_tcp(7), again);

	/* we close first; the peer acknowledges our FIN and sends its own: TIME-WAIT */
	close(a);
	const seg *fin = w.next_with(FIN, 100);
	KT_ASSERT_NOT_NULL(fin);
	ack(w, 41002, 22, 7001, fin->seq + 1);
	w.pass(5);
	ack(w, 41002, 22, 7001, fin->seq + 1, ACK | FIN);
	w.pass(5);
	t = proc_tcp();
	KT_EXPECT_TRUE(all_150(t));
	const char *tw = strstr(t, ": 0200070A:0016 0100070A:A02A 06 00000000:00000000 03:");
	KT_ASSERT_NOT_NULL(tw);
	/* a minute to wait, in hundredths of a second, then no retransmits, uid, probes or inode */
	char *end;
	unsigned long when = simple_strtoul(tw + 54, &end, 16);
	KT_EXPECT_LE(when, 6000ul);
	KT_EXPECT_GE(when, 5990ul);
	KT_EXPECT_EQ(strncmp(end, " 00000000     0        0 0 ", 27), 0);
	close(l);
}

KTEST(tcp_proc, an_orphan_in_fin_wait_2_is_listed_in_that_substate)
{
	proct::mounted proc;
	wire w;
	KT_ASSERT_TRUE(w);
	socket *l = listen_on(OWN, 23, 8);
	KT_ASSERT_NOT_NULL(l);
	socket *a = handshake(w, l, 42000, 23, 9000);
	KT_ASSERT_NOT_NULL(a);
	close(a);
	const seg *fin = w.next_with(FIN, 100);
	KT_ASSERT_NOT_NULL(fin);
	/* the FIN acknowledged, ours never sent */
	ack(w, 42000, 23, 9001, fin->seq + 1);
	w.pass(5);
	const char *t = proc_tcp();
	KT_EXPECT_TRUE(all_150(t));
	KT_EXPECT_NOT_NULL(strstr(t, ": 0200070A:0017 0100070A:A410 05 00000000:00000000 03:"));
	close(l);
}
