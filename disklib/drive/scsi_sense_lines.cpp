/*
 * Turns SCSI status and sense bytes into text lines appended to a caller's list. AppendSenseLines
 * is the main entry: it normalises the buffer header, then takes the fixed, descriptor or
 * uninterpreted path and can add a hex dump at the end. The descriptor path walks the descriptors
 * one by one, and a forwarded-sense descriptor leads back into AppendSenseLines for the sense data
 * nested in it. The helpers carry no bounds of their own where a caller has already checked the
 * length, so the length tests and the byte indexes behind them must change together.
 */
#include "disklib/drive/scsi_sense_lines.h"

#include <scsi/sg_lib.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Indexed by the four-bit sense key. The caller masks with 0x0f, so all 16 entries must exist.
constexpr const char* kSenseKeyNames[16] = {
    "No Sense",       "Recovered Error", "Not Ready",      "Medium Error",
    "Hardware Error", "Illegal Request", "Unit Attention", "Data Protect",
    "Blank Check",    "Key=9",           "Copy Aborted",   "Aborted Command",
    "Equal",          "Volume Overflow", "Miscompare",     "Completed",
};

constexpr const char* kDescriptorTooShort = "   >> descriptor too short";

// Each formatted fragment of a line is cut at 255 characters, as the fixed buffers of the log do.
__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

int BigEndian16(const std::uint8_t* p) {
    return (p[0] << 8) | p[1];
}

// The bytes are widened to unsigned before shifting, because a first byte of 0x80 or more shifted
// by 24 would not fit a signed 32-bit int.
unsigned BigEndian32(const std::uint8_t* p) {
    return (unsigned{p[0]} << 24) | (unsigned{p[1]} << 16) | (unsigned{p[2]} << 8) | p[3];
}

// The zeroed buffer and the forced final terminator make the result a valid string even if the
// library writes nothing or fills the buffer.
std::string AdditionalSenseText(int asc, int ascq) {
    char buffer[256] = {};
    sg_get_asc_ascq_str(asc, ascq, sizeof buffer, buffer);
    buffer[sizeof buffer - 1] = '\0';
    return buffer;
}

// The sense data gives progress as a numerator over 65536. For 0x5555 = 21845, scaled is 2184500:
// the whole part is 33, the remainder 21812 / 655 gives 33, and the text is "33.33%". The largest
// numerator, 65535, scales to 6553500, well within an int.
std::string ProgressText(int fraction) {
    const int scaled = fraction * 100;
    return Format("%d.%02d%%", scaled / 65536, (scaled % 65536) / 655);
}

// The result may point into `unknown`, so the caller's array must live as long as the returned
// pointer is used. The other returns are string literals.
const char* ResponseCodeText(int code, char (&unknown)[64]) {
    switch (code) {
        case 0x70:
            return "Fixed format, current";
        case 0x71:
            // Deferred means that the error belongs to an earlier command, not to the one that
            // returned this sense data.
            return "Fixed format, <<<deferred>>>";
        case 0x72:
            return "Descriptor format, current";
        case 0x73:
            return "Descriptor format, <<<deferred>>>";
        default:
            std::snprintf(unknown, sizeof unknown, "Unknown response code: 0x%x", code);
            return unknown;
    }
}

// The library only needs the header bytes to recognise a buffer; handing it a zero-padded copy
// keeps it from reading past a short caller buffer whatever its own bounds checks are.
bool NormalizeSense(const std::uint8_t* sense, int length, sg_scsi_sense_hdr& header) {
    std::array<std::uint8_t, 32> copy{};
    // `length` must be at least 1, which AppendSenseLines checks first; a negative value would
    // become a huge memcpy size. The library is given the used length, not 32, so the zero padding
    // does not count as sense data.
    const int used = std::min<int>(length, copy.size());
    std::memcpy(copy.data(), sense, used);
    return sg_scsi_normalize_sense(copy.data(), used, &header);
}

