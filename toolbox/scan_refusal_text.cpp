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
    const char* undeletedLeftover;  // %1: the file
    const char* notRecorded;        // %1: the file, %2: the folder of the records
    const char* volumeFull;         // %1: the file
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
     "yourself.",
     "The scan could not delete %1, a test file that an earlier scan left and this scan took over, "
     "so it is still on the volume. Delete it yourself.",
     "The scan did not write its test file %1: Tarvolin could not write its record of the file in "
     "%2. Free some space on that folder's volume, then start the scan again.",
     "The scan stopped writing its test file %1: another program took the free space of its volume "
     "during the scan. This is no fault of the drive. Free some space on the volume, then start "
     "the scan again."},
    {desktop::kChineseTraditionalBlock,
     "掃描未寫入測試檔案 %1：此檔案並非由 Tarvolin 建立，因此保持原狀。請將它移到其他位置，"
     "然後重新開始掃描。",
     "%1 是先前一次被停止的掃描所留下的檔案，之後已被變更，因此保持原狀。請將它刪除或移到其他位置，"
     "然後重新開始掃描。",
     "%1 可能是先前一次未能完成的掃描所留下的測試檔案，也可能是您的檔案：Tarvolin "
     "無法分辨，因此保持原狀。請將它移到其他位置，然後重新開始掃描。",
     "掃描無法刪除其測試檔案 %1，因此它仍在磁碟區上。請自行刪除。",
     "掃描無法刪除 "
     "%1（先前一次掃描留下、由本次掃描接手的測試檔案），因此它仍在磁碟區上。請自行刪除。",
     "掃描未寫入測試檔案 %1：Tarvolin 無法在 %2 "
     "中寫入此檔案的記錄。請釋放該資料夾所在磁碟區的空間，然後重新開始掃描。",
     "掃描已停止寫入測試檔案 "
     "%1：掃描期間，其他程式佔用了其磁碟區的可用空間。這並非硬碟的故障。請釋放磁碟區上的空間，然後"
     "重新開始掃描。"},
    {desktop::kChineseSimplifiedBlock,
     "扫描未写入测试文件 %1：此文件不是由 Tarvolin 创建的，因此保持原样。请将它移到其他位置，"
     "然后重新开始扫描。",
     "%1 是之前一次被停止的扫描留下的文件，此后已被更改，因此保持原样。请将它删除或移到其他位置，"
     "然后重新开始扫描。",
     "%1 可能是之前一次未能完成的扫描留下的测试文件，也可能是您的文件：Tarvolin "
     "无法分辨，因此保持原样。请将它移到其他位置，然后重新开始扫描。",
     "扫描无法删除其测试文件 %1，因此它仍在卷上。请自行删除。",
     "扫描无法删除 %1（之前一次扫描留下、由本次扫描接手的测试文件），因此它仍在卷上。请自行删除。",
     "扫描未写入测试文件 %1：Tarvolin 无法在 %2 "
     "中写入此文件的记录。请释放该文件夹所在卷的空间，然后重新开始扫描。",
     "扫描已停止写入测试文件 "
     "%1：扫描期间，其他程序占用了其所在卷的可用空间。这不是硬盘的故障。请释放卷上的空间，然后重新"
     "开始扫描。"},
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
     "を削除できなかったため、ファイルはボリューム上に残っています。ご自身で削除してください。",
     "スキャンは "
     "%1（以前のスキャンが残し、今回のスキャンが引き継いだテストファイル）を削除できなかったため、"
     "ファイルはボリューム上に残っています。ご自身で削除してください。",
     "スキャンはテストファイル %1 に書き込みませんでした。Tarvolin がこのファイルの記録を %2 "
     "に書き込めなかったためです。そのフォルダーがあるボリュームの空き領域を増やしてから、スキャン"
     "をもう一度開始してください。",
     "スキャンはテストファイル %1 "
     "への書き込みを中止しました。スキャン中に別のプログラムがボリュームの空き領域を使い切ったため"
     "です。ドライブの故障ではありません。ボリュームの空き領域を増やしてから、スキャンをもう一度開"
     "始してください。"},
    {desktop::kDanishBlock,
     "Scanningen skrev ikke sin testfil %1: filen er ikke lavet af Tarvolin, så den er ladt "
     "urørt. Flyt den et andet sted hen, og start derefter scanningen igen.",
     "%1 blev efterladt af en tidligere scanning, der blev stoppet, og er ændret siden, så den er "
     "ladt urørt. Slet den, eller flyt den et andet sted hen, og start derefter scanningen igen.",
     "%1 kan være en testfil, som en tidligere scanning ikke kunne gøre færdig, eller en af dine "
     "filer: Tarvolin kan ikke se forskel, så den er ladt urørt. Flyt den et andet sted hen, og "
     "start derefter scanningen igen.",
     "Scanningen kunne ikke slette sin testfil %1, så den ligger stadig på drevet. Slet den selv.",
     "Scanningen kunne ikke slette %1, en testfil som en tidligere scanning efterlod, og som denne "
     "scanning overtog, så den ligger stadig på drevet. Slet den selv.",
     "Scanningen skrev ikke sin testfil %1: Tarvolin kunne ikke skrive sin registrering af filen i "
     "%2. Frigør plads på den mappes drev, og start derefter scanningen igen.",
     "Scanningen holdt op med at skrive sin testfil %1: et andet program optog den ledige plads på "
     "drevet under scanningen. Det er ikke en fejl ved disken. Frigør plads på drevet, og start "
     "derefter scanningen igen."},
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
     "het zelf.",
     "De scan kon %1 niet verwijderen, een testbestand dat een eerdere scan had achtergelaten en "
     "dat deze scan heeft overgenomen, dus het staat nog op het volume. Verwijder het zelf.",
     "De scan heeft zijn testbestand %1 niet geschreven: Tarvolin kon zijn registratie van het "
     "bestand niet schrijven in %2. Maak ruimte vrij op het volume van die map en start de scan "
     "daarna opnieuw.",
     "De scan is gestopt met het schrijven van zijn testbestand %1: een ander programma heeft "
     "tijdens de scan de vrije ruimte van het volume ingenomen. Dit is geen fout van de schijf. "
     "Maak ruimte vrij op het volume en start de scan daarna opnieuw."},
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
     "volume. Supprimez-le vous-même.",
     "L'analyse n'a pas pu supprimer %1, un fichier de test laissé par une analyse précédente et "
     "repris par celle-ci, qui se trouve donc toujours sur le volume. Supprimez-le vous-même.",
     "L'analyse n'a pas écrit son fichier de test %1\u00a0: Tarvolin n'a pas pu écrire son "
     "enregistrement de ce fichier dans %2. Libérez de l'espace sur le volume de ce dossier, puis "
     "relancez l'analyse.",
     "L'analyse a cessé d'écrire son fichier de test %1\u00a0: un autre programme a pris l'espace "
     "libre de son volume pendant l'analyse. Le disque n'est pas en cause. Libérez de l'espace sur "
     "le volume, puis relancez l'analyse."},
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
     "Laufwerk. Löschen Sie sie selbst.",
     "Der Scan konnte %1 nicht löschen, eine Testdatei, die ein früherer Scan hinterlassen und "
     "dieser Scan übernommen hat; sie befindet sich daher noch auf dem Laufwerk. Löschen Sie sie "
     "selbst.",
     "Der Scan hat seine Testdatei %1 nicht geschrieben: Tarvolin konnte seinen Eintrag zu dieser "
     "Datei nicht in %2 schreiben. Geben Sie Speicherplatz auf dem Laufwerk dieses Ordners frei "
     "und starten Sie den Scan dann erneut.",
     "Der Scan hat das Schreiben seiner Testdatei %1 beendet: Ein anderes Programm hat während des "
     "Scans den freien Speicherplatz des Laufwerks belegt. Der Datenträger ist nicht defekt. Geben "
     "Sie Speicherplatz auf dem Laufwerk frei und starten Sie den Scan dann erneut."},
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
     "volume. Eliminalo tu stesso.",
     "La scansione non ha potuto eliminare %1, un file di prova lasciato da una scansione "
     "precedente e ripreso da questa, che si trova quindi ancora sul volume. Eliminalo tu stesso.",
     "La scansione non ha scritto il suo file di prova %1: Tarvolin non ha potuto scrivere la sua "
     "registrazione del file in %2. Libera spazio sul volume di quella cartella, poi avvia di "
     "nuovo la scansione.",
     "La scansione ha smesso di scrivere il suo file di prova %1: durante la scansione un altro "
     "programma ha occupato lo spazio libero del volume. Non si tratta di un guasto dell'unità. "
     "Libera spazio sul volume, poi avvia di nuovo la scansione."},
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
     "woluminie. Usuń go samodzielnie.",
     "Skanowanie nie mogło usunąć pliku %1, pliku testowego pozostawionego przez wcześniejsze "
     "skanowanie i przejętego przez to skanowanie, więc nadal znajduje się on na woluminie. Usuń "
     "go samodzielnie.",
     "Skanowanie nie zapisało swojego pliku testowego %1: Tarvolin nie mógł zapisać informacji o "
     "tym pliku w %2. Zwolnij miejsce na woluminie tego folderu, a następnie uruchom skanowanie "
     "ponownie.",
     "Skanowanie przestało zapisywać swój plik testowy %1: podczas skanowania inny program zajął "
     "wolne miejsce na woluminie. Nie jest to usterka dysku. Zwolnij miejsce na woluminie, a "
     "następnie uruchom skanowanie ponownie."},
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
     "volume. Elimine-o manualmente.",
     "A verificação não conseguiu eliminar %1, um ficheiro de teste deixado por uma verificação "
     "anterior e retomado por esta, pelo que este continua no volume. Elimine-o manualmente.",
     "A verificação não escreveu o seu ficheiro de teste %1: o Tarvolin não conseguiu escrever o "
     "seu registo do ficheiro em %2. Liberte espaço no volume dessa pasta e, em seguida, inicie "
     "novamente a verificação.",
     "A verificação deixou de escrever o seu ficheiro de teste %1: durante a verificação, outro "
     "programa ocupou o espaço livre do volume. Não se trata de uma avaria da unidade. Liberte "
     "espaço no volume e, em seguida, inicie novamente a verificação."},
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
     "самостоятельно.",
     "Проверка не смогла удалить файл %1 — тестовый файл, оставленный прежней проверкой и принятый "
     "этой проверкой, — поэтому он остался на томе. Удалите его самостоятельно.",
     "Проверка не записала свой тестовый файл %1: Tarvolin не смог записать сведения об этом файле "
     "в %2. Освободите место на томе этой папки, затем снова запустите проверку.",
     "Проверка прекратила запись своего тестового файла %1: во время проверки другая программа "
     "заняла свободное место на томе. Это не неисправность диска. Освободите место на томе, затем "
     "снова запустите проверку."},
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
     "Elimínelo usted mismo.",
     "El análisis no pudo eliminar %1, un archivo de prueba que dejó un análisis anterior y que "
     "este análisis retomó, por lo que sigue en el volumen. Elimínelo usted mismo.",
     "El análisis no escribió su archivo de prueba %1: Tarvolin no pudo escribir su registro del "
     "archivo en %2. Libere espacio en el volumen de esa carpeta y, a continuación, vuelva a "
     "iniciar el análisis.",
     "El análisis dejó de escribir su archivo de prueba %1: durante el análisis, otro programa "
     "ocupó el espacio libre del volumen. No se trata de una avería de la unidad. Libere espacio "
     "en el volumen y, a continuación, vuelva a iniciar el análisis."},
    {desktop::kCzechBlock,
     "Kontrola nezapsala svůj testovací soubor %1: tento soubor nevytvořil program Tarvolin, "
     "proto byl ponechán beze změny. Přesuňte jej jinam a poté spusťte kontrolu znovu.",
     "Soubor %1 zůstal po dřívější kontrole, která byla zastavena, a od té doby byl změněn, proto "
     "byl ponechán beze změny. Smažte jej nebo jej přesuňte jinam a poté spusťte kontrolu znovu.",
     "Soubor %1 může být testovací soubor, který dřívější kontrola nemohla dokončit, nebo váš "
     "soubor: Tarvolin to nedokáže rozlišit, proto byl ponechán beze změny. Přesuňte jej jinam a "
     "poté spusťte kontrolu znovu.",
     "Kontrola nemohla smazat svůj testovací soubor %1, proto zůstal na svazku. Smažte jej sami.",
     "Kontrola nemohla smazat soubor %1, testovací soubor, který zanechala dřívější kontrola a "
     "který tato kontrola převzala, proto zůstal na svazku. Smažte jej sami.",
     "Kontrola nezapsala svůj testovací soubor %1: Tarvolin nemohl zapsat svůj záznam o tomto "
     "souboru do %2. Uvolněte místo na svazku této složky a poté spusťte kontrolu znovu.",
     "Kontrola přestala zapisovat svůj testovací soubor %1: během kontroly zabral jiný program "
     "volné místo na svazku. Nejde o závadu disku. Uvolněte místo na svazku a poté spusťte "
     "kontrolu znovu."},
    {desktop::kArabicBlock,
     "لم يكتب الفحص ملف الاختبار %1: هذا الملف لم ينشئه Tarvolin، لذا تُرك كما هو. انقله إلى "
     "مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "الملف %1 تركه فحص سابق تم إيقافه، وقد تغيّر منذ ذلك الحين، لذا تُرك كما هو. احذفه أو انقله "
     "إلى مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "قد يكون الملف %1 ملف اختبار لم يتمكن فحص سابق من إكماله، أو ملفًا خاصًا بك: لا يستطيع Tarvolin "
     "التمييز بينهما، لذا تُرك كما هو. انقله إلى مكان آخر، ثم ابدأ الفحص مرة أخرى.",
     "لم يتمكن الفحص من حذف ملف الاختبار %1، لذا لا يزال موجودًا على وحدة التخزين. احذفه بنفسك.",
     "لم يتمكن الفحص من حذف %1، وهو ملف اختبار تركه فحص سابق وتولاه هذا الفحص، لذا لا يزال موجودًا "
     "على وحدة التخزين. احذفه بنفسك.",
     "لم يكتب الفحص ملف الاختبار %1: لم يتمكن Tarvolin من كتابة سجله لهذا الملف في %2. أفرغ بعض "
     "المساحة على وحدة التخزين التي تضم هذا المجلد، ثم ابدأ الفحص مرة أخرى.",
     "توقف الفحص عن كتابة ملف الاختبار %1: استحوذ برنامج آخر على المساحة الفارغة في وحدة التخزين "
     "أثناء الفحص. هذا ليس عطلاً في القرص. أفرغ بعض المساحة على وحدة التخزين، ثم ابدأ الفحص مرة "
     "أخرى."},
    {desktop::kKoreanBlock,
     "검사에서 테스트 파일 %1에 쓰지 않았습니다. 이 파일은 Tarvolin이 만든 파일이 아니므로 그대로 "
     "두었습니다. 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "%1은(는) 이전에 중지된 검사가 남긴 파일이지만 그 후 변경되었으므로 그대로 두었습니다. "
     "삭제하거나 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "%1은(는) 이전 검사가 마치지 못한 테스트 파일이거나 사용자의 파일일 수 있습니다. Tarvolin이 "
     "구분할 수 없으므로 그대로 두었습니다. 다른 위치로 옮긴 다음 검사를 다시 시작하십시오.",
     "검사에서 테스트 파일 %1을(를) 삭제하지 못했으므로 파일이 볼륨에 남아 있습니다. 직접 "
     "삭제하십시오.",
     "검사에서 %1을(를) 삭제하지 못했습니다. 이 파일은 이전 검사가 남기고 이번 검사가 이어받은 "
     "테스트 파일이며, 볼륨에 남아 있습니다. 직접 삭제하십시오.",
     "검사에서 테스트 파일 %1에 쓰지 않았습니다. Tarvolin이 이 파일의 기록을 %2에 쓸 수 "
     "없었습니다. 해당 폴더가 있는 볼륨의 공간을 확보한 다음 검사를 다시 시작하십시오.",
     "검사에서 테스트 파일 %1에 쓰기를 중단했습니다. 검사 중에 다른 프로그램이 볼륨의 여유 공간을 "
     "차지했습니다. 드라이브의 결함이 아닙니다. 볼륨의 공간을 확보한 다음 검사를 다시 "
     "시작하십시오."},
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
        case TestFileRefusal::Kind::UndeletedLeftover:
            text = texts.undeletedLeftover;
            break;
        case TestFileRefusal::Kind::NotRecorded:
            return QString::fromUtf8(texts.notRecorded)
                .arg(QString::fromStdString(refusal.path), QString::fromStdString(refusal.folder));
        case TestFileRefusal::Kind::VolumeFull:
            text = texts.volumeFull;
            break;
        case TestFileRefusal::Kind::None:
            return {};
    }
    return QString::fromUtf8(text).arg(QString::fromStdString(refusal.path));
}

QString TestFileOnThisMachine(const TestFileRefusal& refusal) {
    // Where the records are kept is what the user must free or give back.
    if (refusal.kind == TestFileRefusal::Kind::NotRecorded)
        return QString::fromStdString(refusal.folder);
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
