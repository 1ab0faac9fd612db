# The debugger's settings for the malta image, run from the top of the tree
# while "make debug" waits: gdb-multiarch -x scripts/malta.gdb
# It connects to the emulator's stub on 127.0.0.1, at the port GDB_PORT
# names (1234 when unset, as "make debug" takes it).
set architecture mips:isa32r2
set endian little
set mips abi o32
file build/mips/qarno-malta.elf
python
import os
gdb.execute("target remote 127.0.0.1:" + os.environ.get("GDB_PORT", "1234"))
end
