// The generation table that the Secure Boot loader (shim) reads from a
// program's .sbat section before it starts it: it refuses a program without
// one, and one whose generation of a component it has revoked. ZEK is a
// component of its own, never one of the loader's or another boot loader's.
// The build makes ZEK's row (ZEK_SBAT_ROW: six fields, no comma in them).

[[gnu::section(".sbat"), gnu::used]] extern const char zekSbat[] =
    "sbat,1,SBAT Version,sbat,1,https://github.com/rhboot/shim/blob/main/SBAT.md\n"
    ZEK_SBAT_ROW "\n";
