/*
 * Builds the path of the update query, reads the server's reply and decides whether it holds an
 * offer. The functions keep no state: the text from ReadUpdateInfo goes to OffersUpdate, which
 * accepts it only after the address and the package name have passed their checks.
 */
#include "toolbox/update_offer.h"

#include <QUrl>

namespace toolbox {

namespace {

constexpr int kMaxFirmwareCharacters = 8;
constexpr qsizetype kMaxPackageNameLength = 64;

const QString kLineEnd = QStringLiteral("<br/>");

bool IsPackageNameCharacter(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
           c == u'.' || c == u'_' || c == u'-';
}

}  // namespace

// Takes the text between the first key and the next terminator: "Version=1.2<br/>" gives "1.2". If
// either is missing the result is empty.
QString ExtractValue(const QString& text, const QString& key, const QString& terminator) {
    const qsizetype keyAt = text.indexOf(key);
    if (keyAt < 0) return QString();
    const qsizetype valueAt = keyAt + key.size();
    const qsizetype terminatorAt = text.indexOf(terminator, valueAt);
    if (terminatorAt < 0) return QString();
    return text.mid(valueAt, terminatorAt - valueAt);
}

QString UpdateQueryPath(const QString& firmwareText) {
    // Cut before encoding, so the limit counts characters and never splits an escape: "AB 12"
    // becomes "AB%2012".
    const QByteArray encoded = QUrl::toPercentEncoding(firmwareText.left(kMaxFirmwareCharacters));
    return QStringLiteral("/file_compare.asp?FWNAME=") + QString::fromLatin1(encoded);
}

_PROGRAM_UPDATE_INFO_ ReadUpdateInfo(const QString& reply) {
    _PROGRAM_UPDATE_INFO_ info;
    // The added line end lets an address that closes the reply without one still be found.
    info.downloadUrl =
        ExtractValue(reply + kLineEnd, QStringLiteral("DownLoadURL="), kLineEnd).trimmed();
    info.packageVersion = ExtractValue(reply, QStringLiteral("Version="), kLineEnd).trimmed();
    return info;
}

bool IsSafePackageName(const QString& packageVersion) {
    if (packageVersion.isEmpty() || packageVersion.size() > kMaxPackageNameLength) return false;
    // Single dots are allowed, as in "1.2-b", but two in a row are refused, as are path separators
    // by the character check.
    if (packageVersion.contains(QStringLiteral(".."))) return false;
    for (const QChar c : packageVersion)
        if (!IsPackageNameCharacter(c)) return false;
    return true;
}

bool IsDownloadAddress(const QString& url) {
    const QUrl address(url, QUrl::StrictMode);
    const QString scheme = address.scheme().toLower();
    return address.isValid() && (scheme == u"http" || scheme == u"https") &&
           !address.host().isEmpty();
}

bool OffersUpdate(const _PROGRAM_UPDATE_INFO_& info, const QString& programVersion) {
    if (info.downloadUrl.isEmpty() || info.downloadUrl == u"NULL") return false;
    if (!IsDownloadAddress(info.downloadUrl)) return false;
    if (!IsSafePackageName(info.packageVersion)) return false;
    // Any difference counts, with no ordering of versions.
    return info.packageVersion != programVersion;
}

}  // namespace toolbox