// Reads up to byte 17, so the caller must have checked for 18 bytes. It must also have seen bit 7
// of byte 15, which marks these bytes as valid. What they mean depends on the sense key.
void AppendFixedSenseKeySpecific(const std::uint8_t* sense, int senseKey, LineList& lines) {
    const std::uint8_t flags = sense[15];
    const int field = BigEndian16(sense + 16);
    switch (senseKey) {
        case 0:
        case 2:
            lines.push_back("  Progress indication: " + ProgressText(field));
            break;
        case 1:
        case 3:
        case 4:
            lines.push_back(Format("  Actual retry count: 0x%02x%02x", sense[16], sense[17]));
            break;
        case 5: {
            // With flags 0xCD and field 2, bit 0x40 selects "Command", bit 0x08 says that a bit
            // number is present and the low three bits give 5: "Error in Command byte 2 bit 5".
            std::string line = Format("  Sense Key Specific: Error in %s byte %d",
                                      (flags & 0x40) ? "Command" : "Data", field);
            if (flags & 0x08) line += Format(" bit %d", flags & 0x07);
            lines.push_back(line);
            break;
        }
        case 6:
            lines.push_back("  Unit attention condition queue: " +
                            Format("overflow flag is %d", flags & 0x01));
            break;
        case 10: {
            // Same bit-number convention as for key 5, but here 0x20 chooses what the byte offset
            // is counted from.
            std::string line =
                "  Segment pointer: " +
                Format("Relative to start of %s, byte %d",
                       (flags & 0x20) ? "segment descriptor" : "parameter list", field);
            if (flags & 0x08) line += Format(" bit %d", flags & 0x07);
            lines.push_back(line);
            break;
        }
        default:
            lines.push_back(Format("  Sense_key: 0x%x unexpected", senseKey));
            break;
    }
}

// `length` is the used length worked out by the caller, not necessarily the whole buffer. Every
// field is guarded by the index of its last byte, so a short buffer loses its later lines instead
// of being read past its end.
void AppendFixedSenseLines(const std::uint8_t* sense, int length, int senseKey, LineList& lines) {
    // Byte 2 is read unconditionally further down, so three bytes are the minimum.
    if (length < 3) {
        lines.push_back(Format(" fixed descriptor length too short, len=%d", length));
        return;
    }
    // The additional sense code is byte 12 and its qualifier byte 13. A 13-byte buffer has only
    // the first, and the qualifier is then taken as 0.
    if (length > 12) {
        lines.push_back(AdditionalSenseText(sense[12], length > 13 ? sense[13] : 0));
    }

    // A buffer that ends before byte 7 has no information field to report.
    std::string info;
    if (length >= 7) {
        const unsigned field = BigEndian32(sense + 3);
        // Bit 7 of byte 0 says that the information field is valid. Without it a nonzero field is
        // still shown, marked Valid=0, and a zero field is left out.
        if (sense[0] & 0x80) {
            info = Format("  Info fld=0x%x [%u] ", field, field);
        } else if (field != 0) {
            info = Format("  Valid=0, Info fld=0x%x [%u] ", field, field);
        }
    }
    // The flags are joined to the information text on one line. If there is no information text,
    // the line holds the flags alone, for example " EOM ILI".
    if (sense[2] & 0xe0) {
        if (sense[2] & 0x80) info += " FMK";
        if (sense[2] & 0x40) info += " EOM";
        if (sense[2] & 0x20) info += " ILI";
        lines.push_back(info);
    } else if (!info.empty()) {
        lines.push_back(info);
    }

    // Byte 14 is the 15th byte: a 14-byte buffer does not hold it.
    if (length >= 15 && sense[14] != 0) {
        lines.push_back(Format("  Field replaceable unit code: %d", sense[14]));
    }
    // The key-specific bytes are 15 to 17, hence 18 bytes, and they count only when bit 7 of byte
    // 15 is set.
    if (length >= 18 && (sense[15] & 0x80)) {
        AppendFixedSenseKeySpecific(sense, senseKey, lines);
    }
}

// Reads bytes 0 to 3 without a check; AppendSenseLines returns earlier when fewer than four bytes
// are present.
void AppendUninterpretedSenseLines(const std::uint8_t* sense, LineList& lines) {
    lines.push_back("Probably uninitialized data.");
    lines.push_back("  Try to view as SCSI-1 non-extended sense:");
    lines.push_back(Format("  AdValid=%d  Error class=%d  Error code=%d", (sense[0] >> 7) & 1,
                           (sense[0] >> 4) & 0x07, sense[0] & 0x0f));
    if (sense[0] & 0x80) {
        // The old address has 21 bits: five from byte 1, then bytes 2 and 3. Bytes 0x21 0x02 0x03
        // lose the upper three bits of the first and give 0x010203.
        const unsigned lba =
            (unsigned{sense[1] & 0x1fu} << 16) | (unsigned{sense[2]} << 8) | sense[3];
        lines.push_back(Format("  lba=0x%x\n", lba));
    }
}

