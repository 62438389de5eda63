<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="cs_CZ">
<context>
    <name>TArchiveBrowser</name>
    <message>
        <location filename="../archive_browser.cpp" line="432"/>
        <location filename="../archive_browser.cpp" line="434"/>
        <source>Filtr názvů</source>
        <translation>Filter names</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="439"/>
        <source>Složky archivu</source>
        <translation>Archive folders</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="454"/>
        <source>Položky archivu</source>
        <translation>Archive entries</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="481"/>
        <location filename="../archive_browser.cpp" line="566"/>
        <source>&amp;Rozbalit do…</source>
        <translation>&amp;Unpack to…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="482"/>
        <source>&amp;Otevřít</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="483"/>
        <source>&amp;Testovat archiv</source>
        <translation>&amp;Test archive</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="484"/>
        <location filename="../archive_browser.cpp" line="567"/>
        <source>&amp;Přejmenovat…</source>
        <translation>&amp;Rename…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="485"/>
        <location filename="../archive_browser.cpp" line="568"/>
        <source>O&amp;dstranit</source>
        <translation>&amp;Delete</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="487"/>
        <source>Přidat &amp;soubory…</source>
        <translation>Add &amp;files…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="488"/>
        <source>Přidat s&amp;ložku…</source>
        <translation>Add f&amp;older…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="489"/>
        <source>Přidat soubory</source>
        <translation>Add files</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="490"/>
        <source>Přidat složku</source>
        <translation>Add folder</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="500"/>
        <source>Rozbalit do</source>
        <translation>Unpack to</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="503"/>
        <source>Přejmenovat</source>
        <translation>Rename</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="504"/>
        <source>Nový název položky &apos;%1&apos;:</source>
        <translation>New name of &apos;%1&apos;:</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="649"/>
        <source>Archiv %1</source>
        <translation>Archive %1</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="701"/>
        <source>Položek: %1 z %3 v archivu, celkem %2</source>
        <translation>Entries: %1 of %3 in the archive, %2 in all</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="543"/>
        <location filename="../archive_browser.cpp" line="650"/>
        <source>Čte se obsah archivu…</source>
        <translation>Reading the archive&apos;s contents…</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="710"/>
        <source>(všechny položky)</source>
        <translation>(all entries)</translation>
    </message>
