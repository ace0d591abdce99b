// The start at logon: the autostart entry Tarvolin.desktop of the desktop user, written, read
// back and removed in temporary folders; the quoting of its Exec line; the user it belongs to
// when the program runs as root.
#include "toolbox/autorun_entry.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <map>
#include <vector>

#include "desktop/desktop_user.h"

namespace {

using desktop::DesktopUser;
using desktop::FileOwnership;
using desktop::ProcessContext;
using desktop::UserRecord;
using toolbox::AutorunEntry;

// Checks the entry in three layers: the Exec text alone, whole files through Write, Read and
// Remove, and the choice of the user the entry belongs to. A test fills a ProcessContext with
// made-up users and environment, lets ForDesktopUser turn it into a path, and works on real files
// in a temporary folder. Tests about file owners build the entry themselves with a fake
// FileOwnership, so that owner changes are logged and not made. An empty string from Read stands
// for switched off, whether the file is absent, disabled or names no program.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return QByteArray();
    return file.readAll();
}

// Makes the parent folders first, since opening a file for writing does not create them. The
// ASSERT needs a void function and leaves only this helper: the calling test goes on after a
// failure.
void WriteText(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

class AutorunEntryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(temp.isValid());
        home = temp.path() + "/home/alice";
        QDir().mkpath(home);
        // The uid is set here and not taken from the test process, so the results are the same
        // whoever runs the tests.
        context.effectiveUid = 1000;
        context.environment.insert("HOME", home);
        context.environment.insert("XDG_CONFIG_HOME", temp.path() + "/config");
        // The lookups search users at the time of the call, so a uid missing from the map, such as
        // 4242, is an unknown user.
        context.userById = [this](uid_t uid) -> std::optional<UserRecord> {
            auto found = users.find(uid);
            if (found == users.end()) return std::nullopt;
            return found->second;
        };
        context.userByName = [this](const QString& name) -> std::optional<UserRecord> {
            for (const auto& [uid, user] : users) {
                if (user.name == name) return user;
            }
            return std::nullopt;
        };
        users[0] = UserRecord{0, 0, "root", temp.path() + "/root"};
        users[1000] = UserRecord{1000, 1000, "alice", home};
        users[1001] = UserRecord{1001, 1001, "bob", temp.path() + "/home/bob"};
    }

    QString EntryIn(const QString& config) const { return config + "/autostart/Tarvolin.desktop"; }

    QTemporaryDir temp;
    QString home;
    ProcessContext context;
    std::map<uid_t, UserRecord> users;
};

TEST_F(AutorunEntryTest, EntryLiesInTheAutostartFolderOfXdgConfigHome) {
    EXPECT_EQ(AutorunEntry::ForDesktopUser(context).Path(), EntryIn(temp.path() + "/config"));
}

TEST_F(AutorunEntryTest, WithoutXdgConfigHomeTheEntryLiesUnderHomeDotConfig) {
    context.environment.remove("XDG_CONFIG_HOME");
    EXPECT_EQ(AutorunEntry::ForDesktopUser(context).Path(), EntryIn(home + "/.config"));
}

