<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="cs_CZ">
<context>
    <name>TArchiveBrowser</name>
    <message>
        <location filename="../archive_browser.cpp" line="377"/>
        <location filename="../archive_browser.cpp" line="379"/>
        <source>Filtr názvů</source>
        <translation>Filter names</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="384"/>
        <source>Složky archívu</source>
        <translation>Archive folders</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="399"/>
        <source>Položky archívu</source>
        <translation>Archive entries</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="426"/>
        <source>&amp;Rozbalit do…</source>
        <translation>&amp;Unpack to…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="427"/>
        <source>&amp;Otevřít</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="428"/>
        <source>&amp;Testovat archív</source>
        <translation>&amp;Test archive</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="429"/>
        <source>&amp;Přejmenovat…</source>
        <translation>&amp;Rename…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="430"/>
        <source>O&amp;dstranit</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="432"/>
        <source>Rozbalit do</source>
        <translation>Unpack to</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="435"/>
        <source>Přejmenovat</source>
        <translation>Rename</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="436"/>
        <source>Nový název položky &apos;%1&apos;:</source>
        <translation>New name of &apos;%1&apos;:</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="555"/>
        <source>Archív %1</source>
        <translation>Archive %1</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="556"/>
        <source>Čte se obsah archívu…</source>
        <translation>Reading the archive&apos;s contents…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="575"/>
        <source>Obsah archívu se nepodařilo přečíst: %1</source>
        <translation>The archive&apos;s contents could not be read: %1</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="623"/>
        <source>(všechny položky)</source>
        <translation>(all entries)</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="614"/>
        <source>Položek: %1, celkem %2 (v archívu %3)</source>
        <translation>Entries: %1, total %2 (%3 in the archive)</translation>
    </message>
</context>
<context>
    <name>TBrowserModel</name>
    <message>
        <location filename="../archive_browser.cpp" line="327"/>
        <source>Název</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="328"/>
        <source>Velikost</source>
        <translation>Size</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="329"/>
        <source>Změněno</source>
        <translation>Modified</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="330"/>
        <source>Atributy</source>
        <translation>Attributes</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="331"/>
        <source>Odkaz</source>
        <translation>Link</translation>
    </message>
</context>
<context>
    <name>TPathEdit</name>
    <message>
        <location filename="../path_edits.cpp" line="21"/>
        <source>Vybrat soubor</source>
        <translation>Choose file</translation>
    </message>
    <message>
        <location filename="../path_edits.cpp" line="21"/>
        <source>Vybrat adresář</source>
        <translation>Choose folder</translation>
    </message>
</context>
<context>
    <name>TfmMainForm</name>
    <message>
        <location filename="../fMainForm.cpp" line="42"/>
        <source>tyto informace zatím nebyly archiv vyžádány</source>
        <translation>this information has not been requested yet</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="47"/>
        <source>obsah archivu se načítá…</source>
        <translation>reading the archive&apos;s contents…</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="70"/>
        <source>TZabalko - demo ...</source>
        <translation>TZabalko - demo ...</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="90"/>
        <source>Archív je v pořádku.</source>
        <translation>The archive is OK.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="93"/>
        <source>Komprese byla úspěšně dokončena.</source>
        <translation>Packing finished successfully.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="99"/>
        <source>Dekomprese byla úspěšně dokončena.</source>
        <translation>Unpacking finished successfully.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="103"/>
        <source>Archív byl úspěšně změněn.</source>
        <translation>The archive was changed successfully.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="125"/>
        <source>O&amp;vládání</source>
        <translation>C&amp;ontrols</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="126"/>
        <source>&amp;Komprimovat</source>
        <translation>&amp;Pack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="127"/>
        <source>Zkomprimovat vybrané soubory do zvoleného archívu</source>
        <translation>Pack the chosen files into the given archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="128"/>
        <source>&amp;Dekomprimovat</source>
        <translation>&amp;Unpack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="129"/>
        <source>Dekomprimovat zvolený archív do vybraného cílového adresáře</source>
        <translation>Unpack the given archive into the chosen target folder</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="131"/>
        <source>&amp;Informace</source>
        <translation>&amp;Information</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="132"/>
        <source>Zobrazit obsah zadaného archívu</source>
        <translation>Show the contents of the given archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="140"/>
        <source>Nastav&amp;ení</source>
        <translation>S&amp;ettings</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="143"/>
        <source>Volitelná</source>
        <translation>Default</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="143"/>
        <source>Nejrychlejší</source>
        <translation>Fastest</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="143"/>
        <source>Nejlepší</source>
        <translation>Best</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="144"/>
        <source>Žádná</source>
        <translation>None</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="146"/>
        <source>Potřebné pro kompresy</source>
        <translation>Needed for packing</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="149"/>
        <source>Archivy (*.zlb)|*.zlb|Všechny soubory (*.*)|*.*</source>
        <translation>Archives (*.zlb)|*.zlb|All files (*.*)|*.*</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="150"/>
        <source>Potřebné pro kompresy i dekompresy</source>
        <translation>Needed for packing and unpacking</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="156"/>
        <source>Potřebné pro kompresy i dekompresy
