/*
 * First-in first-out buffers of fixed-size elements, capacity a power of
 * two, indexed by two free-running counters (in, out) masked by the
 * capacity, so wrapping needs no special case. The record form keeps, in
 * a byte FIFO, each record behind a 1- or 2-byte length header.
 *
 * No locks: the owner serialises users, except that one producer (which
 * writes only in, after the data) and one consumer (only out) may run
 * concurrently.
 */
#pragma once

#include <qarno/gfp.h>
#include <qarno/types.h>

struct scatterlist;

struct __kfifo {
	unsigned in;
	unsigned out;
	unsigned mask;	/* capacity - 1; 0 without buffer */
	unsigned esize;
	void *data;
};
static_assert(sizeof(__kfifo) == 20);

inline unsigned kfifo_used(const __kfifo *fifo) { return fifo->in - fifo->out; }
inline unsigned kfifo_unused(const __kfifo *fifo) { return (fifo->mask + 1) - (fifo->in - fifo->out); }
inline bool kfifo_is_empty(const __kfifo *fifo) { return fifo->in == fifo->out; }

int __kfifo_alloc(__kfifo *fifo, unsigned size, size_t esize, gfp_t gfp);
void __kfifo_free(__kfifo *fifo);
int __kfifo_init(__kfifo *fifo, void *buffer, unsigned size, size_t esize);

unsigned __kfifo_in(__kfifo *fifo, const void *buf, unsigned len);
unsigned __kfifo_out(__kfifo *fifo, void *buf, unsigned len);
unsigned __kfifo_out_peek(__kfifo *fifo, void *buf, unsigned len);
/* len in bytes; 0 or -EFAULT; *copied: the bytes stored or fetched. */
int __kfifo_from_user(__kfifo *fifo, const void *from, unsigned long len, unsigned *copied);
int __kfifo_to_user(__kfifo *fifo, void *to, unsigned long len, unsigned *copied);
unsigned __kfifo_dma_in_prepare(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len);
unsigned __kfifo_dma_out_prepare(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len);

unsigned __kfifo_max_r(unsigned len, size_t recsize);
unsigned __kfifo_len_r(__kfifo *fifo, size_t recsize);
unsigned __kfifo_in_r(__kfifo *fifo, const void *buf, unsigned len, size_t recsize);
unsigned __kfifo_out_r(__kfifo *fifo, void *buf, unsigned len, size_t recsize);
unsigned __kfifo_out_peek_r(__kfifo *fifo, void *buf, unsigned len, size_t recsize);
void __kfifo_skip_r(__kfifo *fifo, size_t recsize);
int __kfifo_from_user_r(__kfifo *fifo, const void *from, unsigned long len, unsigned *copied, size_t recsize);
int __kfifo_to_user_r(__kfifo *fifo, void *to, unsigned long len, unsigned *copied, size_t recsize);
unsigned __kfifo_dma_in_prepare_r(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len, size_t recsize);
void __kfifo_dma_in_finish_r(__kfifo *fifo, unsigned len, size_t recsize);
unsigned __kfifo_dma_out_prepare_r(__kfifo *fifo, scatterlist *sgl, int nents, unsigned len, size_t recsize);
void __kfifo_dma_out_finish_r(__kfifo *fifo, size_t recsize);
