/*
 * Writes, reads and removes a desktop entry, with one encoder and one decoder for its Exec line.
 * Two layers of escaping lie on top of each other: the quoting of the argument inside, the escapes
 * of the file's string values outside, and decoding takes them off in the reverse order. Write
 * ends by passing its own file through Read, so a change to either side has to be matched by the
 * other. An empty path makes all three operations refuse. When an owner is set, whatever is
 * created is handed over to that user.
 */
#include "toolbox/autorun_entry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <utility>

namespace toolbox {
namespace {

const char kEntryFileName[] = "Tarvolin.desktop";
const char kEntryGroup[] = "[Desktop Entry]";

// Characters that make an Exec argument need quotes (freedesktop Desktop Entry rules), plus the
// carriage return, which some launchers split on.
bool IsReserved(QChar c) {
    // The percent sign is not listed, since it is doubled whether or not the argument is quoted.
    static const QString reserved = QStringLiteral(" \t\n\r\"'\\><~|&;$*?#()`");
    return reserved.contains(c);
}

// Characters escaped by a backslash inside a quoted argument.
bool IsEscapedInQuotes(QChar c) {
    return c == u'"' || c == u'`' || c == u'$' || c == u'\\';
}

// Tab, line feed and carriage return pass because EscapeValue has an escape for each; the other
// control characters have none.
bool IsRepresentable(QChar c) {
    return c.unicode() >= 0x20 || c == u'\t' || c == u'\n' || c == u'\r';
}

// The escapes of a string value of the file (applied after the argument quoting).
QString EscapeValue(const QString& text) {
    QString out;
    out.reserve(text.size() + 8);
    for (QChar c : text) {
        if (c == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (c == u'\n') {
            out += QStringLiteral("\\n");
        } else if (c == u'\t') {
            out += QStringLiteral("\\t");
        } else if (c == u'\r') {
            out += QStringLiteral("\\r");
        } else {
            out += c;
        }
    }
    return out;
}

// Undoes EscapeValue; an escape the file format does not know is kept as it stands, so that the
// single-backslash quoting some hand-written entries use ("\$") still reads as meant.
QString UnescapeValue(const QString& value) {
    QString out;
    out.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // A backslash at the very end has nothing to escape and is kept.
        if (c != u'\\' || i + 1 == value.size()) {
            out += c;
            continue;
        }
        const QChar next = value[i + 1];
        if (next == u's') {
            out += u' ';
        } else if (next == u'n') {
            out += u'\n';
        } else if (next == u't') {
            out += u'\t';
        } else if (next == u'r') {
            out += u'\r';
        } else if (next == u'\\') {
            out += u'\\';
        } else {
            out += c;
            out += next;
        }
        // Steps over the second character of the pair, so that a doubled backslash followed by n
        // gives a backslash and an n, not a line feed.
        ++i;
    }
    return out;
}

// Matches only a whole argument of two characters: %f is a field code, while %%f is literal text.
bool IsFieldCode(const QString& argument) {
    static const QString codes = QStringLiteral("fFuUdDnNickvm");
    return argument.size() == 2 && argument[0] == u'%' && codes.contains(argument[1]);
}

QString UnescapePercent(const QString& argument) {
    QString out = argument;
    out.replace(QStringLiteral("%%"), QStringLiteral("%"));
    return out;
}

// The value of `key` in the main group of a desktop file; nullopt when absent.
std::optional<QString> EntryValue(const QStringList& lines, const QString& key) {
    bool inMainGroup = false;
    for (const QString& rawLine : lines) {
        QString line = rawLine;
        if (line.endsWith(u'\r')) line.chop(1);
        const QString trimmed = line.trimmed();
        if (trimmed.startsWith(u'#') || trimmed.isEmpty()) continue;
        if (trimmed.startsWith(u'[')) {
            // Other groups, such as those for desktop actions, may have an Exec of their own, so
            // keys count only while the main group is open. The first match wins.
            inMainGroup = trimmed == QLatin1String(kEntryGroup);
            continue;
        }
        if (!inMainGroup) continue;
        // Splits at the first equals sign, so the value may contain more of them.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) continue;
        if (line.left(equals).trimmed() != key) continue;
        // Blanks around '=' are not part of the value; a leading blank of the value itself is
        // written as "\s".
        QString value = line.mid(equals + 1);
        qsizetype start = 0;
        while (start < value.size() && (value[start] == u' ' || value[start] == u'\t')) ++start;
        return value.mid(start);
    }
    return std::nullopt;
}

}  // namespace

AutorunEntry::AutorunEntry(QString entryPath, std::optional<desktop::UserRecord> handOverTo,
                           desktop::FileOwnership ownership)
    : entryPath(std::move(entryPath)),
      owner(std::move(handOverTo)),
      ownership(std::move(ownership)) {}

AutorunEntry AutorunEntry::ForDesktopUser(const desktop::ProcessContext& context) {
    const std::optional<desktop::DesktopUser> user = desktop::ResolveDesktopUser(context);
    if (!user) return AutorunEntry(QString());
    const QString path =
        desktop::UserConfigFolder(context, *user) + "/autostart/" + QLatin1String(kEntryFileName);
    std::optional<desktop::UserRecord> handOver;
    // An owner is set only when the process acts for another user; otherwise the files already
    // belong to the right one.
    if (user->actingForOther) handOver = user->user;
    return AutorunEntry(path, handOver);
}

// For example, /opt/my $x/50% holds a blank and so becomes "/opt/my \$x/50%%", and EscapeValue
// then doubles the backslash: "/opt/my \\$x/50%%" is what the file holds.
std::optional<QString> AutorunEntry::EncodeExecArgument(const QString& argument) {
    // An empty argument needs its quotes, or it would vanish when the line is split.
    bool quote = argument.isEmpty();
    for (QChar c : argument) {
        if (!IsRepresentable(c)) return std::nullopt;
        if (IsReserved(c)) quote = true;
    }
    QString quoted;
    if (quote) {
        quoted += u'"';
        for (QChar c : argument) {
            if (IsEscapedInQuotes(c)) quoted += u'\\';
            quoted += c;
        }
        quoted += u'"';
    } else {
        quoted = argument;
    }
    quoted.replace(QStringLiteral("%"), QStringLiteral("%%"));
    return EscapeValue(quoted);
}

// Takes off the file's escapes first and only then splits at blanks outside quotes. inArgument is
// kept apart from the text so that "" still yields an empty argument.
QStringList AutorunEntry::DecodeExecValue(const QString& value) {
    const QString text = UnescapeValue(value);
    QStringList arguments;
    QString current;
    bool inArgument = false;
    bool inQuotes = false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (inQuotes) {
            if (c == u'\\' && i + 1 < text.size() && IsEscapedInQuotes(text[i + 1])) {
                current += text[++i];
            } else if (c == u'"') {
                inQuotes = false;
            } else {
                current += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n' || c == u'\r') {
            if (inArgument) arguments << current;
            current.clear();
            inArgument = false;
        } else if (c == u'"') {
            inQuotes = true;
            inArgument = true;
        } else {
            current += c;
            inArgument = true;
        }
    }
    if (inArgument) arguments << current;

    QStringList decoded;
    for (const QString& argument : arguments) {
        // Tested before the percent signs are halved, or a literal %%f would turn into %f and be
        // dropped.
        if (IsFieldCode(argument)) continue;  // expands to nothing when nothing is opened
        decoded << UnescapePercent(argument);
    }
    return decoded;
}

bool AutorunEntry::PrepareFolder(const QString& folder) const {
    // Create the missing folders one by one, so that each can be handed over.
    QStringList missing;
    QString probe = folder;
    // Walks up to the first folder that exists. Prepending puts parents ahead of their children,
    // the order mkdir needs as it makes one level at a time.
    while (!QFileInfo::exists(probe)) {
        missing.prepend(probe);
        const QString parent = QFileInfo(probe).path();
        // The parent of the root is the root itself, which would otherwise loop forever.
        if (parent == probe) break;
        probe = parent;
    }
    for (const QString& path : std::as_const(missing)) {
        if (!QDir().mkdir(path)) return false;
        if (owner && !ownership.changeOwner(path, owner->uid, owner->gid)) return false;
    }
    if (!QFileInfo(folder).isDir()) return false;
    if (owner) {
        // Links are resolved first, so the owner compared is that of the folder the path really
        // leads to.
        const QString real = QFileInfo(folder).canonicalFilePath();
        const std::optional<uid_t> realOwner = ownership.ownerOf(real);
        if (!realOwner || *realOwner != owner->uid) return false;
    }
    return true;
}

bool AutorunEntry::Write(const QString& programPath) const {
    if (entryPath.isEmpty()) return false;
    // Encoded before anything touches the disk, so a path that cannot be held leaves no new
    // folders behind.
    const std::optional<QString> exec = EncodeExecArgument(programPath);
    if (!exec) return false;
    if (!PrepareFolder(QFileInfo(entryPath).path())) return false;

    // A root process replaces a link of the user's instead of writing through it.
    if (owner && QFileInfo(entryPath).isSymLink() && !QFile::remove(entryPath)) return false;

    // QSaveFile writes to a temporary file and puts it in place on commit, so an existing entry
    // stays whole if writing fails.
    QSaveFile file(entryPath);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const QString text = QStringLiteral(
                             "[Desktop Entry]\n"
                             "Type=Application\n"
                             "Name=Tarvolin\n"
                             "Comment=Korvane SSD toolbox\n"
                             "Exec=%1\n"
                             "Icon=tarvolin\n"
                             "Terminal=false\n")
                             .arg(*exec);
    file.write(text.toUtf8());
    if (!file.commit()) return false;
    if (owner && !ownership.changeOwner(entryPath, owner->uid, owner->gid)) return false;
    // By now the new entry is in place; a false answer does not bring the old one back.
    return Read() == programPath;
}

QString AutorunEntry::Read() const {
    if (entryPath.isEmpty()) return QString();
    QFile file(entryPath);
    if (!file.open(QIODevice::ReadOnly)) return QString();
    const QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // A missing key counts as not hidden, and only the exact text true switches the entry off.
    if (EntryValue(lines, QStringLiteral("Hidden")).value_or(QString()) == u"true") {
        return QString();
    }
    if (EntryValue(lines, QStringLiteral("X-GNOME-Autostart-enabled")).value_or(QString()) ==
        u"false") {
        return QString();
    }
    const std::optional<QString> exec = EntryValue(lines, QStringLiteral("Exec"));
    if (!exec) return QString();
    const QStringList arguments = DecodeExecValue(*exec);
    // Arguments after the program are ignored.
    return arguments.isEmpty() ? QString() : arguments.first();
}

bool AutorunEntry::Remove() const {
    if (entryPath.isEmpty()) return false;
    const QFileInfo info(entryPath);
    // exists() follows links and is false for a dangling one, so isSymLink() is needed to let such
    // a link be removed.
    if (!info.exists() && !info.isSymLink()) return false;
    return QFile::remove(entryPath);
}

}  // namespace toolbox
