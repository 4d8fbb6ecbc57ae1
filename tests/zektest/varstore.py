"""OVMF's variable store in its vars file (OVMF_VARS_4M*.fd), read and
added to as the firmware does it: the firmware volume's header, then the
store's header (the authenticated format), then each variable behind a
header of its own, from StartId 55AAh, 4-byte aligned; the free space
after the last one is all FFh.

    add(path, name, guid, attributes, data)
    found(path) -> {(name, guid): (attributes, data)} of the live variables
"""

import struct
import uuid

STORE_GUID = uuid.UUID('aaf32c78-947b-439a-a180-2e144ec37792')  # authenticated
START_ID = 0x55AA
ADDED = 0x3F                # the state of a live variable
DELETED = 0xFD              # the bit the firmware clears to delete one
HEADER = struct.Struct('<HBBIQ16sIII16s')  # StartId .. VendorGuid: 60 bytes
NV, BS, RT = 1, 2, 4        # attributes

SHIM_GUID = uuid.UUID('605dab50-e046-4300-abb6-3dd810dd8b23')
X509_GUID = uuid.UUID('a5c059a1-94e4-4aa7-87b5-ab155c2bf072')


def _store(data):
    """The offsets of the store's first variable and of its end."""
    if data[40:44] != b'_FVH':
        raise ValueError('not a firmware volume')
    header_length = struct.unpack_from('<H', data, 48)[0]
    guid = uuid.UUID(bytes_le=bytes(data[header_length:header_length + 16]))
    if guid != STORE_GUID:
        raise ValueError(f'not an authenticated variable store: {guid}')
    size = struct.unpack_from('<I', data, header_length + 16)[0]
    return header_length + 28, header_length + size


def _variables(data):
    """(offset, state, attributes, name, guid, data, end) of every variable;
    end is where the next one may start."""
    at, end = _store(data)
    while at + HEADER.size <= end:
        start, state, _, attributes, _, _, _, name_size, data_size, guid = \
            HEADER.unpack_from(data, at)
        if start != START_ID:
            return
        name_at = at + HEADER.size
        name = bytes(data[name_at:name_at + name_size]).decode('utf-16-le').rstrip('\0')
        value = bytes(data[name_at + name_size:name_at + name_size + data_size])
        after = (name_at + name_size + data_size + 3) & ~3
        yield at, state, attributes, name, uuid.UUID(bytes_le=bytes(guid)), value, after
        at = after


def found(path):
    with open(path, 'rb') as f:
        data = f.read()
    return {(name, guid): (attributes, value)
            for _, state, attributes, name, guid, value, _ in _variables(data)
            if state == ADDED}


def add(path, name, guid, attributes, value):
    """Adds the variable behind the last one; an earlier one of the same name
    and GUID is deleted."""
    with open(path, 'rb') as f:
        data = bytearray(f.read())
    at, end = _store(data)
    for offset, state, _, old, old_guid, _, after in _variables(data):
        if (old, old_guid) == (name, guid) and state == ADDED:
            data[offset + 2] &= DELETED
        at = after
    encoded = (name + '\0').encode('utf-16-le')
    record = HEADER.pack(START_ID, ADDED, 0, attributes, 0, bytes(16), 0,
                         len(encoded), len(value), guid.bytes_le) + encoded + value
    record += b'\xff' * (-len(record) % 4)
    if at + len(record) > end or any(b != 0xFF for b in data[at:at + len(record)]):
        raise ValueError('no room in the variable store')
    data[at:at + len(record)] = record
    with open(path, 'wb') as f:
        f.write(data)


def mok_list(certificate):
    """The MokList value that enrols one DER certificate: an
    EFI_SIGNATURE_LIST of X.509 type with the one signature, owned by the
    loader's GUID, as its key manager writes it."""
    entry = SHIM_GUID.bytes_le + certificate
    return X509_GUID.bytes_le + struct.pack('<III', 28 + len(entry), 0, len(entry)) + entry


def enrol(path, certificate):
    """Enrols the certificate for the loader, as its key manager does."""
    add(path, 'MokList', SHIM_GUID, NV | BS, mok_list(certificate))
