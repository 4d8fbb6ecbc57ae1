/* ZEK.COM: a flat image that DOS loads at offset 100h of one 64 KiB segment
   shared by code, data, BSS and the stack, which grows down from FFFEh. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

zek_psp = 0;
stack_size = 2048;

SECTIONS
{
    . = 0x100;
    .text : {
        *(.text.entry)
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : { *(.data .data.*) }
    /* Nothing runs constructors: the program must have none. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "ZEK.COM: a global needs a run-time constructor")
    __image_end = .;
    .bss (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    __stack_min = __bss_end + stack_size;
    ASSERT(__stack_min <= 0xFFFE, "ZEK.COM: code, data, BSS and a 2 KiB stack do not fit below FFFEh")
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