</context>
<context>
    <name>TBrowserModel</name>
    <message>
        <location filename="../archive_browser.cpp" line="336"/>
        <source>složka</source>
        <translation>folder</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="382"/>
        <source>Název</source>
        <translation>Name</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="383"/>
        <source>Velikost</source>
        <translation>Size</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="384"/>
        <source>Změněno</source>
        <translation>Modified</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="385"/>
        <source>Atributy</source>
        <translation>Attributes</translation>
    </message>
    <message>
        <location filename="../archive_browser.cpp" line="386"/>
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
        <location filename="../fMainForm.cpp" line="44"/>
        <source>tyto informace zatím nebyly archiv vyžádány</source>
        <translation>this information has not been requested yet</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="49"/>
        <source>obsah archivu se načítá…</source>
        <translation>reading the archive&apos;s contents…</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="75"/>
        <source>TZabalko - demo ...</source>
        <translation>TZabalko - demo ...</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="81"/>
        <source>Archiv je v pořádku.</source>
        <translation>The archive is OK.</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="84"/>
        <source>Komprese byla úspěšně dokončena.</source>
        <translation>Packing finished successfully.</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="90"/>
        <source>Dekomprese byla úspěšně dokončena.</source>
        <translation>Unpacking finished successfully.</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="94"/>
        <source>Archiv byl úspěšně změněn.</source>
        <translation>The archive was changed successfully.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="114"/>
        <source>O&amp;vládání</source>
        <translation>C&amp;ontrols</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="115"/>
        <source>&amp;Komprimovat</source>
        <translation>&amp;Pack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="116"/>
        <source>Zkomprimovat vybrané soubory do zvoleného archívu</source>
        <translation>Pack the chosen files into the given archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="117"/>
        <source>&amp;Dekomprimovat</source>
        <translation>&amp;Unpack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="118"/>
        <source>Dekomprimovat zvolený archív do vybraného cílového adresáře</source>
        <translation>Unpack the given archive into the chosen target folder</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="120"/>
        <source>&amp;Informace</source>
        <translation>&amp;Information</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="121"/>
        <source>Zobrazit obsah zadaného archívu</source>
        <translation>Show the contents of the given archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="129"/>
        <source>Nastav&amp;ení</source>
        <translation>S&amp;ettings</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="132"/>
        <source>Volitelná</source>
        <translation>Default</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="132"/>
        <source>Nejrychlejší</source>
        <translation>Fastest</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="132"/>
        <source>Nejlepší</source>
        <translation>Best</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="133"/>
        <source>Žádná</source>
        <translation>None</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="135"/>
        <source>Potřebné pro kompresy</source>
        <translation>Needed for packing</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="138"/>
        <source>Archivy (*.zlb)|*.zlb|Všechny soubory (*.*)|*.*</source>
        <translation>Archives (*.zlb)|*.zlb|All files (*.*)|*.*</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="139"/>
        <location filename="../fMainForm.cpp" line="144"/>
        <source>Potřebné pro kompresy i dekompresy</source>
        <translation>Needed for packing and unpacking</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="152"/>
        <source>Potřebné pro dekompresy</source>
        <translation>Needed for unpacking</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="154"/>
        <source>&amp;Míra komprese:</source>
        <translation>Compression &amp;level:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="155"/>
        <source>&amp;Soubor s archivem:</source>
        <translation>Archive &amp;file:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="156"/>
        <source>&amp;Heslo:</source>
        <translation>Pass&amp;word:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="157"/>
        <source>&amp;Cílový adresář:</source>
        <translation>&amp;Target folder:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="174"/>
        <source>Obsah vybraného &amp;archivu</source>
        <translation>Contents of the selected a&amp;rchive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="192"/>
        <source>Souboroy &amp;na disku (pro přidání mezi soubory pro kompresy)</source>
        <translation>Files on di&amp;sk (to add to the files to pack)</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="211"/>
        <source>&amp;Přidat -&gt;</source>
        <translation>&amp;Add -&gt;</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="212"/>
        <source>Přidat vybrané soubory mezi soubory vybrané pro kompresi (Ctrl a Shift vybírají více souborů)</source>
        <translation>Add the selected files to the files to pack (Ctrl and Shift select several files)</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="215"/>
        <source>&lt;- &amp;Odebrat</source>
        <translation>&lt;- Re&amp;move</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="216"/>
        <source>Odebrat vybrané soubory ze souborů vybraných pro kompresi</source>
        <translation>Remove the selected files from the files to pack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="230"/>
        <source>Sou&amp;bory pro kompresi</source>
        <translation>Files to pa&amp;ck</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="327"/>
        <source>Obsah vybraného archivu</source>
        <translation>Contents of the selected archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="328"/>
        <source>Složky na disku</source>
        <translation>Folders on disk</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="329"/>
        <source>Soubory ve zvolené složce</source>
        <translation>Files in the chosen folder</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="330"/>
        <source>Disk</source>
        <translation>Disk</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="331"/>
        <source>Soubory pro kompresi</source>
        <translation>Files to pack</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="335"/>
        <source>Přidat &amp;složku se všemi soubory</source>
        <translation>Add the &amp;folder with all its files</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="340"/>
        <source>Celou složku přidáte pravým tlačítkem (nebo Ctrl++)</source>
        <translation>Add a whole folder with the right mouse button (or Ctrl++)</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="348"/>
        <source>&amp;Rozbalit vybrané</source>
        <translation>&amp;Unpack selected</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="350"/>
        <source>&amp;Otevřít</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="354"/>
        <source>&amp;Přidat do archivu…</source>
        <translation>&amp;Add to archive…</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="356"/>
        <source>O&amp;dstranit z archivu</source>
        <translation>&amp;Delete from archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="364"/>
        <source>Pro&amp;cházet archiv…</source>
        <translation>&amp;Browse archive…</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="388"/>
        <source>Heslo k archivu &apos;%1&apos; není správné. Zadejte ho znovu:</source>
        <translation>The password of archive &apos;%1&apos; is wrong. Enter it again:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="390"/>
        <source>Heslo</source>
        <translation>Password</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="387"/>
        <source>Archiv &apos;%1&apos; je chráněn heslem. Zadejte heslo:</source>
        <translation>Archive &apos;%1&apos; is protected by a password. Enter the password:</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="395"/>
        <source>Přidat do archivu</source>
        <translation>Add to archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="510"/>
        <source>Šifrovat archiv</source>
        <translation>Encrypt the archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="510"/>
        <source>Nešifrovat archiv</source>
        <translation>Do not encrypt the archive</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="512"/>
        <source>Nový archiv se zašifruje celý (názvy, velikosti, časy i obsah): bez hesla z něj nikdo nic nepřečte, otevře ho jen tento program. Klepnutím šifrování vypnete.</source>
        <translation>A new archive is encrypted whole (names, sizes, times and content): without the password nobody reads anything of it, and only this program opens it. Click to turn encryption off.</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="514"/>
        <source>Heslo archiv nešifruje: jen brání jeho rozbalení tímto programem. Názvy i obsah si kdokoli přečte jiným nástrojem pro zlib. Klepnutím šifrování zapnete.</source>
        <translation>The password does not encrypt the archive: it only keeps this program from unpacking it. Anyone can read the names and the content with another zlib tool. Click to turn encryption on.</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="377"/>
        <location filename="../fMainForm.cpp" line="301"/>
        <source>Chyba</source>
        <translation>Error</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="302"/>
        <source>Složku &apos;%1&apos; se nepodařilo celou přečíst.
%2: %3</source>
        <translation>Folder &apos;%1&apos; could not be read in full.