// The descriptor's additional bytes (from byte 2) in hex, 24 to a line.
void AppendDescriptorDump(const std::uint8_t* descriptor, int additionalLength, LineList& lines) {
    // Covers both a descriptor without additional bytes and the length -1 of one that was cut
    // after its type byte.
    if (additionalLength <= 0) return;
    std::string line = "    ";
    for (int j = 0; j < additionalLength; ++j) {
        line += Format("%02x ", descriptor[j + 2]);
        // A full row is stored here only if more bytes follow. With exactly 24 bytes the push
        // after the loop stores it, so no empty row is added.
        if ((j + 1) % 24 == 0 && j + 1 < additionalLength) {
            lines.push_back(line);
            line.clear();
        }
    }
    lines.push_back(line);
}

void AppendTooShortAndDump(const std::uint8_t* descriptor, int additionalLength, LineList& lines) {
    lines.push_back(kDescriptorTooShort);
    AppendDescriptorDump(descriptor, additionalLength, lines);
}

// Receives the header text instead of finding it already logged, because some sense keys continue
// the header line and others put their details on a line below it.
void AppendSenseKeySpecificDescriptor(const std::uint8_t* descriptor, int additionalLength,
                                      int senseKey, const std::string& header, LineList& lines) {
    // The complete descriptor has six additional bytes, indexes 2 to 7, which cover the flags in
    // byte 4 and the field in bytes 5 and 6.
    const bool isShort = additionalLength < 6;
    // A lambda rather than a value, so that bytes 5 and 6 are read only in the branches that have
    // ruled out a short descriptor.
    const auto field = [&] { return BigEndian16(descriptor + 5); };
    switch (senseKey) {
        case 0:
        case 2:
            if (isShort) {
                lines.push_back(header + " Progress indication: " + kDescriptorTooShort);
                AppendDescriptorDump(descriptor, additionalLength, lines);
            } else {
                lines.push_back(header + " Progress indication: " + ProgressText(field()) + "\n");
            }
            break;
        case 1:
        case 3:
        case 4:
            lines.push_back(header + " Actual retry count");
            if (isShort) {
                AppendTooShortAndDump(descriptor, additionalLength, lines);
            } else {
                lines.push_back(Format("    0x%02x%02x", descriptor[5], descriptor[6]));
            }
            break;
        case 5:
            lines.push_back(header + " Field pointer");
            if (isShort) {
                AppendTooShortAndDump(descriptor, additionalLength, lines);
            } else {
                std::string line = Format("    Error in %s byte %d",
                                          (descriptor[4] & 0x40) ? "Command" : "Data", field());
                if (descriptor[4] & 0x08) line += Format(" bit %d", descriptor[4] & 0x07);
                lines.push_back(line);
            }
            break;
        case 6:
            // The flag lives in byte 4; a descriptor that ends earlier has none to show.
            if (additionalLength < 3) {
                lines.push_back(header + " Unit attention condition queue: ");
                AppendTooShortAndDump(descriptor, additionalLength, lines);
            } else {
                lines.push_back(header + " Unit attention condition queue: " +
                                Format("overflow flag is %d", descriptor[4] & 0x01));
            }
            break;
        case 10:
            lines.push_back(header + " Segment pointer");
            if (isShort) {
                AppendTooShortAndDump(descriptor, additionalLength, lines);
            } else {
                std::string line = Format(
                    " Relative to start of %s, byte %d",
                    (descriptor[4] & 0x20) ? "segment descriptor" : "parameter list", field());
                if (descriptor[4] & 0x08) line += Format(" bit %d", descriptor[4] & 0x07);
                lines.push_back(line);
            }
            break;
        default:
            lines.push_back(header + Format(" Sense_key: 0x%x unexpected", senseKey));
            AppendDescriptorDump(descriptor, additionalLength, lines);
            break;
    }
}

// Reads up to index 13, so the caller must have checked for 12 additional bytes.
void AppendAtaStatusReturn(const std::uint8_t* d, LineList& lines) {
    const int extend = d[2] & 0x01;
    // The high count byte has meaning only for an extended command: d[4] = 1 and d[5] = 0 give 256
    // with extend set and 0 without it.
    const int count = d[5] + (extend ? d[4] * 256 : 0);
    lines.push_back(Format("    extend=%d  error=0x%x  sector_count=0x%x", extend, d[3], count));
    if (extend) {
        // The descriptor stores each LBA register as a high-order and low-order pair, so the bytes
        // are interleaved. Address 0x010203040506 has 01, 02, 03 in d[10], d[8], d[6] and 04, 05,
        // 06 in d[11], d[9], d[7].
        lines.push_back(
            Format("    lba=0x%02x%02x%02x%02x%02x%02x", d[10], d[8], d[6], d[11], d[9], d[7]));
    } else {
        lines.push_back(Format("    lba=0x%02x%02x%02x", d[11], d[9], d[7]));
    }
    lines.push_back(Format("    device=0x%x  status=0x%x", d[12], d[13]));
}

