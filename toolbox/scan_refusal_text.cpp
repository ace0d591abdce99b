#include "toolbox/scan_refusal_text.h"

#include <array>

#include "desktop/string_table.h"

namespace toolbox {
namespace {

struct RefusalTexts {
    std::uint16_t languageBase;
    const char* notOurs;            // %1: the file
    const char* leftByStoppedScan;  // %1: the file
};

// "Tarvolin" stays as it is; each block names the scan as its texts 49 to 53 do.
constexpr std::array<RefusalTexts, 16> kRefusalTexts{{
    {desktop::kEnglishBlock,
     "The scan did not write its test file %1: a file that Tarvolin did not make already has this "
     "name, and it was left as it is. Move it elsewhere, then start the scan again.",
     "%1 was left by an earlier scan that was stopped, and has changed since, so it was left as it "
     "is. Delete it or move it elsewhere, then start the scan again."},
    {desktop::kChineseTraditionalBlock,
     "掃描未寫入測試檔案 %1：此檔案並非由 Tarvolin 建立，因此保持原狀。請將它移到其他位置，"
     "然後重新開始掃描。",
     "%1 是先前一次被停止的掃描所留下的檔案，之後已被變更，因此保持原狀。請將它刪除或移到其他位置，"
     "然後重新開始掃描。"},
    {desktop::kChineseSimplifiedBlock,
     "扫描未写入测试文件 %1：此文件不是由 Tarvolin 创建的，因此保持原样。请将它移到其他位置，"
     "然后重新开始扫描。",
     "%1 是之前一次被停止的扫描留下的文件，此后已被更改，因此保持原样。请将它删除或移到其他位置，"
     "然后重新开始扫描。"},
    {desktop::kJapaneseBlock,
     "スキャンはテストファイル %1 に書き込みませんでした。"
     "このファイルは Tarvolin が作成したものではないため、そのままにしてあります。"
     "別の場所に移動してから、スキャンをもう一度開始してください。",
     "%1 は以前に停止されたスキャンが残したファイルですが、"
     "その後変更されているため、そのままにしてあります。"
     "削除するか別の場所に移動してから、スキャンをもう一度開始してください。"},
    {desktop::kDanishBlock,
     "Scanningen skrev ikke sin testfil %1: filen er ikke lavet af Tarvolin, så den er ladt "
     "urørt. Flyt den et andet sted hen, og start derefter scanningen igen.",
     "%1 blev efterladt af en tidligere scanning, der blev stoppet, og er ændret siden, så den er "
     "ladt urørt. Slet den, eller flyt den et andet sted hen, og start derefter scanningen igen."},
    {desktop::kDutchBlock,
     "De scan heeft zijn testbestand %1 niet geschreven: dit bestand is niet door Tarvolin "
     "gemaakt en is daarom ongemoeid gelaten. Verplaats het naar een andere plek en start de scan "
     "daarna opnieuw.",
     "%1 is achtergelaten door een eerdere scan die werd gestopt en is sindsdien gewijzigd, en is "
     "daarom ongemoeid gelaten. Verwijder het of verplaats het naar een andere plek en start de "
     "scan daarna opnieuw."},
    {desktop::kFrenchBlock,
     "L'analyse n'a pas écrit son fichier de test %1\u00a0: ce fichier n'a pas été créé par "
     "Tarvolin, il a donc été laissé tel quel. Déplacez-le ailleurs, puis relancez l'analyse.",
     "%1 a été laissé par une analyse précédente qui a été arrêtée, et il a été modifié depuis"
     "\u00a0; il a donc été laissé tel quel. Supprimez-le ou déplacez-le ailleurs, puis "
     "relancez l'analyse."},
    {desktop::kGermanBlock,
     "Der Scan hat seine Testdatei %1 nicht geschrieben: Diese Datei wurde nicht von Tarvolin "
     "angelegt und bleibt daher unverändert. Verschieben Sie sie an einen anderen Ort und starten "
     "Sie den Scan dann erneut.",
     "%1 stammt von einem früheren Scan, der angehalten wurde, und wurde seitdem verändert; die "
     "Datei bleibt daher unverändert. Löschen oder verschieben Sie sie und starten Sie den Scan "
     "dann erneut."},
    {desktop::kItalianBlock,
     "La scansione non ha scritto il suo file di prova %1: questo file non è stato creato da "
     "Tarvolin, quindi è stato lasciato com'è. Spostalo altrove, poi avvia di nuovo la scansione.",
     "%1 è stato lasciato da una scansione precedente che è stata interrotta ed è stato modificato "
     "da allora, quindi è stato lasciato com'è. Eliminalo o spostalo altrove, poi avvia di nuovo "
     "la scansione."},
    {desktop::kPolishBlock,
     "Skanowanie nie zapisało swojego pliku testowego %1: ten plik nie został utworzony przez "
     "program Tarvolin, więc pozostawiono go bez zmian. Przenieś go w inne miejsce, a następnie "
     "uruchom skanowanie ponownie.",
     "Plik %1 pozostał po wcześniejszym skanowaniu, które zostało zatrzymane, i od tego czasu "
     "został zmieniony, więc pozostawiono go bez zmian. Usuń go lub przenieś w inne miejsce, a "
     "następnie uruchom skanowanie ponownie."},
    {desktop::kPortugueseBlock,
     "A verificação não escreveu o seu ficheiro de teste %1: este ficheiro não foi criado pelo "
     "Tarvolin, por isso foi deixado como está. Mova-o para outro local e, em seguida, inicie "
     "novamente a verificação.",
     "%1 foi deixado por uma verificação anterior que foi interrompida e foi alterado desde "
     "então, por isso foi deixado como está. Elimine-o ou mova-o para outro local e, em seguida, "
     "inicie novamente a verificação."},
    {desktop::kRussianBlock,
     "Проверка не записала свой тестовый файл %1: этот файл создан не программой Tarvolin, "
     "поэтому он оставлен без изменений. Переместите его в другое место, затем снова запустите "
     "проверку.",
     "Файл %1 остался от прежней проверки, которая была остановлена, и с тех пор был изменён, "
     "поэтому он оставлен без изменений. Удалите его или переместите в другое место, затем снова "
     "запустите проверку."},
    {desktop::kSpanishBlock,
     "El análisis no escribió su archivo de prueba %1: este archivo no lo creó Tarvolin, por lo "
     "que se ha dejado tal como está. Muévalo a otra ubicación y, a continuación, vuelva a "
     "iniciar el análisis.",
     "%1 lo dejó un análisis anterior que se detuvo y ha cambiado desde entonces, por lo que se ha "
     "dejado tal como está. Elimínelo o muévalo a otra ubicación y, a continuación, vuelva a "
     "iniciar el análisis."},
    {desktop::kCzechBlock,
     "Kontrola nezapsala svůj testovací soubor %1: tento soubor nevytvořil program Tarvolin, "
     "proto byl ponechán beze změny. Přesuňte jej jinam a poté spusťte kontrolu znovu.",
     "Soubor %1 zůstal po dřívější kontrole, která byla zastavena, a od té doby byl změněn, proto "
     "byl ponechán beze změny. Smažte jej nebo jej přesuňte jinam a poté spusťte kontrolu znovu."},
    {desktop::kArabicBlock,
     "لم يكتب الفحص ملف الاختبار %1: هذا الملف لم ينشئه Tarvolin، لذا تُرك كما هو. انقله إلى "
     "مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "الملف %1 تركه فحص سابق تم إيقافه، وقد تغيّر منذ ذلك الحين، لذا تُرك كما هو. احذفه أو انقله "
     "إلى مكان آخر، ثم ابدأ الفحص مرة أخرى."},
    {desktop::kKoreanBlock,
     "검사에서 테스트 파일 %1에 쓰지 않았습니다. 이 파일은 Tarvolin이 만든 파일이 아니므로 그대로 "
     "두었습니다. 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "%1은(는) 이전에 중지된 검사가 남긴 파일이지만 그 후 변경되었으므로 그대로 두었습니다. "
     "삭제하거나 다른 위치로 옮긴 다음 검사를 다시 시작하십시오."},
}};

const RefusalTexts& TextsOf(std::uint16_t languageBase) {
    for (const RefusalTexts& texts : kRefusalTexts)
        if (texts.languageBase == languageBase) return texts;
    return kRefusalTexts.front();
}

}  // namespace

QString TestFileRefusalText(std::uint16_t languageBase, const TestFileRefusal& refusal) {
    const RefusalTexts& texts = TextsOf(languageBase);
    const char* text = nullptr;
    switch (refusal.kind) {
        case TestFileRefusal::Kind::NotOurs:
            text = texts.notOurs;
            break;
        case TestFileRefusal::Kind::LeftByStoppedScan:
            text = texts.leftByStoppedScan;
            break;
        case TestFileRefusal::Kind::None:
            return {};
    }
    // "C:" says nothing of where the file is on this machine: its own path follows.
    QString name = QString::fromStdString(refusal.path);
    if (!refusal.hostPath.empty())
        name += QStringLiteral(" (") + QString::fromStdString(refusal.hostPath) + QLatin1Char(')');
    // Isolated left to right: in an Arabic sentence "C:\Test.tmp" would otherwise be reordered
    // around its colon and backslash.
    const QString isolated = QChar(0x2066) + name + QChar(0x2069);
    return QString::fromUtf8(text).arg(isolated);
}

}  // namespace toolbox
