# The debugger's settings for the malta image, run from the top of the tree:
#   gdb-multiarch -x scripts/malta.gdb -ex 'target remote 127.0.0.1:PORT'
# ("make debug" prints the line with its port and waits for it).
set architecture mips:isa32r2
set endian little
set mips abi o32
file build/mips/qarno-malta.elf
