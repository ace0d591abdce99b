/*
 * Turns the outcome a scan reports about its test file into what the window shows: a translated
 * message, a place on this machine, a kind of box and a tool tip. For the message, a language
 * block is picked first, then the text for the refusal's kind, and the file's name is filled in.
 * The other three results need no language and come from the refusal's kind, its paths and its
 * line. The texts are constant and no state is kept between calls, so the functions can be called
 * in any order.
 */
#include "toolbox/scan_refusal_text.h"

#include <array>

#include "desktop/string_table.h"

namespace toolbox {
namespace {

// One language's block: its base and the twelve texts. The table below fills the fields by
// position, and the texts are all plain pointers, so two of them swapped still compile and show
// the wrong message. A comma lost between two texts joins them into one literal, moves each later
// text up a field and leaves leftoverElsewhere null. A new text therefore needs its field here and
// its place in each of the sixteen blocks, in the same order. The pointers refer to string
// literals, which live as long as the program, so nothing is owned or freed.
struct RefusalTexts {
    // The key TextsOf looks for. Each base should stand in the table once: the search ends at the
    // first match, so a second block with the same base would not be reached.
    std::uint16_t languageBase;
    // For a file in the way that the program did not make. The text says that it was left as it
    // was and asks for it to be moved, not deleted, since it may be the user's own data.
    const char* notOurs;            // %1: the file
    // This file is known to come from a stopped scan, which is why the text offers deletion as
    // well as moving, unlike notOurs and uncertain. It has changed since that scan, so it is left
    // for the user to decide.
    const char* leftByStoppedScan;  // %1: the file
    // For a file whose origin stays open: a test file left unfinished or one of the user's. As
    // either may be true, the text names both and advises only moving it, so that nobody is told
    // to delete a file of their own.
    const char* uncertain;          // %1: the file
    // Unlike the texts before it, this one does not ask for another scan: the one step left is for
    // the user to delete the file.
    const char* undeleted;          // %1: the file
    // Differs from undeleted in whose file it was: an earlier scan left it and this one took it
    // over. The text says so, as the file may be older than the scan the user has just run.
    const char* undeletedLeftover;  // %1: the file
    // The one text with two markers. The space to be freed is on the volume of the folder in %2,
    // which need not be the volume the test file was meant for. A translation may put the markers
    // in either order, as they are matched by number and not by position.
    const char* notRecorded;        // %1: the file, %2: the folder of the records
    // Here the scan stopped part-way through writing. The text says that the drive is not at
    // fault, since a scan that ends early could be read as a bad result; a translation must keep
    // that sentence.
    const char* volumeFull;         // %1: the file
    const char* inUse;              // %1: the file
    // What a run did with what an earlier scan left; the place is the box's field.
    const char* leftoverGivenBack;  // %1: the file
    // The stopped scan had taken a file that was not its own from its name, and the way back is
    // blocked because that name and the names beside it are taken. The text has to tell three
    // things: where the file is now, that a later scan will give it back, and that the user must
    // free the name first.
    const char* leftoverKept;       // %1: the file
    // Unlike the other three leftover texts, this one does not speak of a place shown below, since
    // the file is gone and the user has nothing left to do.
    const char* leftoverDeleted;    // %1: the file
    // Someone has renamed the leftover test file, so %1 is the name it had and no longer where it
    // is. The text sends the user to the place shown below to delete it.
    const char* leftoverElsewhere;  // %1: the file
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
     "the scan again.",
     "Another scan of Tarvolin is using the test file %1, so this scan did not write it. Start the "
     "scan again once that scan has ended.",
     "An earlier scan was stopped while it deleted its test file %1, and had taken a file that is "
     "not its own from that name. Tarvolin has given it back: it is now at the place shown below.",
     "An earlier scan was stopped while it deleted its test file %1, and had taken a file that is "
     "not its own from that name. Tarvolin could not give it back, as that name and every name "
     "beside it are taken: it is kept at the place shown below until a later scan gives it back. "
     "Free the name, then start the scan again.",
     "An earlier scan was stopped while it deleted its test file %1. Tarvolin has now deleted that "
     "file.",
     "An earlier scan was stopped while it deleted its test file %1, which someone has since given "
     "another name: it is at the place shown below. Delete it yourself."},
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
     "重新開始掃描。",
     "Tarvolin 的另一次掃描正在使用測試檔案 "
     "%1，因此本次掃描未寫入此檔案。請在該次掃描結束後，重新開始掃描。",
     "先前一次掃描在刪除其測試檔案 %1 "
     "時被停止，當時它已將使用此名稱、但並非它自己的檔案移開。Tarvolin "
     "已將該檔案歸還：它現在位於下方所示的位置。",
     "先前一次掃描在刪除其測試檔案 %1 "
     "時被停止，當時它已將使用此名稱、但並非它自己的檔案移開。由於此名稱及其旁邊的所有名稱都已被佔"
     "用，Tarvolin "
     "無法將該檔案歸還：它會保留在下方所示的位置，直到之後的掃描將它歸還。請空出此名稱，然後重新開"
     "始掃描。",
     "先前一次掃描在刪除其測試檔案 %1 時被停止。Tarvolin 現已刪除該檔案。",
     "先前一次掃描在刪除其測試檔案 %1 "
     "時被停止，之後有人更改了該檔案的名稱：它位於下方所示的位置。請自行刪除。"},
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
     "开始扫描。",
     "Tarvolin 的另一次扫描正在使用测试文件 "
     "%1，因此本次扫描未写入此文件。请在该次扫描结束后，重新开始扫描。",
     "之前一次扫描在删除其测试文件 %1 "
     "时被停止，当时它已将使用此名称、但不属于它自己的文件移开。Tarvolin "
     "已将该文件归还：它现在位于下方所示的位置。",
     "之前一次扫描在删除其测试文件 %1 "
     "时被停止，当时它已将使用此名称、但不属于它自己的文件移开。由于此名称及其旁边的所有名称都已被"
     "占用，Tarvolin "
     "无法将该文件归还：它将保留在下方所示的位置，直到以后的扫描将它归还。请腾出此名称，然后重新开"
     "始扫描。",
     "之前一次扫描在删除其测试文件 %1 时被停止。Tarvolin 现已删除该文件。",
     "之前一次扫描在删除其测试文件 %1 "
     "时被停止，此后有人更改了该文件的名称：它位于下方所示的位置。请自行删除。"},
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
     "始してください。",
     "Tarvolin の別のスキャンがテストファイル %1 "
     "を使用しているため、このスキャンはファイルに書き込みませんでした。そのスキャンが終了してから"
     "、スキャンをもう一度開始してください。",
     "以前のスキャンがテストファイル %1 "
     "の削除中に停止されました。そのスキャンは、この名前にあった自身のものではないファイルを移動し"
     "ていました。Tarvolin はそのファイルを元に戻しました。現在は下に示す場所にあります。",
     "以前のスキャンがテストファイル %1 "
     "の削除中に停止されました。そのスキャンは、この名前にあった自身のものではないファイルを移動し"
     "ていました。この名前と、その横に置けるすべての名前が使用中のため、Tarvolin "
     "はそのファイルを元に戻せませんでした。後のスキャンが元に戻すまで、ファイルは下に示す場所に保"
     "管されます。この名前を空けてから、スキャンをもう一度開始してください。",
     "以前のスキャンがテストファイル %1 の削除中に停止されました。Tarvolin "
     "はそのファイルを今回削除しました。",
     "以前のスキャンがテストファイル %1 "
     "の削除中に停止されました。そのファイルはその後だれかが別の名前に変更しており、下に示す場所に"
     "あります。ご自身で削除してください。"},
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
     "derefter scanningen igen.",
     "En anden scanning i Tarvolin bruger testfilen %1, så denne scanning skrev den ikke. Start "
     "scanningen igen, når den anden scanning er færdig.",
     "En tidligere scanning blev stoppet, mens den slettede sin testfil %1, og havde flyttet en "
     "fil, der ikke var dens egen, væk fra det navn. Tarvolin har lagt den tilbage: den ligger nu "
     "det sted, der er vist nedenfor.",
     "En tidligere scanning blev stoppet, mens den slettede sin testfil %1, og havde flyttet en "
     "fil, der ikke var dens egen, væk fra det navn. Tarvolin kunne ikke lægge den tilbage, da det "
     "navn og alle navne ved siden af det er optaget: den gemmes det sted, der er vist nedenfor, "
     "indtil en senere scanning lægger den tilbage. Frigør navnet, og start derefter scanningen "
     "igen.",
     "En tidligere scanning blev stoppet, mens den slettede sin testfil %1. Tarvolin har nu "
     "slettet filen.",
     "En tidligere scanning blev stoppet, mens den slettede sin testfil %1, som nogen siden har "
     "givet et andet navn: den ligger det sted, der er vist nedenfor. Slet den selv."},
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
     "Maak ruimte vrij op het volume en start de scan daarna opnieuw.",
     "Een andere scan van Tarvolin gebruikt het testbestand %1, dus deze scan heeft het niet "
     "geschreven. Start de scan opnieuw zodra die scan is beëindigd.",
     "Een eerdere scan werd gestopt terwijl hij zijn testbestand %1 verwijderde, en had een "
     "bestand dat niet van hemzelf was onder die naam weggehaald. Tarvolin heeft het teruggezet: "
     "het staat nu op de plek die hieronder wordt getoond.",
     "Een eerdere scan werd gestopt terwijl hij zijn testbestand %1 verwijderde, en had een "
     "bestand dat niet van hemzelf was onder die naam weggehaald. Tarvolin kon het niet "
     "terugzetten, omdat die naam en alle namen ernaast bezet zijn: het wordt bewaard op de plek "
     "die hieronder wordt getoond, tot een latere scan het terugzet. Maak de naam vrij en start de "
     "scan daarna opnieuw.",
     "Een eerdere scan werd gestopt terwijl hij zijn testbestand %1 verwijderde. Tarvolin heeft "
     "dat bestand nu verwijderd.",
     "Een eerdere scan werd gestopt terwijl hij zijn testbestand %1 verwijderde, dat iemand "
     "sindsdien een andere naam heeft gegeven: het staat op de plek die hieronder wordt getoond. "
     "Verwijder het zelf."},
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
     "le volume, puis relancez l'analyse.",
     "Une autre analyse de Tarvolin utilise le fichier de test %1, cette analyse ne l'a donc pas "
     "écrit. Relancez l'analyse une fois l'autre analyse terminée.",
     "Une analyse précédente a été arrêtée pendant qu'elle supprimait son fichier de test %1, et "
     "elle avait retiré de ce nom un fichier qui n'était pas le sien. Tarvolin l'a restitué\u00a0: "
     "il se trouve maintenant à l'emplacement indiqué ci-dessous.",
     "Une analyse précédente a été arrêtée pendant qu'elle supprimait son fichier de test %1, et "
     "elle avait retiré de ce nom un fichier qui n'était pas le sien. Tarvolin n'a pas pu le "
     "restituer, car ce nom et tous les noms voisins sont pris\u00a0: il est conservé à "
     "l'emplacement indiqué ci-dessous jusqu'à ce qu'une analyse ultérieure le restitue. Libérez "
     "le nom, puis relancez l'analyse.",
     "Une analyse précédente a été arrêtée pendant qu'elle supprimait son fichier de test %1. "
     "Tarvolin a maintenant supprimé ce fichier.",
     "Une analyse précédente a été arrêtée pendant qu'elle supprimait son fichier de test %1, que "
     "quelqu'un a depuis renommé\u00a0: il se trouve à l'emplacement indiqué ci-dessous. "
     "Supprimez-le vous-même."},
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
     "Sie Speicherplatz auf dem Laufwerk frei und starten Sie den Scan dann erneut.",
     "Ein anderer Scan von Tarvolin verwendet die Testdatei %1, daher hat dieser Scan sie nicht "
     "geschrieben. Starten Sie den Scan erneut, sobald jener Scan beendet ist.",
     "Ein früherer Scan wurde angehalten, während er seine Testdatei %1 löschte, und hatte dabei "
     "eine fremde Datei, die diesen Namen trug, beiseitegelegt. Tarvolin hat sie zurückgelegt: Sie "
     "befindet sich jetzt an dem unten angezeigten Ort.",
     "Ein früherer Scan wurde angehalten, während er seine Testdatei %1 löschte, und hatte dabei "
     "eine fremde Datei, die diesen Namen trug, beiseitegelegt. Tarvolin konnte sie nicht "
     "zurücklegen, da dieser Name und alle Namen daneben vergeben sind: Sie wird an dem unten "
     "angezeigten Ort aufbewahrt, bis ein späterer Scan sie zurücklegt. Geben Sie den Namen frei "
     "und starten Sie den Scan dann erneut.",
     "Ein früherer Scan wurde angehalten, während er seine Testdatei %1 löschte. Tarvolin hat "
     "diese Datei jetzt gelöscht.",
     "Ein früherer Scan wurde angehalten, während er seine Testdatei %1 löschte, die inzwischen "
     "jemand umbenannt hat: Sie befindet sich an dem unten angezeigten Ort. Löschen Sie sie "
     "selbst."},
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
     "Libera spazio sul volume, poi avvia di nuovo la scansione.",
     "Un'altra scansione di Tarvolin sta usando il file di prova %1, quindi questa scansione non "
     "l'ha scritto. Avvia di nuovo la scansione quando quella scansione sarà terminata.",
     "Una scansione precedente è stata interrotta mentre eliminava il suo file di prova %1, e "
     "aveva tolto da quel nome un file che non era suo. Tarvolin lo ha restituito: ora si trova "
     "nella posizione indicata sotto.",
     "Una scansione precedente è stata interrotta mentre eliminava il suo file di prova %1, e "
     "aveva tolto da quel nome un file che non era suo. Tarvolin non ha potuto restituirlo, perché "
     "quel nome e tutti i nomi accanto sono occupati: è conservato nella posizione indicata sotto "
     "finché una scansione successiva non lo restituirà. Libera il nome, poi avvia di nuovo la "
     "scansione.",
     "Una scansione precedente è stata interrotta mentre eliminava il suo file di prova %1. "
     "Tarvolin ha ora eliminato quel file.",
     "Una scansione precedente è stata interrotta mentre eliminava il suo file di prova %1, a cui "
     "qualcuno ha poi dato un altro nome: si trova nella posizione indicata sotto. Eliminalo tu "
     "stesso."},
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
     "następnie uruchom skanowanie ponownie.",
     "Inne skanowanie programu Tarvolin używa pliku testowego %1, więc to skanowanie go nie "
     "zapisało. Uruchom skanowanie ponownie, gdy tamto skanowanie się zakończy.",
     "Wcześniejsze skanowanie zostało zatrzymane podczas usuwania swojego pliku testowego %1 i "
     "zabrało spod tej nazwy plik, który nie był jego. Tarvolin przywrócił go: znajduje się on "
     "teraz w miejscu pokazanym poniżej.",
     "Wcześniejsze skanowanie zostało zatrzymane podczas usuwania swojego pliku testowego %1 i "
     "zabrało spod tej nazwy plik, który nie był jego. Tarvolin nie mógł go przywrócić, ponieważ "
     "ta nazwa i wszystkie nazwy obok niej są zajęte: jest on przechowywany w miejscu pokazanym "
     "poniżej, dopóki późniejsze skanowanie go nie przywróci. Zwolnij nazwę, a następnie uruchom "
     "skanowanie ponownie.",
     "Wcześniejsze skanowanie zostało zatrzymane podczas usuwania swojego pliku testowego %1. "
     "Tarvolin usunął teraz ten plik.",
     "Wcześniejsze skanowanie zostało zatrzymane podczas usuwania swojego pliku testowego %1, "
     "któremu ktoś nadał później inną nazwę: znajduje się on w miejscu pokazanym poniżej. Usuń go "
     "samodzielnie."},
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
     "espaço no volume e, em seguida, inicie novamente a verificação.",
     "Outra verificação do Tarvolin está a utilizar o ficheiro de teste %1, por isso esta "
     "verificação não o escreveu. Inicie novamente a verificação quando essa verificação tiver "
     "terminado.",
     "Uma verificação anterior foi interrompida enquanto eliminava o seu ficheiro de teste %1 e "
     "tinha retirado desse nome um ficheiro que não era seu. O Tarvolin devolveu-o: está agora no "
     "local indicado abaixo.",
     "Uma verificação anterior foi interrompida enquanto eliminava o seu ficheiro de teste %1 e "
     "tinha retirado desse nome um ficheiro que não era seu. O Tarvolin não conseguiu devolvê-lo, "
     "porque esse nome e todos os nomes ao lado dele estão ocupados: fica guardado no local "
     "indicado abaixo até que uma verificação posterior o devolva. Liberte o nome e, em seguida, "
     "inicie novamente a verificação.",
     "Uma verificação anterior foi interrompida enquanto eliminava o seu ficheiro de teste %1. O "
     "Tarvolin eliminou agora esse ficheiro.",
     "Uma verificação anterior foi interrompida enquanto eliminava o seu ficheiro de teste %1, ao "
     "qual alguém deu entretanto outro nome: está no local indicado abaixo. Elimine-o "
     "manualmente."},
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
     "снова запустите проверку.",
     "Другая проверка Tarvolin использует тестовый файл %1, поэтому эта проверка не записала его. "
     "Снова запустите проверку, когда та проверка завершится.",
     "Прежняя проверка была остановлена, когда удаляла свой тестовый файл %1, и убрала из-под "
     "этого имени файл, который ей не принадлежал. Tarvolin вернул его: теперь он находится в "
     "месте, указанном ниже.",
     "Прежняя проверка была остановлена, когда удаляла свой тестовый файл %1, и убрала из-под "
     "этого имени файл, который ей не принадлежал. Tarvolin не смог вернуть его, так как это имя и "
     "все имена рядом с ним заняты: он хранится в месте, указанном ниже, пока его не вернёт одна "
     "из следующих проверок. Освободите имя, затем снова запустите проверку.",
     "Прежняя проверка была остановлена, когда удаляла свой тестовый файл %1. Теперь Tarvolin "
     "удалил этот файл.",
     "Прежняя проверка была остановлена, когда удаляла свой тестовый файл %1, который с тех пор "
     "кто-то переименовал: он находится в месте, указанном ниже. Удалите его самостоятельно."},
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
     "en el volumen y, a continuación, vuelva a iniciar el análisis.",
     "Otro análisis de Tarvolin está usando el archivo de prueba %1, por lo que este análisis no "
     "lo escribió. Vuelva a iniciar el análisis cuando ese análisis haya terminado.",
     "Un análisis anterior se detuvo mientras eliminaba su archivo de prueba %1 y había quitado de "
     "ese nombre un archivo que no era suyo. Tarvolin lo ha devuelto: ahora está en la ubicación "
     "que se muestra abajo.",
     "Un análisis anterior se detuvo mientras eliminaba su archivo de prueba %1 y había quitado de "
     "ese nombre un archivo que no era suyo. Tarvolin no pudo devolverlo, ya que ese nombre y "
     "todos los nombres junto a él están ocupados: se conserva en la ubicación que se muestra "
     "abajo hasta que un análisis posterior lo devuelva. Libere el nombre y, a continuación, "
     "vuelva a iniciar el análisis.",
     "Un análisis anterior se detuvo mientras eliminaba su archivo de prueba %1. Tarvolin ha "
     "eliminado ahora ese archivo.",
     "Un análisis anterior se detuvo mientras eliminaba su archivo de prueba %1, al que alguien ha "
     "dado otro nombre desde entonces: está en la ubicación que se muestra abajo. Elimínelo usted "
     "mismo."},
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
     "kontrolu znovu.",
     "Jiná kontrola programu Tarvolin používá testovací soubor %1, proto jej tato kontrola "
     "nezapsala. Spusťte kontrolu znovu, až tamta kontrola skončí.",
     "Dřívější kontrola byla zastavena během mazání svého testovacího souboru %1 a odebrala z "
     "tohoto názvu soubor, který nebyl její. Tarvolin jej vrátil: nyní je na místě uvedeném níže.",
     "Dřívější kontrola byla zastavena během mazání svého testovacího souboru %1 a odebrala z "
     "tohoto názvu soubor, který nebyl její. Tarvolin jej nemohl vrátit, protože tento název i "
     "všechny názvy vedle něj jsou obsazené: je uložen na místě uvedeném níže, dokud jej některá "
     "pozdější kontrola nevrátí. Uvolněte název a poté spusťte kontrolu znovu.",
     "Dřívější kontrola byla zastavena během mazání svého testovacího souboru %1. Tarvolin nyní "
     "tento soubor smazal.",
     "Dřívější kontrola byla zastavena během mazání svého testovacího souboru %1, který mezitím "
     "někdo přejmenoval: je na místě uvedeném níže. Smažte jej sami."},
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
     "أخرى.",
     "يستخدم فحص آخر من Tarvolin ملف الاختبار %1، لذا لم يكتبه هذا الفحص. ابدأ الفحص مرة أخرى بعد "
     "انتهاء ذلك الفحص.",
     "تم إيقاف فحص سابق أثناء حذفه ملف الاختبار %1، وكان قد أزاح عن هذا الاسم ملفًا ليس له. أعاده "
     "Tarvolin: وهو الآن في المكان الموضح أدناه.",
     "تم إيقاف فحص سابق أثناء حذفه ملف الاختبار %1، وكان قد أزاح عن هذا الاسم ملفًا ليس له. لم "
     "يتمكن Tarvolin من إعادته، لأن هذا الاسم وكل الأسماء المجاورة له مستخدمة: وهو محفوظ في المكان "
     "الموضح أدناه إلى أن يعيده فحص لاحق. حرّر الاسم، ثم ابدأ الفحص مرة أخرى.",
     "تم إيقاف فحص سابق أثناء حذفه ملف الاختبار %1. وقد حذف Tarvolin هذا الملف الآن.",
     "تم إيقاف فحص سابق أثناء حذفه ملف الاختبار %1، وقد غيّر أحدهم اسمه منذ ذلك الحين: وهو في "
     "المكان الموضح أدناه. احذفه بنفسك."},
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
     "시작하십시오.",
     "다른 Tarvolin 검사가 테스트 파일 %1을(를) 사용하고 있으므로 이번 검사에서 이 파일에 쓰지 "
     "않았습니다. 그 검사가 끝난 다음 검사를 다시 시작하십시오.",
     "이전 검사가 테스트 파일 %1을(를) 삭제하던 중에 중지되었으며, 이 이름에 있던 자신의 것이 아닌 "
     "파일을 옮겨 두었습니다. Tarvolin이 이 파일을 되돌려 놓았습니다. 현재 위치는 아래에 표시된 "
     "곳입니다.",
     "이전 검사가 테스트 파일 %1을(를) 삭제하던 중에 중지되었으며, 이 이름에 있던 자신의 것이 아닌 "
     "파일을 옮겨 두었습니다. 이 이름과 그 옆의 모든 이름이 사용 중이므로 Tarvolin이 이 파일을 "
     "되돌려 놓지 못했습니다. 이후의 검사가 되돌려 놓을 때까지 파일은 아래에 표시된 곳에 "
     "보관됩니다. 이름을 비운 다음 검사를 다시 시작하십시오.",
     "이전 검사가 테스트 파일 %1을(를) 삭제하던 중에 중지되었습니다. Tarvolin이 이제 그 파일을 "
     "삭제했습니다.",
     "이전 검사가 테스트 파일 %1을(를) 삭제하던 중에 중지되었으며, 그 후 누군가 이 파일의 이름을 "
     "바꾸었습니다. 파일은 아래에 표시된 곳에 있습니다. 직접 삭제하십시오."},
}};