%2: %3</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="108"/>
        <location filename="../archive_session.cpp" line="120"/>
        <source>obsah archivu se nepodařilo přečíst</source>
        <translation>the archive&apos;s contents could not be read</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="110"/>
        <source>není vybrán žádný archív</source>
        <translation>no archive is chosen</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="112"/>
        <source>zadaný archiv neexistuje</source>
        <translation>the given archive does not exist</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="114"/>
        <source>zadaný archiv není platný</source>
        <translation>the given archive is not valid</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="116"/>
        <source>špatné heslo</source>
        <translation>wrong password</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="118"/>
        <source>archív je právě používán</source>
        <translation>the archive is in use</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="622"/>
        <source>Soubor &apos;%1&apos; již existuje a není archivem. Přepsat ho archivem?</source>
        <translation>File &apos;%1&apos; already exists and is not an archive. Overwrite it with an archive?</translation>
    </message>
    <message>
        <location filename="../fMainForm.cpp" line="623"/>
        <source>Archiv &apos;%1&apos; již existuje. Přepsat?</source>
        <translation>Archive &apos;%1&apos; already exists. Overwrite?</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="32"/>
        <location filename="../archive_session.cpp" line="43"/>
        <location filename="../fMainForm.cpp" line="624"/>
        <source>Potvrzení</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="44"/>
        <source>Soubor &apos;%1&apos; již existuje. Nahradit ho souborem z archivu?</source>
        <translation>File &apos;%1&apos; already exists. Replace it with the file from the archive?</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="46"/>
        <source>&amp;Nahradit</source>
        <translation>&amp;Replace</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="47"/>
        <source>&amp;Přeskočit</source>
        <translation>&amp;Skip</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="48"/>
        <source>Nahradit &amp;vše</source>
        <translation>Replace &amp;all</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="49"/>
        <source>Př&amp;eskočit vše</source>
        <translation>S&amp;kip all</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="50"/>
        <source>&amp;Zrušit</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="208"/>
        <location filename="../archive_session.cpp" line="303"/>
        <source>Informace</source>
        <translation>Information</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="304"/>
        <source>Odkaz se neotevírá, vede mimo archiv: %1</source>
        <translation>A link is not opened: it leads outside the archive: %1</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="359"/>
        <source>Přidat do archivu &apos;%1&apos;: %2?</source>
        <translation>Add to archive &apos;%1&apos;: %2?</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="360"/>
        <source>Přidat do složky &apos;%3&apos; archivu &apos;%1&apos;: %2?</source>
        <translation>Add to folder &apos;%3&apos; of archive &apos;%1&apos;: %2?</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="378"/>
        <source>Složku &apos;%1&apos; se nepodařilo celou přečíst.</source>
        <translation>Folder &apos;%1&apos; could not be read in full.</translation>
    </message>
    <message>
        <location filename="../archive_session.cpp" line="401"/>
        <source>Odstranit vybrané položky (%1) z archivu &apos;%2&apos;?</source>
        <translation>Delete the selected entries (%1) from archive &apos;%2&apos;?</translation>
    </message>
</context>
<context>
    <name>TfmPrubeh</name>
    <message>
        <location filename="../fPrubeh.cpp" line="22"/>
        <source>Průběh...</source>
        <translation>Progress...</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="33"/>
        <source>Průběh souboru</source>
        <translation>File progress</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="34"/>
        <source>Průběh celého archivu</source>
        <translation>Whole archive progress</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="44"/>
        <location filename="../fPrubeh.cpp" line="94"/>
        <location filename="../fPrubeh.cpp" line="173"/>
        <source>Pauza</source>
        <translation>Pause</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="46"/>
        <source>&amp;Zrušit</source>
        <translation>&amp;Cancel</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="132"/>
        <source>%p %  ·  pozastaveno</source>
        <translation>%p %  ·  paused</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="163"/>
        <source>%p %  ·  %1 MB/s  ·  zbývá %2</source>
        <translation>%p %  ·  %1 MB/s  ·  %2 left</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="176"/>
        <source>Pokračovat</source>
        <translation>Continue</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="190"/>
        <source>Potvrzení</source>
        <translation>Confirmation</translation>
    </message>
    <message>
        <location filename="../fPrubeh.cpp" line="191"/>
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
        <source>Ukázka komponenty TZabalko: balí soubory do archivu, rozbaluje, testuje a vypisuje jeho obsah.</source>
        <translation>A demo of the TZabalko component: packs files into an archive, unpacks, tests and lists it.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="60"/>
        <source>archiv</source>
        <translation>archive</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="61"/>
        <source>Archiv, jehož obsah okno ukáže.</source>
        <translation>The archive whose contents the window shows.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="62"/>
        <source>[archiv]</source>
        <translation>[archive]</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="72"/>
        <source>Nejvýše jeden archiv.</source>
        <translation>At most one archive.</translation>
    </message>
    <message>
        <location filename="../main.cpp" line="74"/>
        <source>Neznámý jazyk &apos;%1&apos;: cs nebo en.</source>
        <translation>Unknown language &apos;%1&apos;: cs or en.</translation>
    </message>
</context>
</TS>
