#!/usr/bin/env python3
"""Writes the hand-made seeds of tests/fuzz/corpus/. The files are kept in the repository; run
this again only to change them (it rewrites the seeds it makes and leaves every other file, such
as kept findings, alone). Field layouts: the comment at the top of each *_fuzz.cpp."""
import os
import shutil
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "corpus")


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(bytes(data))


def u16(v):
    return struct.pack("<H", v & 0xFFFF)


def u32(v):
    return struct.pack("<I", v & 0xFFFFFFFF)


# --- IDENTIFY DEVICE -------------------------------------------------------------------------

def ata_text(block, offset, text, length):
    padded = text[:length].ljust(length).encode()
    for i in range(0, length, 2):
        block[offset + i] = padded[i + 1]
        block[offset + i + 1] = padded[i]


def put_word(block, word, value):
    block[2 * word] = value & 0xFF
    block[2 * word + 1] = (value >> 8) & 0xFF


def identify_block(model="KORVANE SSD 256GB", serial="KV25600A1B2C3D4E5F", firmware="W1X01100",
                   sectors=500118192, lba48=True, ssd=True):
    block = bytearray(512)
    put_word(block, 0, 0x0040)
    ata_text(block, 20, serial, 20)
    ata_text(block, 46, firmware, 8)
    ata_text(block, 54, model, 40)
    lba28 = min(sectors, 0x0FFFFFFF)
    put_word(block, 60, lba28 & 0xFFFF)
    put_word(block, 61, lba28 >> 16)
    put_word(block, 82, 0x0002)
    put_word(block, 83, 0x0400 if lba48 else 0)
    put_word(block, 85, 0x0002)
    for i in range(4):
        put_word(block, 100 + i, (sectors >> (16 * i)) & 0xFFFF)
    block[216:224] = bytes.fromhex("3825001553B1A0D3")
    put_word(block, 128, 0x0021)
    put_word(block, 217, 1 if ssd else 7200)
    block[510] = 0xA5
    block[511] = (0x100 - sum(block[:511]) % 256) % 256
    return block


def identify_seeds():
    t = "identify_table_fuzz"
    write(t, "korvane_ssd", identify_block())
    write(t, "hdd_28bit", identify_block("GENERIC HDD 1GB", "GH0000SIM0000001", "2B6QCXP7",
                                         2097152, lba48=False, ssd=False))
    write(t, "model_without_blank", identify_block(model="KORVANESSD"))
    write(t, "long_reply", identify_block() + bytes(range(256)) * 2)
    write(t, "short_reply", identify_block()[:200])
    write(t, "empty", b"")


# --- sense data ------------------------------------------------------------------------------

def fixed_sense(key, asc, ascq, info=0, valid=True, extra=b"", sks=b"\x00\x00\x00"):
    sense = bytearray(18)
    sense[0] = 0x70 | (0x80 if valid else 0)
    sense[2] = key
    sense[3:7] = struct.pack(">I", info)
    sense[7] = 10 + len(extra)
    sense[12] = asc
    sense[13] = ascq
    sense[15:18] = sks
    return bytes(sense) + extra


def descriptor_sense(key, asc, ascq, descriptors=b""):
    return bytes([0x72, key, asc, ascq, 0, 0, 0, len(descriptors)]) + descriptors


ATA_RETURN = bytes([0x09, 0x0C, 0x01, 0x04, 0x00, 0x01, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30,
                    0x40, 0x51])
INFORMATION = bytes([0x00, 0x0A, 0x80, 0x00]) + struct.pack(">Q", 0x123456)
SKS_FIELD = bytes([0x02, 0x06, 0x00, 0x00, 0xC8, 0x00, 0x02, 0x00])
PROGRESS = bytes([0x0A, 0x06, 0x02, 0x04, 0x04, 0x00, 0x80, 0x00])
REFERRAL = bytes([0x0B, 0x1E, 0x01, 0x00]) + bytes([0, 0, 0, 1]) + struct.pack(">Q", 0) + \
    struct.pack(">Q", 0x1000) + bytes([0x01, 0x00, 0x00, 0x05])
FORWARDED = bytes([0x0C, 0x14, 0x81, 0x02]) + fixed_sense(0x03, 0x11, 0x00)


