// The drive lines of the BIOS form's start text: what the BIOS says of a
// hard disk through 48h, as the text that follows "Drive 1: unit 80h".
#pragma once
#include "prompt/size.h"
#include "base/types.h"

namespace drives {

// ", PCI ATA, 2880 sectors, 1.4 MiB" from 48h's buffer as the BIOS left it
// (EDD_PARAMS_BYTES3 of them): the host bus and the interface where the BIOS
// filled the fields of extensions 3.0 and room leaves space for them beside
// the size, then the size. Nothing from a buffer too short to hold a size.
void Describe(CBytes params, u16 room, prompt::Piece& p);

}  // namespace drives
