/*
 * The byte ring of the DVB nodes. One producer moves pwrite and one reader
 * pread, so neither needs a lock; flush and reset are for users that mask
 * interrupts around them.
 */
#include <qarno/dvbdev.h>
#include <qarno/errno.h>
#include <qarno/irqflags.h>
#include <qarno/kernel.h>
#include <qarno/string.h>
#include <qarno/uaccess.h>

void dvb_ringbuffer_init(dvb_ringbuffer *rbuf, void *data, size_t len)
{
	rbuf->pread = rbuf->pwrite = 0;
	rbuf->data = static_cast<u8 *>(data);
	rbuf->size = (ssize_t)len;
	rbuf->error = 0;
	init_waitqueue_head(&rbuf->queue);
	rbuf->lock = 0;
	rbuf->may_wait = 1;
}

int dvb_ringbuffer_empty(dvb_ringbuffer *rbuf) { return rbuf->pread == rbuf->pwrite; }

ssize_t dvb_ringbuffer_free(dvb_ringbuffer *rbuf)
{
	ssize_t free = rbuf->pread - rbuf->pwrite;
	if (free <= 0)
		free += rbuf->size;
	return free - 1;
}

ssize_t dvb_ringbuffer_avail(dvb_ringbuffer *rbuf)
{
	ssize_t avail = rbuf->pwrite - rbuf->pread;
	if (avail < 0)
		avail += rbuf->size;
	return avail;
}

void dvb_ringbuffer_flush(dvb_ringbuffer *rbuf)
{
	rbuf->pread = rbuf->pwrite;
	rbuf->error = 0;
}

void dvb_ringbuffer_reset(dvb_ringbuffer *rbuf)
{
	rbuf->pread = rbuf->pwrite = 0;
	rbuf->error = 0;
}

void dvb_ringbuffer_flush_spinlock_wakeup(dvb_ringbuffer *rbuf)
{
	unsigned long flags = local_irq_save();
	dvb_ringbuffer_flush(rbuf);
	local_irq_restore(flags);
	wake_up(&rbuf->queue);
}

void dvb_ringbuffer_read(dvb_ringbuffer *rbuf, u8 *buf, size_t len)
{
	size_t todo = len;
	size_t split = (size_t)rbuf->pread + len > (size_t)rbuf->size ? (size_t)(rbuf->size - rbuf->pread) : 0;
	if (split > 0) {
		memcpy(buf, rbuf->data + rbuf->pread, split);
		buf += split;
		todo -= split;
		rbuf->pread = 0;
	}
	memcpy(buf, rbuf->data + rbuf->pread, todo);
	rbuf->pread = (rbuf->pread + (ssize_t)todo) % rbuf->size;
}

ssize_t dvb_ringbuffer_read_user(dvb_ringbuffer *rbuf, u8 *buf, size_t len)
{
	size_t todo = len;
	size_t split = (size_t)rbuf->pread + len > (size_t)rbuf->size ? (size_t)(rbuf->size - rbuf->pread) : 0;
	if (split > 0) {
		if (user_write_block(buf, rbuf->data + rbuf->pread, split))
			return -EFAULT;
		buf += split;
		todo -= split;
		rbuf->pread = 0;
	}
	if (user_write_block(buf, rbuf->data + rbuf->pread, todo))
		return -EFAULT;
	rbuf->pread = (rbuf->pread + (ssize_t)todo) % rbuf->size;
	return (ssize_t)len;
}

ssize_t dvb_ringbuffer_write(dvb_ringbuffer *rbuf, const u8 *buf, size_t len)
{
	size_t todo = len;
	size_t split = (size_t)rbuf->pwrite + len > (size_t)rbuf->size ? (size_t)(rbuf->size - rbuf->pwrite) : 0;
	if (split > 0) {
		memcpy(rbuf->data + rbuf->pwrite, buf, split);
		buf += split;
		todo -= split;
		rbuf->pwrite = 0;
	}
	memcpy(rbuf->data + rbuf->pwrite, buf, todo);
	rbuf->pwrite = (rbuf->pwrite + (ssize_t)todo) % rbuf->size;
	return (ssize_t)len;
}