// Needs two additional bytes, for the source in byte 2 and the forwarded status in byte 3.
void AppendForwardedSense(const std::uint8_t* d, int additionalLength, LineList& lines) {
    lines.push_back(Format("    FSDT: %s", (d[2] & 0x80) ? "set" : "clear"));
    switch (d[2] & 0x0f) {
        case 0:
            lines.push_back("    Sense data source: unknown");
            break;
        case 1:
            lines.push_back("    Sense data source: Extended Copy command source device");
            break;
        case 2:
            lines.push_back("    Sense data source: Extended Copy command destination device");
            break;
        default:
            lines.push_back(Format("    Sense data source: reserved [%d]", d[2] & 0x0f));
            break;
    }
    // The temporary string lives until the end of this full statement, so its c_str() stays valid
    // while Format copies it.
    lines.push_back(Format("    Forwarded status: %.198s", ScsiStatusName(d[3]).c_str()));
    if (additionalLength > 2) {
        lines.push_back(" vvvvvvvvvvvvvvvv");
        // The nested sense data starts at byte 4, two bytes into the additional ones, hence the
        // length minus 2. The recursion ends because each level loses at least 12 bytes: an 8-byte
        // sense header and a 4-byte descriptor header. Passing false for `raw` leaves the hex dump
        // to the outermost call, which already covers these bytes.
        AppendSenseLines(nullptr, d + 4, additionalLength - 2, false, lines);
        lines.push_back(" ^^^^^^^^^^^^^^^^");
    }
}

// One descriptor; `additionalLength` is already cut to the descriptor area (-1: only the type
// byte is there), so no byte at or beyond index additionalLength + 2 is read.
void AppendOneDescriptor(const std::uint8_t* d, int additionalLength, int senseKey,
                         LineList& lines) {
    const int type = d[0];
    const int L = additionalLength;
    // The position is the descriptor type, so the order must stay as it is. A new name also needs
    // the limit of 12 below to be raised.
    static constexpr const char* kTypeNames[] = {
        "Information",
        "Command specific",
        "Sense key specific:",
        "Field replaceable unit",
        "Stream commands",
        "Block commands",
        "OSD object identification",
        "OSD response integrity check value",
        "OSD attribute identification",
        "ATA Status Return",
        "Progress indication",
        "User data segment referral",
        "Forwarded sense data",
    };
    const std::string header = std::string("Descriptor type: ") +
                               (type <= 12 ? std::string(kTypeNames[type])
                                           : Format("Unknown or vendor specific [0x%x]", type));
    // Handled before the header is stored, since that function writes the header itself; later it
    // would appear twice.
    if (type == 2) {
        AppendSenseKeySpecificDescriptor(d, L, senseKey, header, lines);
        return;
    }
    lines.push_back(header);

    switch (type) {
        case 0:
        case 1:
            // Ten additional bytes reach index 11, the end of the eight-byte value. Type 0 also
            // needs the valid bit in byte 2, while type 1 is shown without that test. If either
            // condition fails, the raw bytes are logged instead.
            if (L >= 10 && (type == 1 || (d[2] & 0x80))) {
                std::string line = "    0x";
                for (int i = 4; i < 12; ++i) line += Format("%02x", d[i]);
                lines.push_back(line);
            } else {
                AppendDescriptorDump(d, L, lines);
            }
            break;
        case 3:
            if (L >= 2) {
                lines.push_back(Format("    code=0x%x\n", d[3]));
            } else {
                AppendDescriptorDump(d, L, lines);
            }
            break;
        // With none of the three flags set, the header stays the only line for this descriptor.
        case 4:
            if (L >= 2) {
                std::string line;
                if (d[3] & 0x80) line += "    FILEMARK";
                if (d[3] & 0x40) line += "    End Of Medium (EOM)";
                if (d[3] & 0x20) line += "    Incorrect Length Indicator (ILI)";
                if (!line.empty()) lines.push_back(line);
            } else {
                AppendDescriptorDump(d, L, lines);
            }
            break;
        case 5:
            if (L >= 2) {
                lines.push_back(Format("    Incorrect Length Indicator (ILI) %s",
                                       (d[3] & 0x20) ? "set" : "clear"));
            } else {
                AppendTooShortAndDump(d, L, lines);
            }
            break;
        case 9:
            // Twelve additional bytes reach index 13, the last one that AppendAtaStatusReturn
            // reads.
            if (L >= 12) {
                AppendAtaStatusReturn(d, lines);
            } else {
                AppendDescriptorDump(d, L, lines);
            }
            break;
        case 10:
            // The sense key and codes shown here are the descriptor's own, from bytes 2 to 4, and
            // not the key of the whole sense buffer. The progress in bytes 6 and 7 needs six
            // additional bytes.
            if (L >= 6) {
                lines.push_back("    " + ProgressText(BigEndian16(d + 6)) +
                                Format(" [sense_key=0x%x asc,ascq=0x%x,0x%x]", d[2], d[3], d[4]));
            } else {
                AppendTooShortAndDump(d, L, lines);
            }
            break;
        case 11:
            if (L >= 2) {
                AppendReferralLines(d, L, lines);
            } else {
                AppendTooShortAndDump(d, L, lines);
            }
            break;
        case 12:
            if (L >= 2) {
                AppendForwardedSense(d, L, lines);
            } else {
                AppendTooShortAndDump(d, L, lines);
            }
            break;
        // Types 6 to 8 also land here: they have a name in the table but their content is shown
        // only as hex.
        default:
            AppendDescriptorDump(d, L, lines);
            break;
    }
}

