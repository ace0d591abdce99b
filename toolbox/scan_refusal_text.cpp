#include "toolbox/scan_refusal_text.h"

#include <array>

#include "desktop/string_table.h"

namespace toolbox {
namespace {

struct RefusalTexts {
    std::uint16_t languageBase;
    const char* notOurs;            // %1: the file
    const char* leftByStoppedScan;  // %1: the file
    const char* uncertain;          // %1: the file
    const char* undeleted;          // %1: the file
};

// "Tarvolin" stays as it is; each block names the scan as its texts 49 to 53 do.
constexpr std::array<RefusalTexts, 16> kRefusalTexts{{
    {desktop::kEnglishBlock,
     "The scan did not write its test file %1: a file that Tarvolin did not make already has this "
     "name, and it was left as it is. Move it elsewhere, then start the scan again.",
     "%1 was left by an earlier scan that was stopped, and has changed since, so it was left as it "
     "is. Delete it or move it elsewhere, then start the scan again.",
     "%1 may be a test file that an earlier scan could not finish, or a file of yours: Tarvolin "
     "cannot tell, so it was left as it is. Move it elsewhere, then start the scan again.",
     "The scan could not delete its test file %1, so it is still on the volume. Delete it "
     "yourself."},
    {desktop::kChineseTraditionalBlock,
     "掃描未寫入測試檔案 %1：此檔案並非由 Tarvolin 建立，因此保持原狀。請將它移到其他位置，"
     "然後重新開始掃描。",
     "%1 是先前一次被停止的掃描所留下的檔案，之後已被變更，因此保持原狀。請將它刪除或移到其他位置，"
     "然後重新開始掃描。",
     "%1 可能是先前一次未能完成的掃描所留下的測試檔案，也可能是您的檔案：Tarvolin "
     "無法分辨，因此保持原狀。請將它移到其他位置，然後重新開始掃描。",
     "掃描無法刪除其測試檔案 %1，因此它仍在磁碟區上。請自行刪除。"},
    {desktop::kChineseSimplifiedBlock,
     "扫描未写入测试文件 %1：此文件不是由 Tarvolin 创建的，因此保持原样。请将它移到其他位置，"
     "然后重新开始扫描。",
     "%1 是之前一次被停止的扫描留下的文件，此后已被更改，因此保持原样。请将它删除或移到其他位置，"
     "然后重新开始扫描。",
     "%1 可能是之前一次未能完成的扫描留下的测试文件，也可能是您的文件：Tarvolin "
     "无法分辨，因此保持原样。请将它移到其他位置，然后重新开始扫描。",
     "扫描无法删除其测试文件 %1，因此它仍在卷上。请自行删除。"},
    {desktop::kJapaneseBlock,
     "スキャンはテストファイル %1 に書き込みませんでした。"
     "このファイルは Tarvolin が作成したものではないため、そのままにしてあります。"
     "別の場所に移動してから、スキャンをもう一度開始してください。",
     "%1 は以前に停止されたスキャンが残したファイルですが、"
     "その後変更されているため、そのままにしてあります。"
     "削除するか別の場所に移動してから、スキャンをもう一度開始してください。",
     "%1 "
     "は、以前に完了できなかったスキャンのテストファイルか、お使いのファイルである可能性があります"
     "。Tarvolin "
     "には区別できないため、そのままにしてあります。別の場所に移動してから、スキャンをもう一度開始"
     "してください。",
     "スキャンはテストファイル %1 "
     "を削除できなかったため、ファイルはボリューム上に残っています。ご自身で削除してください。"},
    {desktop::kDanishBlock,
     "Scanningen skrev ikke sin testfil %1: filen er ikke lavet af Tarvolin, så den er ladt "
     "urørt. Flyt den et andet sted hen, og start derefter scanningen igen.",
     "%1 blev efterladt af en tidligere scanning, der blev stoppet, og er ændret siden, så den er "
     "ladt urørt. Slet den, eller flyt den et andet sted hen, og start derefter scanningen igen.",
     "%1 kan være en testfil, som en tidligere scanning ikke kunne gøre færdig, eller en af dine "
     "filer: Tarvolin kan ikke se forskel, så den er ladt urørt. Flyt den et andet sted hen, og "
     "start derefter scanningen igen.",
     "Scanningen kunne ikke slette sin testfil %1, så den ligger stadig på drevet. Slet den selv."},
    {desktop::kDutchBlock,
     "De scan heeft zijn testbestand %1 niet geschreven: dit bestand is niet door Tarvolin "
     "gemaakt en is daarom ongemoeid gelaten. Verplaats het naar een andere plek en start de scan "
     "daarna opnieuw.",
     "%1 is achtergelaten door een eerdere scan die werd gestopt en is sindsdien gewijzigd, en is "
     "daarom ongemoeid gelaten. Verwijder het of verplaats het naar een andere plek en start de "
     "scan daarna opnieuw.",
     "%1 kan een testbestand zijn dat een eerdere scan niet kon afmaken, of een bestand van u: "
     "Tarvolin kan dat niet onderscheiden en heeft het daarom ongemoeid gelaten. Verplaats het "
     "naar een andere plek en start de scan daarna opnieuw.",
     "De scan kon zijn testbestand %1 niet verwijderen, dus het staat nog op het volume. Verwijder "
     "het zelf."},
    {desktop::kFrenchBlock,
     "L'analyse n'a pas écrit son fichier de test %1\u00a0: ce fichier n'a pas été créé par "
     "Tarvolin, il a donc été laissé tel quel. Déplacez-le ailleurs, puis relancez l'analyse.",
     "%1 a été laissé par une analyse précédente qui a été arrêtée, et il a été modifié depuis"
     "\u00a0; il a donc été laissé tel quel. Supprimez-le ou déplacez-le ailleurs, puis "
     "relancez l'analyse.",
     "%1 est peut-être un fichier de test qu'une analyse précédente n'a pas pu terminer, ou l'un "
     "de vos fichiers\u00a0: Tarvolin ne peut pas le savoir, il a donc été laissé tel quel. "
     "Déplacez-le ailleurs, puis relancez l'analyse.",
     "L'analyse n'a pas pu supprimer son fichier de test %1, qui se trouve donc toujours sur le "
     "volume. Supprimez-le vous-même."},
    {desktop::kGermanBlock,
     "Der Scan hat seine Testdatei %1 nicht geschrieben: Diese Datei wurde nicht von Tarvolin "
     "angelegt und bleibt daher unverändert. Verschieben Sie sie an einen anderen Ort und starten "
     "Sie den Scan dann erneut.",
     "%1 stammt von einem früheren Scan, der angehalten wurde, und wurde seitdem verändert; die "
     "Datei bleibt daher unverändert. Löschen oder verschieben Sie sie und starten Sie den Scan "
     "dann erneut.",
     "%1 ist möglicherweise eine Testdatei, die ein früherer Scan nicht abschließen konnte, oder "
     "eine Ihrer Dateien: Tarvolin kann das nicht unterscheiden, daher bleibt die Datei "
     "unverändert. Verschieben Sie sie an einen anderen Ort und starten Sie den Scan dann erneut.",
     "Der Scan konnte seine Testdatei %1 nicht löschen; sie befindet sich daher noch auf dem "
     "Laufwerk. Löschen Sie sie selbst."},
    {desktop::kItalianBlock,
     "La scansione non ha scritto il suo file di prova %1: questo file non è stato creato da "
     "Tarvolin, quindi è stato lasciato com'è. Spostalo altrove, poi avvia di nuovo la scansione.",
     "%1 è stato lasciato da una scansione precedente che è stata interrotta ed è stato modificato "
     "da allora, quindi è stato lasciato com'è. Eliminalo o spostalo altrove, poi avvia di nuovo "
     "la scansione.",
     "%1 potrebbe essere un file di prova che una scansione precedente non ha potuto completare, "
     "oppure un tuo file: Tarvolin non può distinguerlo, quindi è stato lasciato com'è. Spostalo "
     "altrove, poi avvia di nuovo la scansione.",
     "La scansione non ha potuto eliminare il suo file di prova %1, che si trova quindi ancora sul "
     "volume. Eliminalo tu stesso."},
    {desktop::kPolishBlock,
     "Skanowanie nie zapisało swojego pliku testowego %1: ten plik nie został utworzony przez "
     "program Tarvolin, więc pozostawiono go bez zmian. Przenieś go w inne miejsce, a następnie "
     "uruchom skanowanie ponownie.",
     "Plik %1 pozostał po wcześniejszym skanowaniu, które zostało zatrzymane, i od tego czasu "
     "został zmieniony, więc pozostawiono go bez zmian. Usuń go lub przenieś w inne miejsce, a "
     "następnie uruchom skanowanie ponownie.",
     "Plik %1 może być plikiem testowym, którego wcześniejsze skanowanie nie mogło dokończyć, albo "
     "Twoim plikiem: Tarvolin nie potrafi tego rozróżnić, więc pozostawiono go bez zmian. Przenieś "
     "go w inne miejsce, a następnie uruchom skanowanie ponownie.",
     "Skanowanie nie mogło usunąć swojego pliku testowego %1, więc nadal znajduje się on na "
     "woluminie. Usuń go samodzielnie."},
    {desktop::kPortugueseBlock,
     "A verificação não escreveu o seu ficheiro de teste %1: este ficheiro não foi criado pelo "
     "Tarvolin, por isso foi deixado como está. Mova-o para outro local e, em seguida, inicie "
     "novamente a verificação.",
     "%1 foi deixado por uma verificação anterior que foi interrompida e foi alterado desde "
     "então, por isso foi deixado como está. Elimine-o ou mova-o para outro local e, em seguida, "
     "inicie novamente a verificação.",
     "%1 pode ser um ficheiro de teste que uma verificação anterior não conseguiu concluir, ou um "
     "ficheiro seu: o Tarvolin não consegue distinguir, por isso foi deixado como está. Mova-o "
     "para outro local e, em seguida, inicie novamente a verificação.",
     "A verificação não conseguiu eliminar o seu ficheiro de teste %1, pelo que este continua no "
     "volume. Elimine-o manualmente."},
    {desktop::kRussianBlock,
     "Проверка не записала свой тестовый файл %1: этот файл создан не программой Tarvolin, "
     "поэтому он оставлен без изменений. Переместите его в другое место, затем снова запустите "
     "проверку.",
     "Файл %1 остался от прежней проверки, которая была остановлена, и с тех пор был изменён, "
     "поэтому он оставлен без изменений. Удалите его или переместите в другое место, затем снова "
     "запустите проверку.",
     "Файл %1 может быть тестовым файлом прежней проверки, которая не смогла его завершить, или "
     "вашим файлом: Tarvolin не может это определить, поэтому он оставлен без изменений. "
     "Переместите его в другое место, затем снова запустите проверку.",
     "Проверка не смогла удалить свой тестовый файл %1, поэтому он остался на томе. Удалите его "
     "самостоятельно."},
    {desktop::kSpanishBlock,
     "El análisis no escribió su archivo de prueba %1: este archivo no lo creó Tarvolin, por lo "
     "que se ha dejado tal como está. Muévalo a otra ubicación y, a continuación, vuelva a "
     "iniciar el análisis.",
     "%1 lo dejó un análisis anterior que se detuvo y ha cambiado desde entonces, por lo que se ha "
     "dejado tal como está. Elimínelo o muévalo a otra ubicación y, a continuación, vuelva a "
     "iniciar el análisis.",
     "%1 puede ser un archivo de prueba que un análisis anterior no pudo terminar, o un archivo "
     "suyo: Tarvolin no puede distinguirlo, por lo que se ha dejado tal como está. Muévalo a otra "
     "ubicación y, a continuación, vuelva a iniciar el análisis.",
     "El análisis no pudo eliminar su archivo de prueba %1, por lo que sigue en el volumen. "
     "Elimínelo usted mismo."},
    {desktop::kCzechBlock,
     "Kontrola nezapsala svůj testovací soubor %1: tento soubor nevytvořil program Tarvolin, "
     "proto byl ponechán beze změny. Přesuňte jej jinam a poté spusťte kontrolu znovu.",
     "Soubor %1 zůstal po dřívější kontrole, která byla zastavena, a od té doby byl změněn, proto "
     "byl ponechán beze změny. Smažte jej nebo jej přesuňte jinam a poté spusťte kontrolu znovu.",
     "Soubor %1 může být testovací soubor, který dřívější kontrola nemohla dokončit, nebo váš "
     "soubor: Tarvolin to nedokáže rozlišit, proto byl ponechán beze změny. Přesuňte jej jinam a "
     "poté spusťte kontrolu znovu.",
     "Kontrola nemohla smazat svůj testovací soubor %1, proto zůstal na svazku. Smažte jej sami."},
    {desktop::kArabicBlock,
     "لم يكتب الفحص ملف الاختبار %1: هذا الملف لم ينشئه Tarvolin، لذا تُرك كما هو. انقله إلى "
     "مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "الملف %1 تركه فحص سابق تم إيقافه، وقد تغيّر منذ ذلك الحين، لذا تُرك كما هو. احذفه أو انقله "
     "إلى مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "قد يكون الملف %1 ملف اختبار لم يتمكن فحص سابق من إكماله، أو ملفًا خاصًا بك: لا يستطيع Tarvolin "
     "التمييز بينهما، لذا تُرك كما هو. انقله إلى مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "لم يتمكن الفحص من حذف ملف الاختبار %1، لذا لا يزال موجودًا على وحدة التخزين. احذفه بنفسك."},
    {desktop::kKoreanBlock,
     "검사에서 테스트 파일 %1에 쓰지 않았습니다. 이 파일은 Tarvolin이 만든 파일이 아니므로 그대로 "
     "두었습니다. 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "%1은(는) 이전에 중지된 검사가 남긴 파일이지만 그 후 변경되었으므로 그대로 두었습니다. "
     "삭제하거나 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "%1은(는) 이전 검사가 마치지 못한 테스트 파일이거나 사용자의 파일일 수 있습니다. Tarvolin이 "
     "구분할 수 없으므로 그대로 두었습니다. 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "검사에서 테스트 파일 %1을(를) 삭제하지 못했으므로 파일이 볼륨에 남아 있습니다. 직접 "
     "삭제하십시오."},
}};

const RefusalTexts& TextsOf(std::uint16_t languageBase) {
    for (const RefusalTexts& texts : kRefusalTexts)
        if (texts.languageBase == languageBase) return texts;
    return kRefusalTexts.front();
}

// "C:" says nothing of where the file is on this machine: its own path follows.
QString NamedFile(const TestFileRefusal& refusal) {
    QString name = QString::fromStdString(refusal.path);
    if (!refusal.hostPath.empty())
        name += QStringLiteral(" (") + QString::fromStdString(refusal.hostPath) + QLatin1Char(')');
    return name;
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
        case TestFileRefusal::Kind::Uncertain:
            text = texts.uncertain;
            break;
        case TestFileRefusal::Kind::Undeleted:
            text = texts.undeleted;
            break;
        case TestFileRefusal::Kind::None:
            return {};
    }
    return QString::fromUtf8(text).arg(QString::fromStdString(refusal.path));
}

QString TestFileOnThisMachine(const TestFileRefusal& refusal) {
    return QString::fromStdString(refusal.hostPath);
}

QString TestFileRefusalToolTip(const TestFileRefusal& refusal) {
    const std::string& line = refusal.line;
    const std::size_t at = line.find(refusal.path);
    if (refusal.hostPath.empty() || refusal.path.empty() || at == std::string::npos)
        return QString::fromStdString(line);
    return QString::fromStdString(line.substr(0, at)) + NamedFile(refusal) +
           QString::fromStdString(line.substr(at + refusal.path.size()));
}

}  // namespace toolbox
