/* The processor-device stand-in, recording: the last registration is kept, the answer is the test's. */
#include <qarno/cpu.h>
#include "cpu.h"

constinit cpu *registered_cpu;
constinit int registered_cpu_num = -1;
constinit int register_cpu_result;

int register_cpu(cpu *c, int num)
{
	registered_cpu = c;
	registered_cpu_num = num;
	return register_cpu_result;
}
