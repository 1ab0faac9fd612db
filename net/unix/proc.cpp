/* /proc/net/unix: every local socket of the namespace, table head by head. */
#include "internal.h"
#include <net/net_namespace.h>
#include <net/sock.h>
#include <qarno/net.h>
#include <qarno/proc_fs.h>
#include <qarno/proc_net.h>
#include <qarno/seq_file.h>

/* A position is the head in its top bits and the 1-based place in the head's list below. */
constexpr unsigned BUCKET_SPACE = 32 - 9 - 1;
// With 22 low bits for the place, head 3 and place 5 make position 12582917 (3 * 4194304 + 5),
// which these helpers split again.
constexpr loff_t get_bucket(loff_t pos) { return pos >> BUCKET_SPACE; }
constexpr loff_t get_offset(loff_t pos) { return pos & ((1 << BUCKET_SPACE) - 1); }
constexpr loff_t set_bucket_offset(loff_t b, loff_t o) { return (b << BUCKET_SPACE) | o; }

/* State codes of the listing, and the flag of a socket accepting connections. */
enum : unsigned { ST_UNCONNECTED = 1, ST_CONNECTING = 2, ST_CONNECTED = 3, ST_DISCONNECTING = 4 };
constexpr unsigned ACCEPTCON = 1u << 16;

static net *seq_file_net(seq_file *seq) { return static_cast<seq_net_private *>(seq->private_data)->net; }

// Counts only sockets of the reader's namespace, so place 2 is the second of those, however many
// others lie between. Null when the head holds fewer.
static ::sock *unix_from_bucket(seq_file *seq, loff_t *pos)
{
	net *ns = seq_file_net(seq);
	loff_t offset = get_offset(*pos), count = 0;
	for (hlist_node *p = unix_socket_table[get_bucket(*pos)].first; p; p = p->next) {
		::sock *sk = hlist_entry(p, sock, hash_link);
		if (sock_net(sk) != ns)
			continue;
		if (++count == offset)
			return sk;
	}
	return nullptr;
}

// Continues behind sk in its chain; at the chain's end the position moves to place 1 of the next
// head. A null sk starts the search at *pos itself.
static ::sock *unix_next_socket(seq_file *seq, ::sock *sk, loff_t *pos)
{
	while (sk) {
		hlist_node *p = sk->hash_link.next;
		sk = nullptr;
		for (; p; p = p->next) {
			::sock *s = hlist_entry(p, sock, hash_link);
			if (sock_net(s) == seq_file_net(seq)) {
				sk = s;
				break;
			}
		}
		if (sk)
			return sk;
		*pos = set_bucket_offset(get_bucket(*pos) + 1, 1);
	}
	for (; get_bucket(*pos) < (loff_t)(2 * UNIX_HASH_SIZE); *pos = set_bucket_offset(get_bucket(*pos) + 1, 1)) {
		if ((sk = unix_from_bucket(seq, pos)))
			return sk;
	}
	return nullptr;
}

static void *unix_seq_start(seq_file *seq, loff_t *pos)
{
	// Position 0 is free for the header line, because places count from 1 and the first socket is
	// thus at position 1.
	if (!*pos)
		return SEQ_START_TOKEN;
	if (get_bucket(*pos) >= (loff_t)(2 * UNIX_HASH_SIZE))
		return nullptr;
	::sock *sk = unix_from_bucket(seq, pos);
	// The place may be gone if sockets were closed between two reads; the listing then goes on
	// with the next head that has one.
	return sk ? sk : unix_next_socket(seq, nullptr, pos);
}

static void *unix_seq_next(seq_file *seq, void *v, loff_t *pos)
{
	// Right for a neighbour in the same chain; unix_next_socket overwrites it when it has to
	// change heads.
	++*pos;
	if (v == SEQ_START_TOKEN) {
		*pos = set_bucket_offset(0, 1);
		return unix_next_socket(seq, nullptr, pos);
	}
	return unix_next_socket(seq, static_cast<::sock *>(v), pos);
}

static void unix_seq_stop(seq_file *, void *) {}

static int unix_seq_show(seq_file *seq, void *v)
{
	if (v == SEQ_START_TOKEN) {
		seq_puts(seq, "Num       RefCount Protocol Flags    Type St Inode Path\n");
		return 0;
	}
	::sock *s = static_cast<::sock *>(v);
	unix_sock *u = unix_sk(s);
	// A sock without a socket, such as the server side of a connection not yet accepted, shows 2
	// if established, else 4. A listener shows 1 and is told apart by ACCEPTCON.
	unsigned st = s->socket ? (s->state == TCP_ESTABLISHED ? ST_CONNECTED : ST_UNCONNECTED)
				: (s->state == TCP_ESTABLISHED ? ST_CONNECTING : ST_DISCONNECTING);
	seq_printf(seq, "%pK: %08X %08X %08X %04X %02X %5lu", s, (unsigned)__atomic_load_n(&s->refcount, __ATOMIC_RELAXED),
		   0u, s->state == TCP_LISTEN ? ACCEPTCON : 0u, (unsigned)s->type, st, sock_i_ino(s));
	if (u->addr) {
		seq_putc(seq, ' ');
		// The stored length includes the family field. A length of 9 leaves 7 name bytes, of which
		// 6 are written: an abstract name loses its first, replaced by the @, and a path its last.
		int len = u->addr->len - (int)sizeof(short);
		const char *name = u->addr->name->sun_path;
		if (u->addr->hash < UNIX_HASH_SIZE) {
			/* Abstract names are shown raw, NULs and all. */
			seq_putc(seq, '@');
			seq_write(seq, name + 1, len - 1);
		} else {
			seq_write(seq, name, len - 1);
		}
	}
	seq_putc(seq, '\n');
	return 0;
}

static constexpr seq_operations unix_seq_ops = {
	.start = unix_seq_start,
	.stop = unix_seq_stop,
	.next = unix_seq_next,
	.show = unix_seq_show,
};

static int unix_seq_open(inode *i, file *f) { return seq_open_net(i, f, &unix_seq_ops, sizeof(seq_net_private)); }

constinit const file_operations unix_seq_fops = {
	.llseek = seq_lseek,
	.read = seq_read,
	.open = unix_seq_open,
	.release = seq_release_net,
};