static void put_byte(dvb_ringbuffer *rbuf, u8 b)
{
	rbuf->data[rbuf->pwrite] = b;
	rbuf->pwrite = (rbuf->pwrite + 1) % rbuf->size;
}

static u8 byte_at(dvb_ringbuffer *rbuf, size_t idx) { return rbuf->data[idx % (size_t)rbuf->size]; }

static size_t pkt_len(dvb_ringbuffer *rbuf, size_t idx) { return (size_t)byte_at(rbuf, idx) << 8 | byte_at(rbuf, idx + 1); }

ssize_t dvb_ringbuffer_pkt_write(dvb_ringbuffer *rbuf, const u8 *buf, size_t len)
{
	put_byte(rbuf, (u8)(len >> 8));
	put_byte(rbuf, (u8)(len & 0xff));
	put_byte(rbuf, PKT_READY);
	return dvb_ringbuffer_write(rbuf, buf, len);
}

/* Copies (to user memory when user) len bytes from offset of the packet at idx, without moving pread. */
static ssize_t pkt_copy(dvb_ringbuffer *rbuf, size_t idx, int offset, u8 *buf, size_t len, bool user)
{
	size_t pktlen = pkt_len(rbuf, idx);
	if ((size_t)offset > pktlen)
		return -EINVAL;
	if ((size_t)offset + len > pktlen)
		len = pktlen - (size_t)offset;
	size_t size = (size_t)rbuf->size;
	size_t pos = (idx + 3 + (size_t)offset) % size;
	size_t todo = len;
	size_t split = pos + len > size ? size - pos : 0;
	if (split > 0) {
		if (user ? user_write_block(buf, rbuf->data + pos, split) != 0 : (memcpy(buf, rbuf->data + pos, split), false))
			return -EFAULT;
		buf += split;
		todo -= split;
		pos = 0;
	}
	if (user ? user_write_block(buf, rbuf->data + pos, todo) != 0 : (memcpy(buf, rbuf->data + pos, todo), false))
		return -EFAULT;
	return (ssize_t)len;
}

ssize_t dvb_ringbuffer_pkt_read(dvb_ringbuffer *rbuf, size_t idx, int offset, u8 *buf, size_t len)
{
	return pkt_copy(rbuf, idx, offset, buf, len, false);
}

ssize_t dvb_ringbuffer_pkt_read_user(dvb_ringbuffer *rbuf, size_t idx, int offset, u8 *buf, size_t len)
{
	return pkt_copy(rbuf, idx, offset, buf, len, true);
}

void dvb_ringbuffer_pkt_dispose(dvb_ringbuffer *rbuf, size_t idx)
{
	rbuf->data[(idx + 2) % (size_t)rbuf->size] = PKT_DISPOSED;
	while (dvb_ringbuffer_avail(rbuf) > 3 && byte_at(rbuf, (size_t)rbuf->pread + 2) == PKT_DISPOSED) {
		size_t len = pkt_len(rbuf, (size_t)rbuf->pread);
		rbuf->pread = (rbuf->pread + (ssize_t)len + 3) % rbuf->size;
	}
}

ssize_t dvb_ringbuffer_pkt_next(dvb_ringbuffer *rbuf, size_t idx, size_t *pktlen)
{
	size_t size = (size_t)rbuf->size;
	size_t pos;
	if (idx == (size_t)-1) {
		pos = (size_t)rbuf->pread;
	} else {
		pos = (idx + pkt_len(rbuf, idx) + 3) % size;
	}
	/* The forward distance from pread, also when pos has wrapped below it. */
	ssize_t consumed = (ssize_t)((pos + size - (size_t)rbuf->pread) % size);
	while (dvb_ringbuffer_avail(rbuf) - consumed > 3) {
		size_t len = pkt_len(rbuf, pos);
		if (byte_at(rbuf, pos + 2) == PKT_READY) {
			*pktlen = len;
			return (ssize_t)pos;
		}
		consumed += (ssize_t)len + 3;
		pos = (pos + len + 3) % size;
	}
	return -1;
}