def sense_seeds():
    t = "sense_lines_fuzz"
    write(t, "fixed_illegal_request", fixed_sense(0x05, 0x24, 0x00, sks=b"\xc8\x00\x02"))
    write(t, "fixed_medium_error_info", fixed_sense(0x03, 0x11, 0x00, info=0x1000))
    write(t, "fixed_not_ready_progress", fixed_sense(0x02, 0x04, 0x04, sks=b"\x80\x40\x00"))
    write(t, "fixed_short", fixed_sense(0x06, 0x29, 0x00)[:8])
    write(t, "descriptor_ata_return", descriptor_sense(0x01, 0x00, 0x1D, ATA_RETURN))
    write(t, "descriptor_many", descriptor_sense(0x05, 0x24, 0x00,
                                                 INFORMATION + SKS_FIELD + PROGRESS))
    write(t, "descriptor_referral", descriptor_sense(0x05, 0x00, 0x00, REFERRAL))
    write(t, "descriptor_forwarded", descriptor_sense(0x0B, 0x00, 0x00, FORWARDED))
    write(t, "descriptor_cut", descriptor_sense(0x0B, 0x00, 0x00, ATA_RETURN)[:15])
    write(t, "scsi1_sense", bytes([0x85, 0x01, 0x02, 0x03]))
    write(t, "one_byte", b"\x70")


# --- SG_IO replies ---------------------------------------------------------------------------

def sg_reply(direction, flags, length, current, previous, status, host, driver, resid, written,
             sense):
    return bytes([direction, flags]) + u32(length) + bytes(current) + bytes(previous) + \
        bytes([status]) + u16(host) + u16(driver) + u32(resid) + u32(written) + sense


def sg_seeds():
    t = "sg_sense_decode_fuzz"
    identify = [0, 1, 0, 0, 0, 0x40, 0xEC, 0]
    read_ext = [0, 8, 0x10, 0x20, 0x30, 0x40, 0x25, 0]
    high = [0, 0, 0x01, 0x02, 0x03, 0, 0, 0]
    write(t, "descriptor_good", sg_reply(1, 0, 512, identify, [0] * 8, 0x02, 0, 0, 0, 22,
                                         descriptor_sense(0x01, 0x00, 0x1D, ATA_RETURN)))
    sat_fixed = bytearray(fixed_sense(0x01, 0x00, 0x1D))
    sat_fixed[3:7] = bytes([0x00, 0x50, 0x40, 0x01])
    sat_fixed[8:12] = bytes([0x80, 0x10, 0x20, 0x30])
    write(t, "sat_fixed", sg_reply(1, 3, 4096, read_ext, high, 0x02, 0, 0, 0, 18, sat_fixed))
    legacy = bytearray(20)
    legacy[0] = 0x70
    legacy[2] = 0x01
    legacy[7] = 12
    legacy[8:12] = bytes([0x04, 0x51, 0x40, 0x01])
    legacy[16:20] = bytes([0x80, 0x10, 0x20, 0x30])
    write(t, "legacy_fixed_error", sg_reply(1, 0, 512, identify, [0] * 8, 0x02, 0, 0, 0, 20,
                                            legacy))
    write(t, "refused_cdb", sg_reply(0, 0, 0, identify, [0] * 8, 0x02, 0, 0, 0, 18,
                                     fixed_sense(0x05, 0x20, 0x00)))
    write(t, "transport_error", sg_reply(2, 1, 512, identify, [0] * 8, 0x00, 0x07, 0, 0, 0, b""))
    write(t, "good_no_sense", sg_reply(1, 0, 512, identify, [0] * 8, 0x00, 0, 0, 100, 0,
                                       bytes(32)))
    drq = bytearray(ATA_RETURN)
    drq[13] = 0x58
    write(t, "drq_left_set", sg_reply(1, 0, 512, identify, [0] * 8, 0x02, 0, 0, 0, 22,
                                      descriptor_sense(0x01, 0x00, 0x1D, bytes(drq))))


# --- request blocks --------------------------------------------------------------------------

GOOD_ANSWER = bytes([0, 1, 0, 0, 0, 0x40, 0x50, 0]) + bytes(8) + u32(512) + bytes([0]) + \
    u32(0) + u32(0)
