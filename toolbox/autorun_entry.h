// The program's start at logon: the XDG autostart entry <config>/autostart/Tarvolin.desktop of
// the desktop user, whose Exec line holds the program's path. Its three operations answer as the
// registry value they stand for does: write (and read back), read, remove.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "desktop/desktop_user.h"

namespace toolbox {

class AutorunEntry {
  public:
    // The entry at `entryPath`. With `handOverTo`, written files and created folders are given to
    // that user, and the entry is written only into a folder that user owns (a root process must
    // not be steered into writing elsewhere through a user's links).
    explicit AutorunEntry(QString entryPath,
                          std::optional<desktop::UserRecord> handOverTo = std::nullopt,
                          desktop::FileOwnership ownership = desktop::FileOwnership::System());

    // The entry of the desktop user (desktop_user.h); empty path when the user is unknown.
    static AutorunEntry ForDesktopUser(const desktop::ProcessContext& context);

    const QString& Path() const { return entryPath; }

    // Creates or overwrites the entry with `programPath` as its command, then answers whether
    // reading it back gives exactly `programPath`. Missing folders are created.
    bool Write(const QString& programPath) const;
    // The program path the entry starts; empty when there is no entry, it names no program, or
    // it is switched off (Hidden=true, X-GNOME-Autostart-enabled=false).
    QString Read() const;
    // Deletes the entry; false when there was none or it cannot be deleted.
    bool Remove() const;

    // One argument as an Exec value holds it in the file: quoted when it holds a reserved
    // character, '"', '`', '$' and '\' escaped inside the quotes, '%' doubled, then the value
    // escapes of the file ("\\", "\n", "\t", "\r"). Empty for text an entry cannot hold (other
    // control characters).
    static std::optional<QString> EncodeExecArgument(const QString& argument);
    // The arguments of an Exec value as the file holds it, every step above undone.
    static QStringList DecodeExecValue(const QString& value);

  private:
    bool PrepareFolder(const QString& folder) const;

    QString entryPath;
    std::optional<desktop::UserRecord> owner;
    desktop::FileOwnership ownership;
};

}  // namespace toolbox
