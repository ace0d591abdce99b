/*
 * Loads the texts of the language blocks from the program's resources into one table and looks
 * them up by number. The first lookup, or the first request for the faults, reads all blocks;
 * later calls use the finished table. Each block file is parsed on its own, then its texts and
 * faults are merged. A bad line adds a fault and reading goes on, so one mistake does not cost the
 * other texts.
 */
#include "desktop/string_table.h"

#include <QFile>
#include <QHash>
#include <QStringDecoder>

// rcc's registration of the resource lives in a static library; calling it keeps the linker
// from dropping it. It must be called from outside any namespace.
static void RegisterStringResource() {
    Q_INIT_RESOURCE(strings);
}

namespace desktop {
namespace {

// A line holds the text with "\n" for a line break and "\\" for a backslash, so that every
// text fits on one line of its block file.
QString Unescape(QStringView raw, const QString& where, QStringList& faults) {
    QString text;
    text.reserve(raw.size());
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] != u'\\') {
            text += raw[i];
            continue;
        }
        // At the end of the text `next` is a null character and matches no escape. A known escape
        // skips its second character, so two backslashes followed by n give a backslash and an n,
        // not a line break.
        const QChar next = i + 1 < raw.size() ? raw[i + 1] : QChar();
        if (next == u'n') {
            text += u'\n';
            ++i;
        } else if (next == u'\\') {
            text += u'\\';
            ++i;
        } else {
            faults << where + QStringLiteral(": unknown escape after a backslash");
            text += raw[i];
        }
    }
    return text;
}

void ReadBlock(std::uint16_t base, StringBlock& table) {
    const QString name = QStringLiteral(":/strings/%1.txt").arg(base);
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        table.faults << name + QStringLiteral(": missing");
        return;
    }
    const StringBlock block = ParseStringBlock(base, file.readAll(), name);
    // The block starts are at least 1000 apart and a block holds at most 61 texts, so the numbers
    // of two blocks cannot meet.
    table.texts.insert(block.texts);
    table.faults << block.faults;
}

// Read once; the resource cannot change while the program runs.
const StringBlock& TheTable() {
    static const StringBlock table = [] {
        RegisterStringResource();
        StringBlock read;
        for (std::uint16_t base : kLanguageBlocks) ReadBlock(base, read);
        return read;
    }();
    return table;
}

}  // namespace

StringBlock ParseStringBlock(std::uint16_t base, const QByteArray& content, const QString& name) {
    StringBlock block;
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(content);
    // The decoder works when its result is turned into the QString above, so hasError must be
    // asked after that. Bad bytes are reported, but the lines are still read.
    if (decoder.hasError()) block.faults << name + QStringLiteral(": not UTF-8");

    const QStringList lines = text.split(u'\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        QStringView line = lines[index];
        if (line.endsWith(u'\r')) line.chop(1);
        if (line.isEmpty() || line.startsWith(u'#')) continue;
        const QString where = name + QStringLiteral(" line %1").arg(index + 1);
        const qsizetype tab = line.indexOf(u'\t');
        bool isNumber = false;
        const int n = tab > 0 ? line.first(tab).toInt(&isNumber) : 0;
        if (!isNumber) {
            block.faults << where + QStringLiteral(": no text number and tab");
            continue;
        }
        if (n < 1 || n > kTextsPerBlock) {
            block.faults
                << where +
                       QStringLiteral(": text number %1 outside 1..%2").arg(n).arg(kTextsPerBlock);
            continue;
        }
        const int id = base + n;
        if (block.texts.contains(id)) {
            block.faults << where + QStringLiteral(": text %1 given twice").arg(n);
            continue;
        }
        // Only the first tab divides the line, so the text may hold further tabs. An empty text
        // counts as present and is not reported missing below.
        block.texts.insert(id, Unescape(line.sliced(tab + 1), where, block.faults));
    }
    for (int n = 1; n <= kTextsPerBlock; ++n) {
        if (!block.texts.contains(base + n))
            block.faults << name + QStringLiteral(": text %1 missing").arg(n);
    }
    return block;
}

QString LoadText(int id) {
    return TheTable().texts.value(id);
}

QString LanguageText(std::uint16_t languageBase, int n) {
    return LoadText(languageBase + n);
}

QStringList StringTableFaults() {
    return TheTable().faults;
}

}  // namespace desktop
