<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- Qt's own texts that its Czech translation (qtbase_cs) lacks, kept by
     hand: the help of the options every Qt program has. -->
<TS version="2.1" language="cs_CZ" sourcelanguage="en">
    <context>
        <name>QCommandLineParser</name>
        <message>
            <source>Displays help on commandline options.</source>
            <translation>Zobrazit nápovědu k volbám příkazové řádky.</translation>
        </message>
        <message>
            <source>Displays help including Qt specific options.</source>
            <translation>Zobrazit nápovědu včetně voleb specifických pro Qt.</translation>
        </message>
    </context>
</TS>