// Finds the block by comparing bases one after another; with sixteen blocks and one search for
// each message, no index or sorted order is needed. It returns a reference into the constant
// table, never a copy, so the result stays valid for as long as the program runs.
const RefusalTexts& TextsOf(std::uint16_t languageBase) {
    // The match is exact: a number from inside a block is not rounded down to that block's start,
    // so callers have to pass the start itself.
    for (const RefusalTexts& texts : kRefusalTexts)
        if (texts.languageBase == languageBase) return texts;
    // The fallback is whichever block stands first, so English has to stay at the head of the
    // table; the order of the other blocks makes no difference. A user whose language has no block
    // thus gets an English message and not an empty box.
    return kRefusalTexts.front();
}

// A note of what became of an earlier scan's leftover: its place on this machine is where that
// thing is now, not the file the test names.
bool IsLeftoverNote(TestFileRefusal::Kind kind) {
    using Kind = TestFileRefusal::Kind;
    // TestFileRefusalToolTip asks this before it puts a host path behind the file's name. A new
    // kind of leftover note has to be added here; left out, its tool tip would join the old name
    // and the present place as though they were one file. UndeletedLeftover does not belong in the
    // list although its name is close: that file is still on the volume under the name the message
    // gives, so its two paths go together.
    return kind == Kind::LeftoverGivenBack || kind == Kind::LeftoverKept ||
           kind == Kind::LeftoverDeleted || kind == Kind::LeftoverElsewhere;
}