Heslo archív nešifruje: jen brání jeho čtení tímto programem. Obsah si kdokoli přečte jiným nástrojem pro zlib.</source>
        <translation>Needed for packing and unpacking
The password does not encrypt the archive: it only keeps this program from reading it. Anyone can read the contents with another zlib tool.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="161"/>
        <source>Potřebné pro dekompresy</source>
        <translation>Needed for unpacking</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="163"/>
        <source>&amp;Míra komprese:</source>
        <translation>Compression &amp;level:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="164"/>
        <source>&amp;Soubor s archivem:</source>
        <translation>Archive &amp;file:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="165"/>
        <source>&amp;Heslo:</source>
        <translation>Pass&amp;word:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="166"/>
        <source>&amp;Cílový adresář:</source>
        <translation>&amp;Target folder:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="183"/>
        <source>Obsah vybraného &amp;archivu</source>
        <translation>Contents of the selected a&amp;rchive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="201"/>
        <source>Souboroy &amp;na disku (pro přidání mezi soubory pro kompresy)</source>
        <translation>Files on di&amp;sk (to add to the files to pack)</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="220"/>
        <source>&amp;Přidat -&gt;</source>
        <translation>&amp;Add -&gt;</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="221"/>
        <source>Přidat vybrané soubory mezi soubory vybrané pro kompresi (Ctrl a Shift vybírají více souborů)</source>
        <translation>Add the selected files to the files to pack (Ctrl and Shift select several files)</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="224"/>
        <source>&lt;- &amp;Odebrat</source>
        <translation>&lt;- Re&amp;move</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="225"/>
        <source>Odebrat vybrané soubory ze souborů vybraných pro kompresi</source>
        <translation>Remove the selected files from the files to pack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="239"/>
        <source>Sou&amp;bory pro kompresi</source>
        <translation>Files to pa&amp;ck</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="314"/>
        <source>Obsah vybraného archivu</source>
        <translation>Contents of the selected archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="315"/>
        <source>Složky na disku</source>
        <translation>Folders on disk</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="316"/>
        <source>Soubory ve zvolené složce</source>
        <translation>Files in the chosen folder</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="317"/>
        <source>Disk</source>
        <translation>Disk</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="318"/>
        <source>Soubory pro kompresi</source>
        <translation>Files to pack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="322"/>
        <source>Přidat &amp;složku se všemi soubory</source>
        <translation>Add the &amp;folder with all its files</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="327"/>
        <source>Celou složku přidáte pravým tlačítkem (nebo Ctrl++)</source>
        <translation>Add a whole folder with the right mouse button (or Ctrl++)</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="335"/>
        <source>&amp;Rozbalit vybrané</source>
        <translation>&amp;Unpack selected</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="337"/>
        <source>&amp;Otevřít</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="341"/>
        <source>&amp;Přidat do archivu…</source>
        <translation>&amp;Add to archive…</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="343"/>
        <source>O&amp;dstranit z archivu</source>
        <translation>&amp;Delete from archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="351"/>
        <source>Pro&amp;cházet archív…</source>
        <translation>&amp;Browse archive…</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="374"/>
        <source>Heslo</source>
        <translation>Password</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="374"/>
        <source>Archív &apos;%1&apos; je chráněn heslem. Zadejte heslo:</source>
        <translation>Archive &apos;%1&apos; is protected by a password. Enter the password:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="379"/>
        <source>Přidat do archivu</source>
        <translation>Add to archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="509"/>
        <location filename="../fMainForm.cpp" line="790"/>
        <source>Chyba</source>
        <translation>Error</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="510"/>
        <source>Složku &apos;%1&apos; se nepodařilo celou přečíst.