// As in ResponseCodeText, the result may point into the caller's array. The states 4 to 13 take
// that path.
const char* TargetPortGroupState(int state, char (&unknown)[32]) {
    switch (state) {
        case 0:
            return "active/optimized";
        case 1:
            return "active/non optimized";
        case 2:
            return "standby";
        case 3:
            return "unavailable";
        case 14:
            return "offline";
        case 15:
            return "transitioning between states";
        default:
            std::snprintf(unknown, sizeof unknown, "unknown: 0x%x", state);
            return unknown;
    }
}

}  // namespace

std::string ScsiStatusName(std::uint8_t status) {
    // The mask drops bits 0 and 7 before the comparison, so 0x82 still reads as Check Condition.
    switch (status & 0x7e) {
        case 0x00:
            return "Good";
        case 0x02:
            return "Check Condition";
        case 0x04:
            return "Condition Met";
        case 0x08:
            return "Busy";
        case 0x10:
            return "Intermediate (obsolete)";
        case 0x14:
            return "Intermediate-Condition Met (obs)";
        case 0x18:
            return "Reservation Conflict";
        case 0x22:
            return "Command Terminated (obsolete)";
        case 0x28:
            return "Task set Full";
        case 0x30:
            return "ACA Active";
        case 0x40:
            return "Task Aborted";
        default:
            return "Unknown status";
    }
}

void AppendScsiStatusLine(std::uint8_t status, LineList& lines) {
    lines.push_back("SCSI Status : " + ScsiStatusName(status));
}

// Every path that gets past the checks ends at the optional hex dump, whereas an empty or too
// short buffer returns before it. The lines are appended in the order in which they are found, and
// nothing already in the list is touched.
void AppendSenseLines(const char* leader, const std::uint8_t* sense, int length, bool raw,
                      LineList& lines) {
    if (sense == nullptr || length < 1) {
        lines.push_back("sense buffer empty");
        return;
    }
    if (leader != nullptr) lines.push_back(leader);

    // Stays the full length unless the fixed format narrows it, and so also decides how much the
    // hex dump shows.
    int usedLength = length;
    sg_scsi_sense_hdr header{};
    if (NormalizeSense(sense, length, header)) {
        const int code = header.response_code;
        char unknown[64];
        lines.push_back(std::string(ResponseCodeText(code, unknown)) + ";  " +
                        "  Sense key: " + kSenseKeyNames[header.sense_key & 0x0f]);
        // The descriptor format keeps the additional sense code and qualifier in bytes 2 and 3,
        // not in 12 and 13, so it cannot share the fixed path. Missing bytes count as 0.
        if (code == 0x72 || code == 0x73) {
            lines.push_back(
                AdditionalSenseText(length > 2 ? sense[2] : 0, length > 3 ? sense[3] : 0));
            AppendSenseDescriptorLines(sense, length, lines);
        } else {
            // A drive's additional length can claim more than the buffer holds: trust the smaller.
            if (length >= 8) usedLength = std::min(length, sense[7] + 8);
            AppendFixedSenseLines(sense, usedLength, header.sense_key & 0x0f, lines);
        }
    } else {
        // The uninterpreted view reads four bytes, so anything shorter ends here, without a hex
        // dump.
        if (length < 4) {
            lines.push_back("sense buffer too short (4 byte minimum)");
            return;
        }
        AppendUninterpretedSenseLines(sense, lines);
    }

    if (raw) {
        lines.push_back("Raw sense data (in hex):");
        AppendHexLines(sense, usedLength, lines);
    }
}

