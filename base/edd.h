/* The layout of the fixed-disk extensions' two blocks: the disk address
   packet of 42h and 43h, and the drive parameters that 48h fills. Offsets
   in bytes, all values little-endian. Plain definitions, so that the
   assembly includes this too. */
#pragma once

/* The disk address packet at DS:SI. */
#define EDD_PACKET_SIZE 0    /* byte: the packet's length */
#define EDD_PACKET_COUNT 2   /* word: blocks to move; the BIOS writes back those moved */
#define EDD_PACKET_OFFSET 4  /* word: the transfer buffer, offset */
#define EDD_PACKET_SEGMENT 6 /* word: and segment */
#define EDD_PACKET_LBA 8     /* quad word: the first block */
#define EDD_PACKET_BYTES 16

/* The drive parameters at DS:SI. */
#define EDD_PARAMS_SIZE 0       /* word: the buffer's length going in, the length filled coming out */
#define EDD_PARAMS_FLAGS 2      /* word */
#define EDD_PARAMS_CYLINDERS 4  /* double word */
#define EDD_PARAMS_HEADS 8      /* double word */
#define EDD_PARAMS_PER_TRACK 12 /* double word: sectors per track */
#define EDD_PARAMS_BLOCKS 16    /* quad word: the blocks on the disk */
#define EDD_PARAMS_BLOCK 24     /* word: bytes per block */
#define EDD_PARAMS_BYTES 26     /* as extensions 1.1 fill them */
/* Extensions 3.0 go on with the device path information, which the BIOS
   marks with the key and a checksum that makes its bytes add up to 0. */
#define EDD_PARAMS_DPTE 26      /* double word: the fixed-disk parameter table, far */
#define EDD_PARAMS_KEY 30       /* word: EDD_KEY where the rest is filled */
#define EDD_PARAMS_PATH_LENGTH 32 /* byte: of the information, from the key on */
#define EDD_PARAMS_HOST_BUS 36  /* 4 bytes of ASCII: "PCI", "ISA", ... */
#define EDD_PARAMS_INTERFACE 40 /* 8 bytes of ASCII: "ATA", "SCSI", "USB", ... */
#define EDD_PARAMS_INTERFACE_PATH 48 /* quad word: where on the bus */
#define EDD_PARAMS_DEVICE_PATH 56    /* quad word: which device there */
#define EDD_PARAMS_CHECKSUM 65  /* byte */
#define EDD_PARAMS_BYTES3 66    /* as extensions 3.0 fill them */
#define EDD_KEY 0xBEDD
#define EDD_HOST_BUS_BYTES 4
#define EDD_INTERFACE_BYTES 8

#ifdef __ASSEMBLER__
/* A packet at label packet for one block to segment:offset, with
   packet_count, packet_offset and packet_sector naming its fields. */
        .macro  EDD_PACKET offset, segment
packet: .byte   EDD_PACKET_BYTES, 0
        .word   1, \offset, \segment
        .word   0, 0, 0, 0
        .if     . - packet != EDD_PACKET_BYTES
        .error  "the disk address packet is not as base/edd.h lays it out"
        .endif
        .equ    packet_count, packet + EDD_PACKET_COUNT
        .equ    packet_offset, packet + EDD_PACKET_OFFSET
        .equ    packet_sector, packet + EDD_PACKET_LBA
        .endm
#endif
