/* ICMP, until it exists: the error is decided by its caller and not sent. */
#include <net/icmp.h>

void icmp_send(skbuff *, int, int, __be32) {}

const struct icmp_err icmp_err_convert[16] = {
	{128, 0}, {148, 0}, {99, 1}, {146, 1}, {97, 0}, {122, 0}, {128, 1}, {147, 1},
	{64, 1}, {128, 1}, {148, 1}, {128, 0}, {148, 0}, {148, 1}, {148, 1}, {148, 1},
};
