// The component's own texts, Czech, exactly as its users know them.
#pragma once

namespace zabalko::msg {

// Compression run.
inline constexpr const char* CompressBusy = "Komprese již probíhá.";
inline constexpr const char* NoTargetFile = "Není zadán cílový soubor.";
inline constexpr const char* NoFilesToCompress = "Nejsou zadány žádné soubory pro kompresi.";
inline constexpr const char* FileNotFound = "Soubor '%s' nebyl nalezen.";
inline constexpr const char* CannotOpenFile = "Soubor '%s' se nepodařilo otevřít.";
inline constexpr const char* FileTooLarge = "Soubor '%s' je pro archív příliš velký.";
inline constexpr const char* TooManyFiles = "Archív může obsahovat nejvýše %s souborů.";
inline constexpr const char* NameNotStorable = "Název souboru '%s' nelze v archívu uložit.";
inline constexpr const char* CannotCreateArchive = "Cílový archív se nepodařilo vytvořit.";
inline constexpr const char* CompressError = "Při kompresi došlo k chybě.";
inline constexpr const char* OutsideBaseDir = "Soubor '%s' neleží v základní složce archívu.";
inline constexpr const char* EncryptNeedsPassword = "Pro zašifrování archívu je třeba zadat heslo.";

// Extraction run and listing.
inline constexpr const char* DeCompressBusy = "Dekomprese již probíhá.";
inline constexpr const char* NoArchive = "Není zadán archív.";
inline constexpr const char* ArchiveNotFound = "Zadaný archív neexistuje.";
inline constexpr const char* NoExtractDir = "Není zadán cílový adresář.";
inline constexpr const char* CannotCreateDir = "Cílový adresář se nepodařilo vytvořit.";
inline constexpr const char* DirNotWritable = "Do cílového adresář nelze zapisovat.";
inline constexpr const char* InvalidArchive = "Byl zadán neplatný archív.";
inline constexpr const char* BadPassword = "Špatné heslo.";
inline constexpr const char* DiskFull = "Na cílovém disku není dostatek volného místa.";
inline constexpr const char* CannotCreateFile = "Soubor '%s' se nepodařilo vytvořit.";
inline constexpr const char* DeCompressError = "Při dekompresi došlo k chybě.";
inline constexpr const char* NotInArchive = "V archívu nebylo nalezeno: %s";

// Integrity test (its other boxes are the extraction's).
inline constexpr const char* TestBusy = "Test archívu již probíhá.";
inline constexpr const char* ArchiveDamaged = "Archív je poškozený.";
inline constexpr const char* TestError = "Při testu archívu došlo k chybě.";

}  // namespace zabalko::msg
