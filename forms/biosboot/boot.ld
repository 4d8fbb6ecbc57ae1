/* The boot image's program: a flat image whose first sector is the boot
   sector. It runs from offset 0 of segment 07C0h (linear 7C00h, where the
   BIOS puts the boot sector), in one segment shared by code, data, what lasts
   from run to run, the BSS of a run and the stack, which grows down from the
   top of the segment or of memory. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

stack_size = 2048;

SECTIONS
{
    . = 0;
    .boot : { *(.text.boot) }
    ASSERT(SIZEOF(.boot) == 512, "boot image: the boot sector is not one sector")
    .text : {
        *(.text.entry)
        /* A test build sets zek_pad to move the rest of the program beyond
           the first track of the floppy, for the loader to reach. */
        . += DEFINED(zek_pad) ? zek_pad : 0;
        *(.text .text.*)
    }
    .rodata : { *(.rodata .rodata.*) }
    .data : {
        __data_start = .;
        *(.data .data.*)
        __data_end = .;
    }
    /* Nothing runs constructors: the program must have none. */
    .init_array : { *(.init_array .init_array.* .ctors .ctors.*) }
    ASSERT(SIZEOF(.init_array) == 0, "boot image: a global needs a run-time constructor")
    __image_end = .;
    /* Cleared once at start: the prompt's state, and a copy of the data. */
    .keep (NOLOAD) : {
        __keep_start = .;
        *(.bss.keep .bss.keep.*)
        __data_copy = .;
        . += __data_end - __data_start;
        __keep_end = .;
    }
    /* Cleared at the start of every run. Placed by hand: ld lays a second
       NOLOAD section over the first one otherwise. */
    .bss __keep_end (NOLOAD) : {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        __bss_end = .;
    }
    __stack_min = __bss_end + stack_size;
    /* The least stack the start code can give: 64 KiB of memory end 8400h
       bytes into the segment. */
    ASSERT(__stack_min <= 0x8400, "boot image: code, data, BSS and a 2 KiB stack do not fit in 64 KiB of memory")
    /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr) }
}