// "C:" says nothing of where the file is on this machine: its own path follows.
QString NamedFile(const TestFileRefusal& refusal) {
    // The name as the scan gives it stands first, since that is the one the message uses and the
    // one cut out of the tool tip's line. fromStdString reads the bytes as UTF-8, so letters
    // outside ASCII come through.
    QString name = QString::fromStdString(refusal.path);
    // For example, the path "C:\t.bin" with the host path "/mnt/c/t.bin" gives "C:\t.bin
    // (/mnt/c/t.bin)". Without this test an empty host path would leave a bare " ()" behind the
    // name. The one caller has checked the host path already, so the test matters for further uses
    // of this function.
    if (!refusal.hostPath.empty())
        name += QStringLiteral(" (") + QString::fromStdString(refusal.hostPath) + QLatin1Char(')');
    return name;
}

}  // namespace

// Builds the message in two steps: the kind picks a template from the language's block, then the
// file's name goes into its marker. The name is refusal.path alone, without the host path, because
// the place on this machine is shown apart from the message and comes from TestFileOnThisMachine.
// A languageBase without a block gives an English message, and the kind None gives a null QString,
// so an empty result tells the caller that there is nothing to say.
QString TestFileRefusalText(std::uint16_t languageBase, const TestFileRefusal& refusal) {
    const RefusalTexts& texts = TextsOf(languageBase);
    // Set by each case that ends in a break and used once after the switch. NotRecorded and None
    // return earlier, the first because it needs two arguments, the second because it has no text.
    // A case that forgot to set it would hand a null pointer to fromUtf8, which makes an empty
    // string and so a message without words.
    const char* text = nullptr;
    // There is no default, so compilers that check switches over an enum can point at a kind
    // without a case. A default here would silence them and let a new kind go on with a null text.
    switch (refusal.kind) {
        // NotOurs, LeftByStoppedScan and Uncertain share one outcome, a file left as it is, and
        // differ in what is known of its origin. Keep them apart: of the three, only the text of
        // LeftByStoppedScan suggests deleting the file.
        case TestFileRefusal::Kind::NotOurs:
            text = texts.notOurs;
            break;
        case TestFileRefusal::Kind::LeftByStoppedScan:
            text = texts.leftByStoppedScan;
            break;
        case TestFileRefusal::Kind::Uncertain:
            text = texts.uncertain;
            break;
        // This kind and the next concern a file that the scan made or took over, so their texts
        // can tell the user outright to delete it.
        case TestFileRefusal::Kind::Undeleted:
            text = texts.undeleted;
            break;
        case TestFileRefusal::Kind::UndeletedLeftover:
            text = texts.undeletedLeftover;
            break;
        // Returns at once because the shared line after the switch fills one marker only; sent
        // there, this text would show a bare %2 to the user.
        case TestFileRefusal::Kind::NotRecorded:
            // Both values go into a single arg call, which replaces the markers in one pass.
            // Chained calls would search the text again after the path is in it: with a path of
            // "D:/%2/t.bin", the second call would put the folder inside the file's name as well.
            // The order of the arguments counts: first the file for %1, then the folder for %2.
            return QString::fromUtf8(texts.notRecorded)
                .arg(QString::fromStdString(refusal.path), QString::fromStdString(refusal.folder));
        // Like NotRecorded this is about missing space, but on the test file's own volume, so the
        // file's name is enough and one marker does.
        case TestFileRefusal::Kind::VolumeFull:
            text = texts.volumeFull;
            break;
        case TestFileRefusal::Kind::InUse:
            text = texts.inUse;
            break;
        // The four leftover kinds speak of what an earlier scan left, and their %1 is the name of
        // that scan's test file. Where the file is now is not part of the text; it comes from
        // TestFileOnThisMachine, and the texts other than leftoverDeleted refer to it as shown
        // below.
        case TestFileRefusal::Kind::LeftoverGivenBack:
            text = texts.leftoverGivenBack;
            break;
        // LeftoverKept and LeftoverGivenBack begin alike and part in the outcome. Swapping them
        // would tell the user that a file is back while it still lies elsewhere and its name has
        // yet to be freed.
        case TestFileRefusal::Kind::LeftoverKept:
            text = texts.leftoverKept;
            break;
        case TestFileRefusal::Kind::LeftoverDeleted:
            text = texts.leftoverDeleted;
            break;
        case TestFileRefusal::Kind::LeftoverElsewhere:
            text = texts.leftoverElsewhere;
            break;
        // None has nothing to report. It is written out so that the switch covers it and the line
        // below is not reached with a null text; the braces return a null QString.
        case TestFileRefusal::Kind::None:
            return {};
    }
    // Each template that comes here holds %1 and no other marker, so one arg call fills it. arg
    // does not search the inserted path again, so a percent sign in a file's name stays as it is.
    // In a template no digit may follow %1 directly: arg reads up to two digits, and "%12" would
    // be taken for marker 12, leaving the file's name out of place.
    return QString::fromUtf8(text).arg(QString::fromStdString(refusal.path));
}

