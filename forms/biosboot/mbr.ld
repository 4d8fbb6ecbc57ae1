/* The USB stick's master boot record: one sector, run from offset 0 of
   segment 0060h once it has moved there. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

SECTIONS
{
    . = 0;
    .text : { *(.text) }
    ASSERT(SIZEOF(.text) == 512, "master boot record: not one sector")
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) *(.data) *(.bss) }
}
