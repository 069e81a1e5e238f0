<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Link kopieren</translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation>Nodes laden</translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation>Upload verwerfen</translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation>Netzwerktests</translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation>Uploads enthalten die eigene Quell-IP. Öffentliche Berichte zeigen eine maskierte Adresse, die Stadt und den Provider.</translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation>%1 © seine Mitwirkenden · GPLv2</translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation>Nodes neu laden</translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation>Upload wiederholen</translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation>Tests starten</translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation>Nodes werden geladen…</translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation>Nodes konnten nicht geladen werden. %1</translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln Node bereit.</numerusform>
            <numerusform>%Ln Nodes bereit.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation>Uploads sind in dieser Version nicht verfügbar.</translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation>Ergebnisse werden hochgeladen…</translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation>Nodes werden aktualisiert…</translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation>Nodes konnten nicht aktualisiert werden. %1</translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v von %Ln Test</numerusform>
            <numerusform>%v von %Ln Tests</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation>%1 wird getestet (%2 von %3)…</translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation>Upload fehlgeschlagen. %1</translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation>Ergebnisse hochgeladen.</translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation>Berichtslink kopiert.</translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation>Upload verwerfen?</translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation>Die Ergebnisse bleiben bis zum nächsten Durchlauf einsehbar.</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Ja</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nein</translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation>Upload verworfen.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Datensatz</translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation>Nodes</translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation>Eine Zeile pro Node: Routen-, TCP- und Minecraft-Tests. Die Eingabetaste öffnet die Details einer Zelle.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation>Erledigte Tests</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Verbleibende Zeit</translation>
    </message>
    <message>
        <source>Report link</source>
        <translation>Berichtslink</translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation>Kopiert den Berichtslink in die Zwischenablage.</translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation>Verwirft die Ergebnisse, die nicht hochgeladen werden konnten.</translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation>Monitoring-Server</translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation>Node</translation>
    </message>
    <message>
        <source>MTR</source>
        <translation>MTR</translation>
    </message>
    <message>
        <source>TCP :25565</source>
        <translation>TCP :25565</translation>
    </message>
    <message>
        <source>Minecraft :25565</source>
        <translation>Minecraft :25565</translation>
    </message>
    <message>
        <source>Route</source>
        <translation>Route</translation>
    </message>
    <message>
        <source>TCP</source>
        <translation>TCP</translation>
    </message>
    <message>
        <source>Minecraft</source>
        <translation>Minecraft</translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation>%1 ms</translation>
    </message>
    <message>
        <source>Average %1</source>
        <translation>Durchschnitt %1</translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation>Verlust %1&#x202f;%</translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation>Hops %1</translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation>Verbunden in %1</translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation>Version %1 · Antwortzeit %2</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>Wartet</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>Läuft…</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Fehler</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>Keine Antwort</translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation>DNS-Fehler</translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation>%1 · %2&#x202f;% Verlust</translation>
    </message>
    <message>
        <source>%1, host %2</source>
        <extracomment>A screen reader&apos;s words for a node&apos;s first cell: its name and its host.</extracomment>
        <translation>%1, Host %2</translation>
    </message>
</context>
<context>
    <name>vexal::app::timeLeft</name>
    <message>
        <source>A few seconds left.</source>
        <translation>Noch wenige Sekunden.</translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>Noch etwa %Ln Sekunde.</numerusform>
            <numerusform>Noch etwa %Ln Sekunden.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>Noch etwa %Ln Minute.</numerusform>
            <numerusform>Noch etwa %Ln Minuten.</numerusform>
        </translation>
    </message>
</context>
</TS>
