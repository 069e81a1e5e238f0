<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en">
<context>
    <name>vexal::app::monitorUI</name>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln nodes ready.</numerusform>
            <numerusform>%Ln nodes ready.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v of %Ln check</numerusform>
            <numerusform>%v of %Ln checks</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>vexal::app::timeLeft</name>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>About %Ln second left.</numerusform>
            <numerusform>About %Ln seconds left.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>About %Ln minute left.</numerusform>
            <numerusform>About %Ln minutes left.</numerusform>
        </translation>
    </message>
</context>
</TS>
