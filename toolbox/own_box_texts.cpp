/*
 * Looks up the wording of a message box by language and message. The wordings sit in a read-only
 * table built at compile time, with one block for each language and the same nine messages in the
 * same order in each block. A lookup turns the message into a position, finds the block whose base
 * equals the requested one and decodes the UTF-8 text at that position. A language without a block
 * gets the English wording from the first block. The order of messages and the place of the
 * English block are therefore both part of the contract.
 */
#include "toolbox/own_box_texts.h"

#include <array>

#include "desktop/string_table.h"

namespace toolbox {
namespace {

// Length of the text list in each block. A new message needs this number raised, a matching
// OwnBoxText value and a wording at the same position in all 16 blocks. The compiler catches only
// one direction: a tenth wording in a block does not compile, while a block with only eight still
// does and leaves its last pointer null. QString::fromUtf8 turns a null pointer into an empty
// string, so that language would show a box without text for the ninth message rather than the
// English wording.
constexpr std::size_t kOwnTextCount = 9;

// One language's wordings with the key that selects them. It is a plain aggregate of a number and
// pointers to string literals, which lets the whole table be constexpr: nothing is built at
// start-up, nothing is freed, and the pointers stay valid for the life of the program. To add a
// language, append a block and raise the table's size from 16 to 17. Raising the size without
// adding the block compiles, but leaves a last entry with base 0 and nine null pointers, and a
// lookup for base 0 would then match it and return an empty string.
struct OwnTexts {
    // Compared for equality only, so the caller has to pass the base of a language block itself.
    // The number of a single text inside that block matches nothing and leads to the English
    // wording. Bases must differ from block to block: the search stops at the first match, and a
    // second block with the same base would never be read.
    std::uint16_t languageBase;
    // Positions 0 to 5 hold the reasons why secure format refuses a drive, 6 asks the user to
    // wait, 7 goes with a web page that did not open and 8 with a package folder that did not
    // open. Texts 7 and 8 end in a colon in each language because an address or folder is to
    // follow. Long wordings are split into adjacent literals, which the compiler joins. A comma
    // lost between two wordings would join them as well, moving each later text up one position
    // and leaving the last pointer null, without an error.
    std::array<const char*, kOwnTextCount> texts;  // in the order of OwnBoxText
};

// Each block names secure format as its texts 2, 13 and 42 do.
constexpr std::array<OwnTexts, 16> kOwnTexts{{
    {desktop::kEnglishBlock,
     {"Secure Format cannot erase the drive that holds the running system.",
      "Secure Format cannot erase this drive: it has mounted volumes. Unmount them and try again.",
      "Secure Format cannot erase this drive: it holds swap space in use. Turn the swap space off "
      "and try again.",
      "Secure Format cannot erase this drive: it belongs to a volume group, an encrypted volume or "
      "a RAID set. Release it and try again.",
      "Secure Format cannot erase this drive: the system keeps it in use (a volume mounted "
      "elsewhere, or still busy after being unmounted, or another program using it). Close what "
      "uses it and try again.",
      "Secure Format cannot erase this drive: the system cannot tell whether it is in use.",
      "Please wait until the running operation has finished.",
      "The desktop could not open the web page. Open this address in your web browser:",
      "The firmware package was saved, but the desktop could not show its folder. Open this "
      "folder in your file manager:"}},
    {desktop::kChineseTraditionalBlock,
     {"安全格式化無法清除存放執行中系統的硬碟。",
      "安全格式化無法清除此硬碟：硬碟上有已掛載的磁碟區。請先卸載後再試一次。",
      "安全格式化無法清除此硬碟：硬碟上有使用中的置換空間。請先關閉置換空間後再試一次。",
      "安全格式化無法清除此硬碟：硬碟屬於磁碟區群組、加密磁碟區或 RAID "
      "陣列。請先將其釋放後再試一次。",
      "安全格式化無法清除此硬碟：系統仍在使用此硬碟（在其他位置掛載的磁碟區、卸載後仍忙碌，或有其他"
      "程式"
      "正在使用）。請關閉使用它的項目後再試一次。",
      "安全格式化無法清除此硬碟：系統無法判斷此硬碟是否正在使用中。", "請等待執行中的作業完成。",
      "桌面無法開啟網頁。請在網頁瀏覽器中開啟此網址：",
      "韌體套件已儲存，但桌面無法顯示其資料夾。請在檔案管理員中開啟此資料夾："}},
    {desktop::kChineseSimplifiedBlock,
     {"安全格式化无法擦除存放正在运行的系统的硬盘。",
      "安全格式化无法擦除此硬盘：硬盘上有已挂载的卷。请先卸载后再试一次。",
      "安全格式化无法擦除此硬盘：硬盘上有正在使用的交换空间。请先关闭交换空间后再试一次。",
      "安全格式化无法擦除此硬盘：硬盘属于卷组、加密卷或 RAID 阵列。请先将其释放后再试一次。",
      "安全格式化无法擦除此硬盘：系统仍在使用此硬盘（在其他位置挂载的卷、卸载后仍忙碌，或有其他程序"
      "正在"
      "使用）。请关闭使用它的程序后再试一次。",
      "安全格式化无法擦除此硬盘：系统无法判断此硬盘是否正在使用。", "请等待正在运行的操作完成。",
      "桌面无法打开网页。请在网页浏览器中打开此地址：",
      "固件包已保存，但桌面无法显示其文件夹。请在文件管理器中打开此文件夹："}},
    {desktop::kJapaneseBlock,
     {"セキュアフォーマットは、実行中のシステムが入っているドライブを消去できません。",
      "セキュアフォーマットはこのドライブを消去できません。マウントされているボリュームがあります。"
      "マウントを解除してから、もう一度お試しください。",
      "セキュアフォーマットはこのドライブを消去できません。使用中のスワップ領域があります。"
      "スワップ領域をオフにしてから、もう一度お試しください。",
      "セキュアフォーマットはこのドライブを消去できません。ボリュームグループ、暗号化ボリューム、"
      "または RAID セットに属しています。解放してから、もう一度お試しください。",
      "セキュアフォーマットはこのドライブを消去できません。システムがこのドライブを使用中です"
      "（別の場所にマウントされたボリューム、マウント解除後もビジー状態、または別のプログラムが"
      "使用中）。使用しているものを閉じてから、もう一度お試しください。",
      "セキュアフォーマットはこのドライブを消去できません。システムはこのドライブが使用中かどうかを"
      "判断できません。",
      "実行中の操作が終了するまでお待ちください。",
      "デスクトップで Web ページを開けませんでした。Web ブラウザーでこのアドレスを開いてください:",
      "ファームウェアパッケージは保存されましたが、デスクトップでそのフォルダーを表示できません"
      "でした。ファイルマネージャーでこのフォルダーを開いてください:"}},
    {desktop::kDanishBlock,
     {"Sikker formatering kan ikke slette det drev, der indeholder det kørende system.",
      "Sikker formatering kan ikke slette dette drev: det har monterede diskenheder. Afmonter "
      "dem, og prøv igen.",
      "Sikker formatering kan ikke slette dette drev: det indeholder swapplads, der er i brug. "
      "Slå swappladsen fra, og prøv igen.",
      "Sikker formatering kan ikke slette dette drev: det tilhører en diskenhedsgruppe, en "
      "krypteret diskenhed eller et RAID-sæt. Frigiv det, og prøv igen.",
      "Sikker formatering kan ikke slette dette drev: systemet holder det i brug (en diskenhed "
      "monteret et andet sted, stadig optaget efter afmontering, eller et andet program, der "
      "bruger det). Luk det, der bruger det, og prøv igen.",
      "Sikker formatering kan ikke slette dette drev: systemet kan ikke afgøre, om det er i brug.",
      "Vent, til den igangværende handling er afsluttet.",
      "Skrivebordet kunne ikke åbne websiden. Åbn denne adresse i din webbrowser:",
      "Firmwarepakken blev gemt, men skrivebordet kunne ikke vise dens mappe. Åbn denne mappe i "
      "din filhåndtering:"}},
    {desktop::kDutchBlock,
     {"Veilig formatteren kan de schijf met het actieve systeem niet wissen.",
      "Veilig formatteren kan deze schijf niet wissen: er staan gekoppelde volumes op. Ontkoppel "
      "ze en probeer het opnieuw.",
      "Veilig formatteren kan deze schijf niet wissen: er staat wisselgeheugen (swap) op dat in "
      "gebruik is. Schakel het wisselgeheugen uit en probeer het opnieuw.",
      "Veilig formatteren kan deze schijf niet wissen: ze hoort bij een volumegroep, een "
      "versleuteld volume of een RAID-set. Geef haar vrij en probeer het opnieuw.",
      "Veilig formatteren kan deze schijf niet wissen: het systeem houdt haar in gebruik (een "
      "volume dat elders is gekoppeld, nog bezet na het ontkoppelen, of een ander programma dat "
      "haar gebruikt). Sluit af wat haar gebruikt en probeer het opnieuw.",
      "Veilig formatteren kan deze schijf niet wissen: het systeem kan niet bepalen of ze in "
      "gebruik is.",
      "Wacht tot de lopende bewerking is voltooid.",
      "Het bureaublad kon de webpagina niet openen. Open dit adres in uw webbrowser:",
      "Het firmwarepakket is opgeslagen, maar het bureaublad kon de map niet tonen. Open deze map "
      "in uw bestandsbeheerder:"}},
    {desktop::kFrenchBlock,
     {"Le formatage sécurisé ne peut pas effacer le lecteur qui contient le système en cours "
      "d'exécution.",
      "Le formatage sécurisé ne peut pas effacer ce lecteur\u00a0: il comporte des volumes "
      "montés. Démontez-les, puis réessayez.",
      "Le formatage sécurisé ne peut pas effacer ce lecteur\u00a0: il contient un espace "
      "d'échange (swap) en cours d'utilisation. Désactivez l'espace d'échange, puis réessayez.",
      "Le formatage sécurisé ne peut pas effacer ce lecteur\u00a0: il fait partie d'un groupe de "
      "volumes, d'un volume chiffré ou d'un ensemble RAID. Libérez-le, puis réessayez.",
      "Le formatage sécurisé ne peut pas effacer ce lecteur\u00a0: le système le maintient en "
      "cours d'utilisation (un volume monté ailleurs, encore occupé après avoir été démonté, ou "
      "un autre programme qui l'utilise). Fermez ce qui l'utilise, puis réessayez.",
      "Le formatage sécurisé ne peut pas effacer ce lecteur\u00a0: le système ne peut pas "
      "déterminer s'il est en cours d'utilisation.",
      "Veuillez patienter jusqu'à la fin de l'opération en cours.",
      "Le bureau n'a pas pu ouvrir la page web. Ouvrez cette adresse dans votre navigateur "
      "web\u00a0:",
      "Le paquet du micrologiciel a été enregistré, mais le bureau n'a pas pu afficher son "
      "dossier. Ouvrez ce dossier dans votre gestionnaire de fichiers\u00a0:"}},
    {desktop::kGermanBlock,
     {"Sicheres Formatieren kann das Laufwerk mit dem laufenden System nicht löschen.",
      "Sicheres Formatieren kann dieses Laufwerk nicht löschen: Es hat eingehängte Datenträger. "
      "Hängen Sie sie aus und versuchen Sie es erneut.",
      "Sicheres Formatieren kann dieses Laufwerk nicht löschen: Es enthält Auslagerungsspeicher "
      "(Swap), der verwendet wird. Schalten Sie den Auslagerungsspeicher ab und versuchen Sie es "
      "erneut.",
      "Sicheres Formatieren kann dieses Laufwerk nicht löschen: Es gehört zu einer "
      "Volume-Gruppe, einem verschlüsselten Datenträger oder einem RAID-Verbund. Geben Sie es "
      "frei und versuchen Sie es erneut.",
      "Sicheres Formatieren kann dieses Laufwerk nicht löschen: Das System hält es in Gebrauch "
      "(ein anderswo eingehängter Datenträger, nach dem Aushängen noch belegt, oder ein anderes "
      "Programm, das es verwendet). Schließen Sie, was es verwendet, und versuchen Sie es erneut.",
      "Sicheres Formatieren kann dieses Laufwerk nicht löschen: Das System kann nicht "
      "feststellen, ob es verwendet wird.",
      "Bitte warten Sie, bis der laufende Vorgang abgeschlossen ist.",
      "Der Desktop konnte die Webseite nicht öffnen. Öffnen Sie diese Adresse in Ihrem "
      "Webbrowser:",
      "Das Firmware-Paket wurde gespeichert, aber der Desktop konnte seinen Ordner nicht "
      "anzeigen. Öffnen Sie diesen Ordner in Ihrer Dateiverwaltung:"}},
    {desktop::kItalianBlock,
     {"La formattazione sicura non può cancellare l'unità che contiene il sistema in esecuzione.",
      "La formattazione sicura non può cancellare questa unità: contiene volumi montati. "
      "Smontali e riprova.",
      "La formattazione sicura non può cancellare questa unità: contiene spazio di swap in uso. "
      "Disattiva lo spazio di swap e riprova.",
      "La formattazione sicura non può cancellare questa unità: appartiene a un gruppo di volumi, "
      "a un volume crittografato o a un set RAID. Rilasciala e riprova.",
      "La formattazione sicura non può cancellare questa unità: il sistema la tiene in uso (un "
      "volume montato altrove, ancora occupata dopo lo smontaggio, o un altro programma che la "
      "usa). Chiudi ciò che la usa e riprova.",
      "La formattazione sicura non può cancellare questa unità: il sistema non riesce a stabilire "
      "se è in uso.",
      "Attendi il termine dell'operazione in corso.",
      "Il desktop non è riuscito ad aprire la pagina web. Apri questo indirizzo nel tuo browser "
      "web:",
      "Il pacchetto firmware è stato salvato, ma il desktop non è riuscito a mostrarne la "
      "cartella. Apri questa cartella nel tuo file manager:"}},
    {desktop::kPolishBlock,
     {"Bezpieczne formatowanie nie może wymazać napędu, na którym znajduje się uruchomiony "
      "system.",
      "Bezpieczne formatowanie nie może wymazać tego napędu: ma zamontowane woluminy. Odmontuj je "
      "i spróbuj ponownie.",
      "Bezpieczne formatowanie nie może wymazać tego napędu: zawiera używany obszar wymiany "
      "(swap). Wyłącz obszar wymiany i spróbuj ponownie.",
      "Bezpieczne formatowanie nie może wymazać tego napędu: należy do grupy woluminów, "
      "zaszyfrowanego woluminu lub zestawu RAID. Zwolnij go i spróbuj ponownie.",
      "Bezpieczne formatowanie nie może wymazać tego napędu: system nadal go używa (wolumin "
      "zamontowany w innym miejscu, napęd nadal zajęty po odmontowaniu lub inny program, który go "
      "używa). Zamknij to, co go używa, i spróbuj ponownie.",
      "Bezpieczne formatowanie nie może wymazać tego napędu: system nie potrafi ustalić, czy jest "
      "on używany.",
      "Poczekaj, aż trwająca operacja się zakończy.",
      "Pulpit nie mógł otworzyć strony internetowej. Otwórz ten adres w przeglądarce "
      "internetowej:",
      "Pakiet oprogramowania układowego został zapisany, ale pulpit nie mógł pokazać jego "
      "folderu. Otwórz ten folder w menedżerze plików:"}},
    {desktop::kPortugueseBlock,
     {"A formatação segura não pode apagar a unidade que contém o sistema em execução.",
      "A formatação segura não pode apagar esta unidade: tem volumes montados. Desmonte-os e "
      "tente novamente.",
      "A formatação segura não pode apagar esta unidade: contém espaço de troca (swap) em "
      "utilização. Desative o espaço de troca e tente novamente.",
      "A formatação segura não pode apagar esta unidade: pertence a um grupo de volumes, a um "
      "volume encriptado ou a um conjunto RAID. Liberte-a e tente novamente.",
      "A formatação segura não pode apagar esta unidade: o sistema mantém-na em utilização (um "
      "volume montado noutro local, ainda ocupada depois de desmontada, ou outro programa a "
      "utilizá-la). Feche o que a está a utilizar e tente novamente.",
      "A formatação segura não pode apagar esta unidade: o sistema não consegue determinar se "
      "está em utilização.",
      "Aguarde até que a operação em curso termine.",
      "O ambiente de trabalho não conseguiu abrir a página web. Abra este endereço no seu "
      "navegador web:",
      "O pacote de firmware foi guardado, mas o ambiente de trabalho não conseguiu mostrar a sua "
      "pasta. Abra esta pasta no seu gestor de ficheiros:"}},
    {desktop::kRussianBlock,
     {"Безопасное форматирование не может стереть диск, на котором находится работающая "
      "система.",
      "Безопасное форматирование не может стереть этот диск: на нём есть смонтированные тома. "
      "Отмонтируйте их и повторите попытку.",
      "Безопасное форматирование не может стереть этот диск: на нём используется область "
      "подкачки. Отключите область подкачки и повторите попытку.",
      "Безопасное форматирование не может стереть этот диск: он входит в группу томов, "
      "зашифрованный том или RAID-массив. Освободите его и повторите попытку.",
      "Безопасное форматирование не может стереть этот диск: система продолжает его "
      "использовать (том, смонтированный в другом месте, диск всё ещё занят после "
      "отмонтирования, или его использует другая программа). Закройте то, что его использует, "
      "и повторите попытку.",
      "Безопасное форматирование не может стереть этот диск: система не может определить, "
      "используется ли он.",
      "Дождитесь завершения выполняемой операции.",
      "Рабочему столу не удалось открыть веб-страницу. Откройте этот адрес в веб-браузере:",
      "Пакет микропрограммы сохранён, но рабочему столу не удалось показать его папку. Откройте "
      "эту папку в файловом менеджере:"}},
    {desktop::kSpanishBlock,
     {"El formateo seguro no puede borrar la unidad que contiene el sistema en ejecución.",
      "El formateo seguro no puede borrar esta unidad: tiene volúmenes montados. Desmóntelos y "
      "vuelva a intentarlo.",
      "El formateo seguro no puede borrar esta unidad: contiene espacio de intercambio (swap) en "
      "uso. Desactive el espacio de intercambio y vuelva a intentarlo.",
      "El formateo seguro no puede borrar esta unidad: pertenece a un grupo de volúmenes, a un "
      "volumen cifrado o a un conjunto RAID. Libérela y vuelva a intentarlo.",
      "El formateo seguro no puede borrar esta unidad: el sistema la mantiene en uso (un volumen "
      "montado en otro lugar, todavía ocupada después de desmontarla, u otro programa que la "
      "usa). Cierre lo que la esté usando y vuelva a intentarlo.",
      "El formateo seguro no puede borrar esta unidad: el sistema no puede determinar si está en "
      "uso.",
      "Espere hasta que termine la operación en curso.",
      "El escritorio no pudo abrir la página web. Abra esta dirección en su navegador web:",
      "El paquete de firmware se guardó, pero el escritorio no pudo mostrar su carpeta. Abra esta "
      "carpeta en su administrador de archivos:"}},
    {desktop::kCzechBlock,
     {"Bezpečné formátování nemůže vymazat jednotku, na které je spuštěný systém.",
      "Bezpečné formátování nemůže vymazat tuto jednotku: má připojené svazky. Odpojte je a "
      "zkuste to znovu.",
      "Bezpečné formátování nemůže vymazat tuto jednotku: obsahuje používaný odkládací prostor "
      "(swap). Vypněte odkládací prostor a zkuste to znovu.",
      "Bezpečné formátování nemůže vymazat tuto jednotku: patří do skupiny svazků, šifrovaného "
      "svazku nebo sady RAID. Uvolněte ji a zkuste to znovu.",
      "Bezpečné formátování nemůže vymazat tuto jednotku: systém ji stále používá (svazek "
      "připojený jinde, jednotka je po odpojení stále zaneprázdněná nebo ji používá jiný "
      "program). Zavřete to, co ji používá, a zkuste to znovu.",
      "Bezpečné formátování nemůže vymazat tuto jednotku: systém nedokáže určit, zda se "
      "používá.",
      "Počkejte, až probíhající operace skončí.",
      "Pracovní plocha nemohla otevřít webovou stránku. Otevřete tuto adresu ve webovém "
      "prohlížeči:",
      "Balíček firmwaru byl uložen, ale pracovní plocha nemohla zobrazit jeho složku. Otevřete "
      "tuto složku ve správci souborů:"}},
    {desktop::kArabicBlock,
     {"لا يمكن للتهيئة الآمنة مسح المحرك الذي يحمل النظام قيد التشغيل.",
      "لا يمكن للتهيئة الآمنة مسح هذا المحرك: توجد عليه وحدات تخزين موصولة. افصلها ثم حاول مرة "
      "أخرى.",
      "لا يمكن للتهيئة الآمنة مسح هذا المحرك: يحمل مساحة تبديل قيد الاستخدام. أوقف مساحة التبديل "
      "ثم حاول مرة أخرى.",
      "لا يمكن للتهيئة الآمنة مسح هذا المحرك: ينتمي إلى مجموعة وحدات تخزين أو وحدة تخزين مشفرة أو "
      "مجموعة RAID. حرّره ثم حاول مرة أخرى.",
      "لا يمكن للتهيئة الآمنة مسح هذا المحرك: يبقيه النظام قيد الاستخدام (وحدة تخزين موصولة في "
      "مكان آخر، أو لا يزال مشغولًا بعد فصله، أو برنامج آخر يستخدمه). أغلق ما يستخدمه ثم حاول مرة "
      "أخرى.",
      "لا يمكن للتهيئة الآمنة مسح هذا المحرك: لا يستطيع النظام معرفة ما إذا كان قيد الاستخدام.",
      "يرجى الانتظار حتى تنتهي العملية الجارية.",
      "تعذر على سطح المكتب فتح صفحة الويب. افتح هذا العنوان في متصفح الويب:",
      "تم حفظ حزمة البرنامج الثابت، لكن تعذر على سطح المكتب عرض مجلدها. افتح هذا المجلد في مدير "
      "الملفات:"}},
    {desktop::kKoreanBlock,
     {"보안 포맷은 실행 중인 시스템이 있는 드라이브를 지울 수 없습니다.",
      "보안 포맷은 이 드라이브를 지울 수 없습니다. 마운트된 볼륨이 있습니다. 마운트를 해제한 후 "
      "다시 "
      "시도하십시오.",
      "보안 포맷은 이 드라이브를 지울 수 없습니다. 사용 중인 스왑 공간이 있습니다. 스왑 공간을 끈 "
      "후 "
      "다시 시도하십시오.",
      "보안 포맷은 이 드라이브를 지울 수 없습니다. 볼륨 그룹, 암호화된 볼륨 또는 RAID 세트에 속해 "
      "있습니다. 해제한 후 다시 시도하십시오.",
      "보안 포맷은 이 드라이브를 지울 수 없습니다. 시스템이 이 드라이브를 사용 중입니다(다른 "
      "위치에 "
      "마운트된 볼륨, 마운트 해제 후에도 사용 중인 상태, 또는 이 드라이브를 사용하는 다른 "
      "프로그램). 사용 중인 항목을 닫은 후 다시 시도하십시오.",
      "보안 포맷은 이 드라이브를 지울 수 없습니다. 시스템에서 이 드라이브가 사용 중인지 확인할 수 "
      "없습니다.",
      "실행 중인 작업이 끝날 때까지 기다려 주십시오.",
      "데스크톱에서 웹 페이지를 열 수 없습니다. 웹 브라우저에서 이 주소를 여십시오:",
      "펌웨어 패키지는 저장되었지만 데스크톱에서 해당 폴더를 표시할 수 없습니다. 파일 관리자에서 "
      "이 "
      "폴더를 여십시오:"}},
}};

}  // namespace

// Returns the wording of one message in one language. For example, with desktop::kGermanBlock and
// a message of value 6 the loop passes seven blocks, matches the eighth and returns "Bitte warten
// Sie, bis der laufende Vorgang abgeschlossen ist." An unknown base with the same message returns
// "Please wait until the running operation has finished." The result is a decoded string of its
// own, not a view of the table, and the caller may extend or keep it. The function changes no
// shared state, so calls need no particular order and no lock.
QString OwnBoxTextOf(std::uint16_t languageBase, OwnBoxText text) {
    // The enumerator's value is used directly as the array position, so the values have to run
    // from 0 to 8 without gaps, in the order of the wordings. Inserting an enumerator in the
    // middle shifts all later messages to the wrong text unless each block gets its new wording at
    // the same place. The array's operator[] does not check its bounds: a value of 9 or more would
    // read past the list. The position is worked out once and serves both returns, so the fallback
    // shows the same message, just in English.
    const auto index = static_cast<std::size_t>(text);
    // A linear search by reference, which copies no block and makes at most 16 comparisons, the
    // last of them for Korean. Apart from the first block, which doubles as the fallback, the
    // blocks can therefore stand in any order. The texts are UTF-8 bytes and have to be decoded as
    // such: read as Latin-1, each accented letter would turn into two wrong characters and the
    // Cyrillic, Arabic and East Asian texts would be unreadable. The escaped no-break space in the
    // French block passes through the same decoding and keeps the colon on the line of the word
    // before it.
    for (const OwnTexts& block : kOwnTexts)
        if (block.languageBase == languageBase) return QString::fromUtf8(block.texts[index]);
    // Reached only when no block has the requested base, so a language the table does not know
    // still gets a readable message instead of an empty box. It relies on English being the first
    // block: sorting the table or putting another language in front would change the fallback
    // language without any compile error. The fallback works for a whole language, not for a
    // single text. Once a block has matched, its own entry is returned even if that entry is null,
    // so a wording still to be translated should hold the English text in its place.
    return QString::fromUtf8(kOwnTexts.front().texts[index]);
}

}  // namespace toolbox