%2: %3</source>
        <translation>Folder &apos;%1&apos; could not be read in full.
%2: %3</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="578"/>
        <source>obsah archivu se nepodařilo přečíst</source>
        <translation>the archive&apos;s contents could not be read</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="581"/>
        <source>není vybrán žádný archív</source>
        <translation>no archive is chosen</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="584"/>
        <source>zadaný archiv neexistuje</source>
        <translation>the given archive does not exist</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="587"/>
        <source>zadaný archiv není platný</source>
        <translation>the given archive is not valid</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="594"/>
        <source>špatné heslo</source>
        <translation>wrong password</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="597"/>
        <source>archív je právě používán</source>
        <translation>the archive is in use</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="611"/>
        <source>Soubor &apos;%1&apos; již existuje a není archívem. Přepsat ho archívem?</source>
        <translation>File &apos;%1&apos; already exists and is not an archive. Overwrite it with an archive?</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="612"/>
        <source>Archív &apos;%1&apos; již existuje. Přepsat?</source>
        <translation>Archive &apos;%1&apos; already exists. Overwrite?</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="613"/>
        <location filename="../fMainForm.cpp" line="755"/>
        <source>Potvrzení</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="687"/>
        <location filename="../fMainForm.cpp" line="738"/>
        <source>Informace</source>
        <translation>Information</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="688"/>
        <source>Odkaz se neotevírá, vede mimo archív: %1</source>
        <translation>A link is not opened: it leads outside the archive: %1</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="773"/>
        <source>Přidat do archívu &apos;%1&apos;: %2?</source>
        <translation>Add to archive &apos;%1&apos;: %2?</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="791"/>
        <source>Složku &apos;%1&apos; se nepodařilo celou přečíst.</source>
        <translation>Folder &apos;%1&apos; could not be read in full.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="826"/>
        <source>Odstranit vybrané položky (%1) z archívu &apos;%2&apos;?</source>
        <translation>Delete the selected entries (%1) from archive &apos;%2&apos;?</translation>
    </message>
</context>
<context>
    <name>TfmPrubeh</name>
    <message>
        <location filename="../fPrubeh.cpp" line="21"/>
        <source>Průběh...</source>
        <translation>Progress...</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="32"/>
        <source>Průběh souboru</source>
        <translation>File progress</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="33"/>
        <source>Průběh celého archívu</source>
        <translation>Whole archive progress</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="43"/>
        <location filename="../fPrubeh.cpp" line="93"/>
        <location filename="../fPrubeh.cpp" line="171"/>
        <source>Pauza</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="45"/>
        <source>&amp;Zrušit</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="131"/>
        <source>%p %  ·  pozastaveno</source>
        <translation>%p %  ·  paused</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="161"/>
        <source>%p %  ·  %1 MB/s  ·  zbývá %2</source>
        <translation>%p %  ·  %1 MB/s  ·  %2 left</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="174"/>
        <source>Pokračovat</source>
        <translation>Continue</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="188"/>
        <source>Potvrzení</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="189"/>
        <source>Skutečně si přejete přerušit operaci před jejím dokončením?</source>
        <translation>Do you really want to stop the operation before it finishes?</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <location filename="../main.cpp" line="53"/>
        <source>Jazyk oken: cs (čeština) nebo en (angličtina). Bez volby jazyk systému.</source>
        <translation>The windows&apos; language: cs (Czech) or en (English). Without it, the system&apos;s language.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="57"/>
        <source>Ukázka komponenty TZabalko: balí soubory do archívu, rozbaluje, testuje a vypisuje jeho obsah.</source>
        <translation>A demo of the TZabalko component: packs files into an archive, unpacks, tests and lists it.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="60"/>
        <source>archiv</source>
        <translation>archive</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="61"/>
        <source>Archív, jehož obsah okno ukáže.</source>
        <translation>The archive whose contents the window shows.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="62"/>
        <source>[archiv]</source>
        <translation>[archive]</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="72"/>
        <source>Nejvýše jeden archív.</source>
        <translation>At most one archive.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="74"/>
        <source>Neznámý jazyk &apos;%1&apos;: cs nebo en.</source>
        <translation>Unknown language &apos;%1&apos;: cs or en.</translation>
    </message>
</context>
</TS>