// A relative value is treated as if the variable were not set; otherwise the entry's place would
// depend on the working directory.
TEST_F(AutorunEntryTest, RelativeXdgConfigHomeIsIgnored) {
    context.environment.insert("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(AutorunEntry::ForDesktopUser(context).Path(), EntryIn(home + "/.config"));
}

TEST_F(AutorunEntryTest, SwitchingOnWritesTheProgramPathAndReadsItBack) {
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    // Nothing has made the autostart folder yet: reading gives an empty string, and the Write
    // below has to create the folders.
    EXPECT_EQ(entry.Read(), "");
    EXPECT_TRUE(entry.Write("/opt/Tools/Tarvolin"));
    EXPECT_EQ(entry.Read(), "/opt/Tools/Tarvolin");
    const QByteArray text = ReadAll(entry.Path());
    EXPECT_TRUE(text.startsWith("[Desktop Entry]\n")) << text.toStdString();
    // The line breaks on both sides make this match a whole line, so a longer key or value that
    // merely contains the text does not pass.
    EXPECT_TRUE(text.contains("\nType=Application\n"));
    EXPECT_TRUE(text.contains("\nName=Tarvolin\n"));
    EXPECT_TRUE(text.contains("\nExec=/opt/Tools/Tarvolin\n"));
}

TEST_F(AutorunEntryTest, SwitchingOffRemovesTheEntry) {
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    ASSERT_TRUE(entry.Write("/opt/Tools/Tarvolin"));
    EXPECT_TRUE(entry.Remove());
    EXPECT_FALSE(QFileInfo::exists(entry.Path()));
    EXPECT_EQ(entry.Read(), "");
}

TEST_F(AutorunEntryTest, RemovingAnEntryThatIsNotThereFails) {
    // As deleting a registry value that another program already removed.
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    // Differs from Read, which treats an absent file as a normal state: Remove reports success
    // only if there was an entry to delete.
    EXPECT_FALSE(entry.Remove());
}

TEST_F(AutorunEntryTest, WritingOverwritesAnEarlierEntry) {
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    ASSERT_TRUE(entry.Write("/old/place/Tarvolin"));
    EXPECT_TRUE(entry.Write("/new/place/Tarvolin"));
    EXPECT_EQ(entry.Read(), "/new/place/Tarvolin");
    // Read alone could miss an old Exec line left elsewhere in the file, so the raw text is
    // searched as well.
    EXPECT_FALSE(ReadAll(entry.Path()).contains("/old/place"));
}

TEST_F(AutorunEntryTest, EntryWithAnEmptyExecCountsAsOffAndTheNextWriteSetsIt) {
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    // The file exists but names no program, so its presence alone does not mean that the start at
    // logon is on.
    WriteText(entry.Path(), "[Desktop Entry]\nType=Application\nName=Tarvolin\nExec=\n");
    EXPECT_EQ(entry.Read(), "");
    EXPECT_TRUE(entry.Write("/usr/bin/Tarvolin"));
    EXPECT_EQ(entry.Read(), "/usr/bin/Tarvolin");
}

TEST_F(AutorunEntryTest, EntriesSwitchedOffByTheDesktopCountAsOff) {
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    WriteText(entry.Path(), "[Desktop Entry]\nExec=/usr/bin/Tarvolin\nHidden=true\n");
    EXPECT_EQ(entry.Read(), "");
    WriteText(entry.Path(),
              "[Desktop Entry]\nExec=/usr/bin/Tarvolin\nX-GNOME-Autostart-enabled=false\n");
    EXPECT_EQ(entry.Read(), "");
    // The value decides, not the presence of the key: Hidden=false leaves the entry on.
    WriteText(entry.Path(), "[Desktop Entry]\nExec=/usr/bin/Tarvolin\nHidden=false\n");
    EXPECT_EQ(entry.Read(), "/usr/bin/Tarvolin");
}

TEST_F(AutorunEntryTest, EntryWrittenByHandIsReadAsItsDesktopWouldStartIt) {
    struct Case {
        QByteArray text;
        QString program;
    };
    // Spaces around '=', carriage returns and comments are tolerated, and arguments after the
    // program are dropped: "/usr/bin/Tarvolin --min" gives /usr/bin/Tarvolin. Exec counts only
    // inside [Desktop Entry], so the /wrong of an earlier group is passed over. The single '\'
    // before '$' is accepted too, although Write puts two there.
    const std::vector<Case> cases = {
        {"[Desktop Entry]\nExec = /usr/bin/Tarvolin\n", "/usr/bin/Tarvolin"},
        {"[Desktop Entry]\nExec=\"/opt/My Tools/Tarvolin\" %U\n", "/opt/My Tools/Tarvolin"},
        {"# comment\n[Desktop Entry]\r\nName=T\r\nExec=/usr/bin/Tarvolin --min\r\n",
         "/usr/bin/Tarvolin"},
        {"[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nExec=/usr/bin/Tarvolin\n",
         "/usr/bin/Tarvolin"},
        {"[Desktop Entry]\nExec=\"/opt/a\\$b/Tarvolin\"\n", "/opt/a$b/Tarvolin"},
        {"[Desktop Entry]\nName=Tarvolin\n", ""},
        {"[Other]\nExec=/usr/bin/Tarvolin\n", ""},
    };
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    for (const Case& c : cases) {
        // Each case replaces the whole file, so nothing of the case before can be read.
        WriteText(entry.Path(), c.text);
        EXPECT_EQ(entry.Read(), c.program) << c.text.toStdString();
    }
}

// The Exec value as it stands in the file for each program path, written by hand from the
// quoting rules: quotes around reserved characters, '"' '`' '$' '\' escaped inside them, '%'
// doubled, and then every '\' of the value doubled once more by the file's own escapes.
TEST(AutorunExecQuoting, EachPathIsWrittenAsTheDesktopEntryRulesRequire) {
    struct Case {
        QString path;
        QString exec;
    };
    // Two levels of escaping add up. For a\b the quoting makes two backslashes of the one, and the
    // file's escapes make four of those two; a '"' becomes two backslashes and the quote. Tab and
    // line break are turned into \t and \n by the file's escapes alone, so they keep a single
    // backslash. A '%' is doubled but needs no quotes: 100% gives 100%% unquoted, while 50% off is
    // quoted for its space.
    const std::vector<Case> cases = {
        {"/usr/bin/Tarvolin", "/usr/bin/Tarvolin"},
        {"/opt/My Tools/Tarvolin", "\"/opt/My Tools/Tarvolin\""},
        {"/opt/say \"hi\"/Tarvolin", "\"/opt/say \\\\\"hi\\\\\"/Tarvolin\""},
        {"/opt/$HOME/Tarvolin", "\"/opt/\\\\$HOME/Tarvolin\""},
        {"/opt/100%/Tarvolin", "/opt/100%%/Tarvolin"},
        {"/opt/50% off/Tarvolin", "\"/opt/50%% off/Tarvolin\""},
        {"/opt/a\\b/Tarvolin", "\"/opt/a\\\\\\\\b/Tarvolin\""},
        {"/opt/`id`/Tarvolin", "\"/opt/\\\\`id\\\\`/Tarvolin\""},
        {"/opt/it's/Tarvolin", "\"/opt/it's/Tarvolin\""},
        {"/opt/a~b;c&d/Tarvolin", "\"/opt/a~b;c&d/Tarvolin\""},
        {"/opt/tab\there/Tarvolin", "\"/opt/tab\\there/Tarvolin\""},
        {"/opt/line\nbreak/Tarvolin", "\"/opt/line\\nbreak/Tarvolin\""},
        {"/opt/Ünïcode/Tarvolin", "/opt/Ünïcode/Tarvolin"},
        {"/opt/a=b,c+d/Tarvolin", "/opt/a=b,c+d/Tarvolin"},
    };
    for (const Case& c : cases) {
        const std::optional<QString> exec = AutorunEntry::EncodeExecArgument(c.path);
        // Encoding can fail with an empty optional, which must not be dereferenced on the next
        // line.
        ASSERT_TRUE(exec.has_value()) << c.path.toStdString();
        EXPECT_EQ(*exec, c.exec) << c.path.toStdString();
        // Decoding starts from the expected text, not from the encoder's output, so an error made
        // alike in both directions would still show.
        EXPECT_EQ(AutorunEntry::DecodeExecValue(c.exec), QStringList{c.path})
            << c.exec.toStdString();
    }
}

TEST(AutorunExecQuoting, PathWithAControlCharacterCannotBeWritten) {
    // Unlike tab and line break, this character has no escape in the file format. It is added as a
    // QChar because "\x01b" in a literal would be read as the single character 0x1b.
    EXPECT_FALSE(AutorunEntry::EncodeExecArgument(QString("/opt/a") + QChar(0x01) + "b"));
}

// %U is left out of the list altogether and leaves no empty argument, while %%y is an escaped
// percent sign and comes back as %y.
TEST(AutorunExecQuoting, FieldCodesAreNotPartOfTheArguments) {
    EXPECT_EQ(AutorunEntry::DecodeExecValue("/usr/bin/Tarvolin %U --x %%y"),
              (QStringList{"/usr/bin/Tarvolin", "--x", "%y"}));
}

// The table above compares strings only; here the paths go through Write and Read, so both levels
// of escaping have to cancel out in a real file.
TEST_F(AutorunEntryTest, EveryQuotedPathSurvivesTheFile) {
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    for (const QString& path :
         {QString("/opt/My Tools/Tarvolin"), QString("/opt/say \"hi\"/Tarvolin"),
          QString("/opt/$HOME/Tarvolin"), QString("/opt/100%/Tarvolin"),
          QString("/opt/a\\b/Tarvolin"), QString("/opt/`id`/Tarvolin")}) {
        EXPECT_TRUE(entry.Write(path)) << path.toStdString();
        EXPECT_EQ(entry.Read(), path);
    }
}

TEST_F(AutorunEntryTest, WriteFailsWhenTheFolderCannotBeMade) {
    // A plain file now has the name of the configuration folder, so autostart cannot be created
    // below it, even by root.
    WriteText(temp.path() + "/config", "a file where the folder should be");
    const AutorunEntry entry = AutorunEntry::ForDesktopUser(context);
    EXPECT_FALSE(entry.Write("/usr/bin/Tarvolin"));
    EXPECT_EQ(entry.Read(), "");
}

// ---- The desktop user when running as root

struct OwnershipLog {
    // Paths missing here belong to the default owner given to Fake. The keys are compared as plain
    // strings, so a path must be spelled as the entry asks for it.
    std::map<QString, uid_t> owners;  // what the fake file system says
    std::vector<std::pair<QString, uid_t>> changes;

    // Both functions hold a pointer to this log, so it must outlive the entry that uses them. A
    // change is logged in order and also stored in owners, so a later question about that path
    // gets the new owner. The group is ignored.
    FileOwnership Fake(uid_t defaultOwner) {
        return FileOwnership{[this, defaultOwner](const QString& path) -> std::optional<uid_t> {
                                 auto found = owners.find(path);
                                 return found == owners.end() ? defaultOwner : found->second;
                             },
                             [this](const QString& path, uid_t uid, gid_t) {
                                 changes.emplace_back(path, uid);
                                 owners[path] = uid;
                                 return true;
                             }};
    }
};

TEST_F(AutorunEntryTest, DesktopUserIsFoundFromWhatStartedTheRootProcess) {
    struct Case {
        const char* name;
        uid_t effectiveUid;
        std::map<QString, QString> environment;
        uid_t expectedUid;
        bool actingForOther;
    };
    // PKEXEC_UID goes before SUDO_UID, and SUDO_UID before SUDO_USER: with uid 1001 and the name
    // alice the result is 1001, not alice's 1000. The variables count only for effective uid 0. A
    // value that is not wholly a number, such as 10x0, is not read as 10; the user stays root,
    // acting for nobody else.
    const std::vector<Case> cases = {
        {"own user", 1000, {}, 1000, false},
        {"own user ignores PKEXEC_UID", 1000, {{"PKEXEC_UID", "1001"}}, 1000, false},
        {"pkexec", 0, {{"PKEXEC_UID", "1000"}}, 1000, true},
        {"pkexec before sudo", 0, {{"PKEXEC_UID", "1001"}, {"SUDO_UID", "1000"}}, 1001, true},
        {"sudo uid", 0, {{"SUDO_UID", "1001"}, {"SUDO_USER", "alice"}}, 1001, true},
        {"sudo user", 0, {{"SUDO_USER", "alice"}}, 1000, true},
        {"root itself", 0, {}, 0, false},
        {"root started by root", 0, {{"PKEXEC_UID", "0"}}, 0, false},
        {"malformed uid", 0, {{"PKEXEC_UID", "10x0"}}, 0, false},
    };
    for (const Case& c : cases) {
        ProcessContext probe = context;
        probe.effectiveUid = c.effectiveUid;
        // Starts from an empty environment so that only the variables of the case can decide; the
        // copied lookups still reach the fixture's users.
        probe.environment = QProcessEnvironment();
        for (const auto& [key, value] : c.environment) probe.environment.insert(key, value);
        const std::optional<DesktopUser> user = desktop::ResolveDesktopUser(probe);
        ASSERT_TRUE(user.has_value()) << c.name;
        EXPECT_EQ(user->user.uid, c.expectedUid) << c.name;
        EXPECT_EQ(user->actingForOther, c.actingForOther) << c.name;
    }
}

TEST_F(AutorunEntryTest, UnknownUserHasNoEntry) {
    // No record in users has this uid. The entry then has an empty path, and Write reports failure
    // instead of choosing some other place.
    context.effectiveUid = 4242;
    EXPECT_EQ(AutorunEntry::ForDesktopUser(context).Path(), "");
    EXPECT_FALSE(AutorunEntry::ForDesktopUser(context).Write("/usr/bin/Tarvolin"));
}

TEST_F(AutorunEntryTest, RootProcessWritesTheEntryOfTheUserWhoStartedItAndHandsItOver) {
    context.effectiveUid = 0;
    context.environment.insert("PKEXEC_UID", "1000");
    // Root's own configuration folder is not the user's.
    context.environment.insert("XDG_CONFIG_HOME", temp.path() + "/root/.config");
    context.environment.insert("HOME", temp.path() + "/root");

    const std::optional<DesktopUser> user = desktop::ResolveDesktopUser(context);
    ASSERT_TRUE(user.has_value());
    const QString path = EntryIn(home + "/.config");
    OwnershipLog log;
    // Built by hand because changing a real file's owner needs root rights. The next check ties
    // this path to the one ForDesktopUser would choose.
    const AutorunEntry entry(path, user->user, log.Fake(1000));
    EXPECT_EQ(AutorunEntry::ForDesktopUser(context).Path(), path);

    EXPECT_TRUE(entry.Write("/usr/bin/Tarvolin"));
    EXPECT_EQ(entry.Read(), "/usr/bin/Tarvolin");
    // The outer folder comes first and the file last. The home folder is not listed: SetUp had
    // already made it, and only what Write creates is handed over.
    const std::vector<std::pair<QString, uid_t>> expected = {
        {home + "/.config", 1000}, {home + "/.config/autostart", 1000}, {path, 1000}};
    EXPECT_EQ(log.changes, expected);
    EXPECT_FALSE(QFileInfo::exists(temp.path() + "/root/.config/autostart/Tarvolin.desktop"));
}

TEST_F(AutorunEntryTest, RootProcessFindsTheUserOfSudoByName) {
    context.effectiveUid = 0;
    // XDG_CONFIG_HOME and HOME still hold alice's values from SetUp, yet the path lies in bob's
    // home as his user record gives it.
    context.environment.insert("SUDO_USER", "bob");
    EXPECT_EQ(AutorunEntry::ForDesktopUser(context).Path(),
              EntryIn(temp.path() + "/home/bob/.config"));
}

TEST_F(AutorunEntryTest, RootProcessDoesNotWriteIntoAFolderTheUserDoesNotOwn) {
    const QString config = home + "/.config";
    QDir().mkpath(config + "/autostart");
    OwnershipLog log;
    // canonicalFilePath() gives an empty string for a path that does not exist, so the folder has
    // to be made before this line. The path is resolved because the temporary folder may itself be
    // reached through a link.
    log.owners[QFileInfo(config + "/autostart").canonicalFilePath()] = 0;  // a link to root's
    const AutorunEntry entry(EntryIn(config), users[1000], log.Fake(1000));
    EXPECT_FALSE(entry.Write("/usr/bin/Tarvolin"));
    EXPECT_FALSE(QFileInfo::exists(EntryIn(config)));
}

TEST_F(AutorunEntryTest, RootProcessReplacesALinkInsteadOfWritingThroughIt) {
    const QString config = home + "/.config";
    QDir().mkpath(config + "/autostart");
    const QString target = temp.path() + "/precious.txt";
    WriteText(target, "keep me");
    ASSERT_TRUE(QFile::link(target, EntryIn(config)));

    OwnershipLog log;
    const AutorunEntry entry(EntryIn(config), users[1000], log.Fake(1000));
    EXPECT_TRUE(entry.Write("/usr/bin/Tarvolin"));
    // Writing through the link would have replaced this text, with root's rights, in a file
    // outside the autostart folder.
    EXPECT_EQ(ReadAll(target), "keep me");
    EXPECT_FALSE(QFileInfo(EntryIn(config)).isSymLink());
    EXPECT_EQ(entry.Read(), "/usr/bin/Tarvolin");
}

TEST_F(AutorunEntryTest, OwnProcessNeitherChecksNorChangesOwners) {
    // The fake says root owns everything: a check would refuse the write.
    OwnershipLog log;
    // The missing user means that the process writes for itself, so the owner functions have no
    // part in the write.
    const AutorunEntry entry(EntryIn(temp.path() + "/config"), std::nullopt, log.Fake(0));
    EXPECT_TRUE(entry.Write("/usr/bin/Tarvolin"));
    EXPECT_TRUE(log.changes.empty());
}

}  // namespace