// Gives the place to show with the message. Mostly that is the file's path on this machine; for
// NotRecorded it is the folder of the records, because the missing space is there and the test
// file was not written. For a leftover note the host path is where the thing lies now, so the last
// line serves those kinds too.
QString TestFileOnThisMachine(const TestFileRefusal& refusal) {
    // Where the records are kept is what the user must free or give back.
    if (refusal.kind == TestFileRefusal::Kind::NotRecorded)
        return QString::fromStdString(refusal.folder);
    // A refusal without a host path gives an empty string here, and the message still names the
    // file by refusal.path. The texts of LeftoverGivenBack, LeftoverKept and LeftoverElsewhere say
    // that the place is shown below, so those kinds rely on the host path being filled in.
    return QString::fromStdString(refusal.hostPath);
}

// Sorts the kinds by whether the user still has something to do. Each refusal outside the two
// named here asks for a step such as moving or deleting a file, freeing space or a name, or
// waiting for another scan. None is not treated apart and would come out as kMessageError, so ask
// for a box only when there is a refusal.
MessageBoxKind TestFileBoxKind(const TestFileRefusal& refusal) {
    // Naming the two kinds that need no action makes the error box the answer for the rest: a kind
    // added later shows as an error until it is listed here. LeftoverKept and LeftoverElsewhere
    // are leftover notes too but stay out, since one asks the user to free a name and the other to
    // delete a file. IsLeftoverNote can therefore not replace this test.
    const bool nothingToDo = refusal.kind == TestFileRefusal::Kind::LeftoverGivenBack ||
                             refusal.kind == TestFileRefusal::Kind::LeftoverDeleted;
    return nothingToDo ? kMessageInformation : kMessageError;
}