IDENTIFY_REGS = bytes([0, 1, 0, 0, 0, 0x40, 0xEC, 0])
ATA_PT16_IDENTIFY = bytes([0x85, 0x08, 0x2E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0x40, 0xEC, 0])


def ioctl_header(pick, flags, capacity, answer=GOOD_ANSWER):
    return bytes([pick, flags]) + u16(capacity) + answer


def ata_header(flags, length, offset):
    return u16(40) + u16(flags) + bytes([0, 0, 0, 0]) + u32(length) + u32(10) + u32(0) + \
        u32(offset) + bytes(8) + IDENTIFY_REGS


def scsi_header(data_in, length, data_field, sense_length=32):
    return u16(44) + bytes([0, 0, 0, 0, 16, sense_length, data_in, 0, 0, 0]) + u32(length) + \
        u32(10) + u32(data_field) + u32(48) + ATA_PT16_IDENTIFY


def srb_header(signature, length, code):
    return u32(28) + signature + u32(10) + u32(code) + u32(0) + u32(length)


def ioctl_seeds():
    t = "ioctl_driver_fuzz"
    write(t, "ide_identify", ioctl_header(0, 0, 0) + IDENTIFY_REGS + u32(512) + bytes(512))
    write(t, "ata_buffered_in", ioctl_header(1, 0, 0) + ata_header(0x03, 512, 44) + bytes(4 + 512))
    write(t, "ata_buffered_out", ioctl_header(1, 0, 0) + ata_header(0x1C, 512, 44) +
          bytes(4) + bytes(range(256)) * 2)
    write(t, "ata_direct_in", ioctl_header(2, 1, 512) + ata_header(0x03, 512, 0))
    write(t, "ata_non_data", ioctl_header(1, 0, 0) + ata_header(0x00, 0, 0))
    write(t, "scsi_buffered_in", ioctl_header(3, 0, 0) + scsi_header(1, 512, 112) + bytes(4) +
          bytes(64) + bytes(512))
    write(t, "scsi_direct_in", ioctl_header(4, 1, 512) + scsi_header(1, 512, 0) + bytes(4) +
          bytes(64))
    cmd_ide = srb_header(b"CMD_IDE ", 44 + 512, 0x4202C) + u16(44) + u16(2) + bytes(4) + \
        u32(512) + u32(44) + IDENTIFY_REGS[:7] + bytes(3) + bytes(2) + bytes(16) + bytes(512)
    write(t, "miniport_cmd_ide", ioctl_header(5, 0, 0) + cmd_ide)
    lsi = bytearray(188 + 512)
    lsi[0:28] = srb_header(b"LSILOGIC", 160 + 512, 0)
    lsi[28] = 4
    lsi[29] = 32
    lsi[34] = 16
    lsi[44] = 0x10
    lsi[46:48] = u16(10)
    lsi[48:52] = u32(512)
    lsi[60:76] = ATA_PT16_IDENTIFY
    write(t, "miniport_lsi", ioctl_header(5, 1, 0) + bytes(lsi))
    failing = bytes([0] * 8) + bytes(8) + u32(0) + bytes([2]) + u32(18) + u32(1117)
    write(t, "device_fails", ioctl_header(1, 2, 0, failing) + ata_header(0x03, 512, 44) +
          bytes(4 + 512))
    write(t, "other_control", ioctl_header(6, 0, 0) + bytes(24))


# --- SAT command blocks ----------------------------------------------------------------------

def sat_input(flags, direction, cdb, length, sense_capacity=32, fault=None, data=b""):
    cdb = bytes(cdb).ljust(16, b"\x00")
    cdb_length = {0: 6, 1: 10, 2: 10, 4: 16, 5: 12}.get(cdb[0] >> 5, 16)
    record = bytes([flags, direction, cdb_length, sense_capacity]) + u32(length) + cdb
    if fault is None:
        record += bytes([0, 0, 0]) + u32(0) + bytes([0])
    else:
        kind, status, error, count, sense = fault
        record += bytes([kind, status, error]) + u32(count) + bytes([len(sense)]) + sense
    return record + data


def ata16(protocol, t_flags, regs, extend=False, previous=(0, 0, 0, 0, 0)):
    features, count, low, mid, high, device, command = regs
    pf, pc, pl, pm, ph = previous
    return [0x85, (protocol << 1) | (1 if extend else 0), t_flags, pf, features, pc, count, pl,
            low, pm, mid, ph, high, device, command, 0]


