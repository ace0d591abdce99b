// The page tool draws a language with the fonts a user of that language's locale gets, whatever
// the locale of whoever runs it: fontconfig gives the window's face ("Segoe UI", not installed)
// a Chinese, Japanese and Korean face in those locales and another face elsewhere.
#include <QFontDatabase>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include "tests/toolbox/window_test_support.h"

namespace {

class RenderPagesTest : public windowtest::WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        if (!QFontDatabase::families().contains(QStringLiteral("WenQuanYi Micro Hei")))
            GTEST_SKIP() << "no face of its own for Japanese: fonts-wqy-microhei is not installed";
        ASSERT_TRUE(folder.isValid());
    }

    // The status page as render_pages draws `language` for a caller whose locale is `locale`.
    QImage StatusPage(const char* language, const char* locale) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"FC_LANG", "LC_ALL", "LC_CTYPE", "LC_MESSAGES", "LANGUAGE"})
            environment.remove(QString::fromLatin1(name));
        environment.insert(QStringLiteral("LANG"), QString::fromLatin1(locale));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QString output = folder.filePath(QStringLiteral("%1-%2").arg(
            QString::fromLatin1(language), QString::fromLatin1(locale)));
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        tool.start(QStringLiteral(RENDER_PAGES),
                   {output, QString::fromStdString(windowtest::DemoMachineFile()),
                    QString::fromLatin1(language)});
        if (!tool.waitForFinished(120000) || tool.exitCode() != 0) {
            ADD_FAILURE() << "render_pages " << language << " under " << locale << " failed";
            return {};
        }
        return QImage(output + QStringLiteral("/page-1-drive-status.png"));
    }

    QTemporaryDir folder;
};

TEST_F(RenderPagesTest, ALanguageIsDrawnWithItsUsersFontsWhateverTheCallersLocale) {
    const QImage japaneseForJapaneseUser = StatusPage("0x0411", "ja_JP.UTF-8");
    ASSERT_FALSE(japaneseForJapaneseUser.isNull());
    EXPECT_EQ(StatusPage("0x0411", "C"), japaneseForJapaneseUser)
        << "Japanese drawn for a caller in the C locale is not what a Japanese user sees";
    EXPECT_NE(StatusPage("0x0409", "ja_JP.UTF-8"), japaneseForJapaneseUser)
        << "English drawn for a caller in a Japanese locale takes the Japanese user's face";
}

}  // namespace
