<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>QTranslator</name>
    <message><source>languageVersion</source><translation>version4.0</translation></message>
    <message><source>languageName</source><translation>English</translation></message>
    <message><source>languageLocale</source><translation>en_US</translation></message>
</context>
<context>
    <name>TranslationsTest</name>
    <message><source>Fehler</source><translation>Error</translation></message>
</context>
</TS>