def sat_seeds():
    t = "sat_translator_fuzz"
    write(t, "identify_pio_in", sat_input(1, 1, ata16(4, 0x2E, (0, 1, 0, 0, 0, 0x40, 0xEC)), 512))
    write(t, "read_dma_ext", sat_input(1, 1, ata16(6, 0x2E, (0, 8, 0, 0, 0, 0x40, 0x25),
                                                    extend=True), 4096))
    write(t, "write_dma_ext_fixed", sat_input(3, 2, ata16(6, 0x26, (0, 2, 8, 0, 0, 0x40, 0x35),
                                                          extend=True), 1024,
                                              data=bytes(range(256)) * 4))
    write(t, "flush_non_data", sat_input(1, 0, ata16(3, 0x20, (0, 0, 0, 0, 0, 0x40, 0xE7)), 0))
    write(t, "return_response", sat_input(1, 0, ata16(15, 0x20, (0,) * 7), 0))
    write(t, "ata12_read_buffer", sat_input(1, 1, [0xA1, 0x08, 0x2E, 0, 1, 0, 0, 0, 0x40, 0xE4],
                                            512))
    write(t, "no_tunnel", sat_input(0, 1, ata16(4, 0x2E, (0, 1, 0, 0, 0, 0x40, 0xEC)), 512))
    write(t, "inquiry", sat_input(0, 1, [0x12, 0, 0, 0, 36, 0], 36))
    write(t, "read_capacity10", sat_input(0, 1, [0x25], 8))
    write(t, "read_capacity16", sat_input(0, 1, [0x9E, 0x10] + [0] * 8 + [0, 0, 0, 32], 32))
    write(t, "test_unit_ready", sat_input(0, 0, [0x00], 0))
    write(t, "fault_scsi_status", sat_input(1, 1, ata16(4, 0x2E, (0, 1, 0, 0, 0, 0x40, 0xEC)),
                                            512, fault=(8, 2, 0, 0,
                                                        fixed_sense(0x04, 0x44, 0x00))))
    write(t, "fault_ata_error", sat_input(1, 1, ata16(6, 0x2E, (0, 8, 0, 0, 0, 0x40, 0x25),
                                                      extend=True), 4096,
                                          fault=(2, 0x51, 0x40, 0, b"")))
    write(t, "fault_short_data", sat_input(1, 1, ata16(4, 0x2E, (0, 1, 0, 0, 0, 0x40, 0xEC)),
                                           512, fault=(4, 0, 0, 100, b"")))


# --- machine files ---------------------------------------------------------------------------

MACHINES = {
    "empty_object": "{}",
    "two_disks": '{"disks": [{}, {"bus": "usb", "sat": false}]}',
    "every_disk_field": """{
  // comment
  "os": {"windowsRelease": 11},
  "formatLibraries": {"fmifs.dll": {"loads": true, "moduleHandle": false,
                                    "exports": ["FormatEx"]}},
  "disks": [{"number": 3, "interfacePath": "\\\\\\\\?\\\\ide#disk", "bus": "raid",
             "scsiAddress": {"port": 1, "path": 2, "target": 3, "lun": 0},
             "senseFormat": "fixed", "image": "disk3.img",
             "drive": {"kind": "other", "model": "GENERIC HDD", "serial": "S1",
                       "firmware": "F1", "additionalId": "A1", "wwn": "5000CCA000000001",
                       "sectors": 4096, "lba48": false, "rotationRate": 7200,
                       "integrity": false,
                       "security": {"supported": true, "enabled": true, "locked": false,
                                    "frozen": true, "countExpired": false,
                                    "enhancedErase": true, "levelMaximum": false},
                       "identifyWords": {"80": 1022, "255": 42}}}]
}""",
    "faults": """{"disks": [{"faults": [
  {"type": "openFails", "error": 5, "times": 1},
  {"type": "ataError", "command": "0x25", "firstLba": 10, "lastLba": 20, "status": "0x51",
   "error": 4},
  {"type": "dataMissing", "command": 236},
  {"type": "shortData", "bytes": 100},
  {"type": "delay", "seconds": 1.5},
  {"type": "callFails", "error": 1117, "seconds": 0.5, "scsiOpcode": "0x85"},
  {"type": "badChecksum"},
  {"type": "scsiStatus", "status": 2, "sense": [112, 0, 4, "0x00"], "senseKey": 4,
   "asc": "0x44", "ascq": 0}
]}]}""",
    "misspelt_section": '{"disk": []}',
    "bad_sectors": '{"disks": [{"drive": {"sectors": 0}}]}',
    "broken_text": '{"disks": [{"bus": "sata"',
}