// Gives the refusal's own line with the place on this machine put in behind the file's name. The
// line is cut in two around the first occurrence of the path, and NamedFile's result goes between
// the halves. No language goes in: the words are those of refusal.line whatever language the
// message is in. Where the place cannot be added, the line comes back unchanged.
QString TestFileRefusalToolTip(const TestFileRefusal& refusal) {
    const std::string& line = refusal.line;
    // Only the first mention is completed; a path named twice keeps its second mention bare. An
    // empty path is found at offset 0 of any line, so npos alone does not tell that there was no
    // name to look for, and the test below asks for that case by itself.
    const std::size_t at = line.find(refusal.path);
    // For a leftover note the host path is where the file lies now, while the line may give the
    // name it had before, so "name (place)" would join two different places. The npos test also
    // guards the cut below: npos plus the length of the path wraps round, for a path of 8 bytes to
    // 7, and the line would be given whole and then repeated from its byte 7.
    if (refusal.hostPath.empty() || refusal.path.empty() || at == std::string::npos ||
        IsLeftoverNote(refusal.kind))
        return QString::fromStdString(line);
    // Take the line "Skipped C:\t.bin: in use" and the host path "/mnt/c/t.bin": the path starts
    // at 8 and is 8 bytes long, so the halves are "Skipped " and ": in use", and the result is
    // "Skipped C:\t.bin (/mnt/c/t.bin): in use". Offsets count bytes, but a valid UTF-8 path
    // matches valid UTF-8 text only at whole letters, so neither half is cut inside one. When the
    // path ends the line, the second substr starts at the line's length and gives an empty string.
    return QString::fromStdString(line.substr(0, at)) + NamedFile(refusal) +
           QString::fromStdString(line.substr(at + refusal.path.size()));
}

}  // namespace toolbox
