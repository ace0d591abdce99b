// The rules of the firmware update check that need no window and no network: how the query is
// addressed, how the server's reply is read, and when it amounts to an offer that is safe to
// download.
#pragma once

#include <QString>

namespace toolbox {

// What one check learns from the server's reply.
struct _PROGRAM_UPDATE_INFO_ {
    QString downloadUrl;     // the package's address, without blanks around it
    QString packageVersion;  // the package's version text, without blanks around it
};

// The text between the first `key` in `text` and the first `terminator` after that key; empty
// when either is missing.
QString ExtractValue(const QString& text, const QString& key, const QString& terminator);

// "/file_compare.asp?FWNAME=" followed by the first 8 characters of `firmwareText`,
// percent-encoded (UTF-8), so that blanks, "&", "#" or line breaks a drive reports cannot end
// or split the query.
QString UpdateQueryPath(const QString& firmwareText);

// The address and version the reply names. An address given last needs no closing "<br/>";
// a version does.
_PROGRAM_UPDATE_INFO_ ReadUpdateInfo(const QString& reply);

// A name the package may be saved under: 1 to 64 ASCII letters, digits, ".", "_" or "-",
// without "..", so that the server cannot place the file outside the download folder.
bool IsSafePackageName(const QString& packageVersion);

// An absolute http or https address of a host.
bool IsDownloadAddress(const QString& url);

// The server offers an update: an address other than "NULL" that may be downloaded, a version
// that is a safe file name and differs from ours (exactly, case-sensitive).
bool OffersUpdate(const _PROGRAM_UPDATE_INFO_& info, const QString& programVersion);

}  // namespace toolbox