def machine_seeds():
    t = "machine_file_fuzz"
    for name, text in MACHINES.items():
        write(t, name, text.encode())
    machines = os.path.join(HERE, "..", "machines")
    for entry in sorted(os.listdir(machines)):
        if entry.endswith(".json"):
            shutil.copyfile(os.path.join(machines, entry),
                            os.path.join(CORPUS, t, "machines_" + entry[:-5]))


# --- drive answers (scripted_drive.h) --------------------------------------------------------

def ata_answer(status=0x50, error=0, transferred=0xFFFF, fails=False):
    return bytes([1 if fails else 0, status, error]) + u16(transferred)


def scsi_answer(status=0, sense=b"", transferred=0xFFFF):
    return bytes([0, status, len(sense)]) + u16(transferred) + sense


# --- SMART pages -----------------------------------------------------------------------------

def smart_page(entries):
    page = bytearray(512)
    page[0:2] = u16(0x0010)
    for i, (ident, flags, current, worst, raw) in enumerate(entries):
        at = 2 + 12 * i
        page[at] = ident
        page[at + 1:at + 3] = u16(flags)
        page[at + 3] = current
        page[at + 4] = worst
        page[at + 5:at + 11] = raw.to_bytes(6, "little")
    return bytes(page)


def threshold_page(pairs):
    page = bytearray(512)
    page[0:2] = u16(0x0010)
    for i, (ident, threshold) in enumerate(pairs):
        page[2 + 12 * i] = ident
        page[3 + 12 * i] = threshold
    return bytes(page)


SMART_DATA = smart_page([(0x05, 0x33, 100, 100, 0), (0x09, 0x32, 99, 99, 1234),
                         (0x0C, 0x32, 99, 99, 56), (0xB1, 0x13, 95, 95, 12),
                         (0xE1, 0x32, 100, 100, 40000), (0xE9, 0x32, 100, 100, 254),
                         (0xF1, 0x32, 100, 100, 123456789), (0xF2, 0x32, 100, 100, 98765)])
SMART_THRESHOLDS = threshold_page([(0x05, 10), (0x09, 0), (0xB1, 96), (0xE9, 0)])


def smart_input(product, capacity, platform, data, thresholds, route, answers):
    return bytes([product, capacity, platform]) + u16(len(data)) + data + \
        u16(len(thresholds)) + thresholds + bytes([route]) + answers


def smart_seeds():
    t = "smart_attributes_fuzz"
    three = ata_answer() * 3
    write(t, "ata_route_orlandy", smart_input(13, 3, 0, SMART_DATA, SMART_THRESHOLDS, 0, three))
    write(t, "ide_route_product8", smart_input(8, 2, 0, SMART_DATA, SMART_THRESHOLDS, 1, three))
    write(t, "sat_route", smart_input(13, 1, 1, SMART_DATA, SMART_THRESHOLDS, 2,
                                      scsi_answer() * 3))
    write(t, "miniport_routes", smart_input(13, 0, 2, SMART_DATA, SMART_THRESHOLDS, 3, three))
    write(t, "thresholds_fail", smart_input(13, 0, 0, SMART_DATA, SMART_THRESHOLDS, 0,
                                            ata_answer() * 2 + ata_answer(0x51, 0x04)))
    write(t, "short_pages", smart_input(13, 0, 0, SMART_DATA[:300], SMART_THRESHOLDS[:100], 0,
                                        three))


# --- vendor replies --------------------------------------------------------------------------

def cells(texts):
    page = bytearray(512)
    for i, text in enumerate(texts):
        page[16 * i:16 * i + len(text)] = text.encode()
    return bytes(page)


HARDWARE_ORLANDY = cells(["ORLANDY", "2.0", "AGING", "1.5", "SUBTRACK", "4", "BLOCKNO", "1024",
                          "1ST ECTABLESIZE", "64", "1ST VACTABLESIZE", "32", "USEBLOCKPAIRNO",
                          "2"])
