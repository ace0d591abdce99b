// Characters that steer a text's layout without showing: zero-width spaces and joiners, direction
// marks, embeddings, overrides and isolates. A user who copies a text takes them with it, and a
// path pasted with them names no file.
#pragma once

#include <QString>

namespace testsupport {

inline bool HoldsLayoutMarks(const QString& text) {
    for (const QChar c : text) {
        const char16_t code = c.unicode();
        if ((code >= 0x200b && code <= 0x200f) || (code >= 0x202a && code <= 0x202e) ||
            (code >= 0x2066 && code <= 0x2069) || code == 0x061c || code == 0xfeff)
            return true;
    }
    return false;
}

}  // namespace testsupport