// Can be called on its own, so it repeats the null and length checks. A zero in byte 7 means that
// no descriptors follow the eight-byte header.
void AppendSenseDescriptorLines(const std::uint8_t* sense, int length, LineList& lines) {
    if (sense == nullptr || length < 8 || sense[7] == 0) return;
    const std::uint8_t* area = sense + 8;
    // Limits the walk to what the buffer really holds, even if the header announces more.
    const int areaLength = std::min<int>(sense[7], length - 8);
    const int senseKey = sense[1] & 0x0f;
    for (int k = 0; k < areaLength;) {
        const std::uint8_t* descriptor = area + k;
        int additionalLength = (k + 1 < areaLength) ? descriptor[1] : -1;
        // A descriptor may claim more than is left. In a 12-byte area, a first descriptor with
        // length 12 would need 14 bytes, so it is cut to 10.
        if (k + additionalLength + 2 > areaLength) additionalLength = areaLength - k - 2;
        AppendOneDescriptor(descriptor, additionalLength, senseKey, lines);
        if (additionalLength < 0) lines.push_back("    short descriptor");
        // The step is at least 1, since the length is never below -1. In that case only the type
        // byte was left, and the step of 1 ends the loop exactly at the end of the area.
        k += additionalLength + 2;
    }
}

void AppendReferralLines(const std::uint8_t* descriptor, int additionalLength, LineList& lines) {
    // Byte 2 exists only when the descriptor has at least one additional byte.
    if (descriptor == nullptr || additionalLength < 1) return;
    lines.push_back(Format("   Not all referrals: %d", descriptor[2] & 0x01));
    // The first two additional bytes are the flags and a byte that is not read here; the referrals
    // begin at index 4. With one additional byte the area is negative and the loop does not run.
    const int areaLength = additionalLength - 2;
    const std::uint8_t* referral = descriptor + 4;
    // More than four bytes must remain, because the group count in byte 3 is read before the full
    // size is known.
    for (int k = 0, number = 1; k + 4 < areaLength; ++number) {
        const int groups = referral[3];
        // Each referral has 20 fixed bytes and four per port group, so two groups make 28.
        const int size = 20 + 4 * groups;
        lines.push_back(Format("    Descriptor %d", number));
        // Must come before the address and group reads, which rely on the whole referral being
        // inside the area.
        if (k + size > areaLength) {
            lines.push_back("      truncated descriptor, stop");
            return;
        }
        lines.push_back(Format("      first uds LBA: 0x%.8X", BigEndian32(referral + 8)));
        lines.push_back(Format("      last uds LBA:  0x%.8X", BigEndian32(referral + 16)));
        for (int g = 0; g < groups; ++g) {
            const std::uint8_t* group = referral + 20 + 4 * g;
            char unknown[32];
            lines.push_back(Format("        tpg: %d  state: %s", BigEndian16(group + 2),
                                   TargetPortGroupState(group[0] & 0x0f, unknown)));
        }
        k += size;
        referral += size;
    }
}

void AppendHexLines(const std::uint8_t* bytes, int length, LineList& lines) {
    if (bytes == nullptr) return;
    static constexpr char kDigits[] = "0123456789abcdef";
    for (int offset = 0; offset < length; offset += 16) {
        std::string row(80, ' ');
        // The last row may be partial: 20 bytes give rows of 16 and 4.
        const int count = std::min(16, length - offset);
        for (int i = 0; i < count; ++i) {
            // Each byte takes two digits and a blank after an indent of four, with one more blank
            // before the ninth. Byte 7 starts at column 25, byte 8 at 29 and byte 15 at 50.
            const int column = 4 + 3 * i + (i >= 8 ? 1 : 0);
            const std::uint8_t value = bytes[offset + i];
            row[column] = kDigits[value >> 4];
            row[column + 1] = kDigits[value & 0x0f];
        }
        // All rows end up 60 characters wide, with a short last row padded by blanks.
        row.resize(60);
        lines.push_back(row);
    }
}