HARDWARE_KELTO = cells(["KELTO-X", " 1.10 ", "aging", "", "SubTrack", "-3", "BLOCKNO", "x"])


def state_reply(value):
    page = bytearray(512)
    page[0:4] = b"OrDy"
    page[16:20] = u32(value)
    return bytes(page)


def vendor_input(query, page, route, answers):
    return bytes([query]) + u16(len(page)) + page + bytes([route]) + answers


def vendor_seeds():
    t = "vendor_queries_fuzz"
    two = ata_answer() * 2
    write(t, "hardware_orlandy", vendor_input(0, HARDWARE_ORLANDY, 0, two))
    write(t, "hardware_kelto_by_path", vendor_input(1, HARDWARE_KELTO, 0, two))
    write(t, "hardware_sat_route", vendor_input(0, HARDWARE_ORLANDY, 2, scsi_answer() * 2))
    write(t, "temperature", vendor_input(2, state_reply(0xFF), 0, two))
    write(t, "link_speed", vendor_input(3, state_reply(3), 1, two))
    write(t, "reserved_space", vendor_input(4, state_reply(87), 0, two))
    write(t, "wrong_tag", vendor_input(4, b"OrDx" + bytes(508), 0, two))
    write(t, "firmware_version", vendor_input(5, b"W1X01100" + bytes(504), 0, two))
    write(t, "block_refused", vendor_input(0, HARDWARE_ORLANDY, 0, ata_answer(0x51, 0x04)))


# --- EEPROM images ---------------------------------------------------------------------------

def eeprom_image():
    image = bytearray(b"\xff" * 512)
    image[184:192] = bytes.fromhex("5002538153B1A0D3")
    image[192:224] = b"KV25600A1B2C3D4E5F".ljust(32, b" ")
    image[224:256] = b"PCBA-0042-REV-B".ljust(32, b"\x00")
    return bytes(image)


def eeprom_input(platform, image, page, route, answers, feature=0xFF, count=1):
    return bytes([platform]) + image + u16(len(page)) + page + bytes([feature, count, route]) + \
        answers


def eeprom_seeds():
    t = "eeprom_fuzz"
    four = ata_answer() * 4
    write(t, "orlandy_image", eeprom_input(0, eeprom_image(), HARDWARE_ORLANDY, 0, four))
    write(t, "kelto_image", eeprom_input(2, eeprom_image(), HARDWARE_KELTO, 0, four))
    write(t, "unknown_platform", eeprom_input(3, eeprom_image(), cells(["OTHER"]), 0, four))
    write(t, "read_buffer_retries", eeprom_input(1, eeprom_image(), HARDWARE_ORLANDY, 0,
                                                 ata_answer() * 2 + ata_answer(0x51, 0x04) * 4))
    write(t, "sat_route", eeprom_input(0, eeprom_image(), HARDWARE_ORLANDY, 2, scsi_answer() * 4))


def identify_command_seeds():
    t = "identify_command_fuzz"
    block = identify_block()
    write(t, "ata_route", bytes([0, 0]) + ata_answer() + block)
    write(t, "ide_route_28bit", bytes([0, 1]) + ata_answer() + identify_block(lba48=False))
    write(t, "sat_route", bytes([1, 2]) + scsi_answer() + block)
    write(t, "cmd_ide_route", bytes([0, 3]) + ata_answer() + block)
    write(t, "lsi_route_sense", bytes([0, 4]) +
          scsi_answer(2, descriptor_sense(0x01, 0x00, 0x1D, ATA_RETURN)) + block)
    write(t, "short_then_good", bytes([0, 0]) + ata_answer(transferred=100) + block +
          ata_answer() + block)
    write(t, "aborted_four_times", bytes([0, 0]) + (ata_answer(0x51, 0x04) + bytes(512)) * 4)
    broken = bytearray(block)
    broken[511] ^= 1
    write(t, "bad_checksum", bytes([0, 2]) + scsi_answer() + bytes(broken))


if __name__ == "__main__":
    identify_seeds()
    sense_seeds()
    sg_seeds()
    ioctl_seeds()
    sat_seeds()
    machine_seeds()
    smart_seeds()
    vendor_seeds()
    eeprom_seeds()
    identify_command_seeds()
