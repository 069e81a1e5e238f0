<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>OK</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Record</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Status</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Time left</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Report link</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>MTR</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TCP :25565</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minecraft :25565</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Route</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>TCP</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Minecraft</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 ms</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Average %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Queued</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Running…</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No reply</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>%1, host %2</source>
        <extracomment>A screen reader&apos;s words for a node&apos;s first cell: its name and its host.</extracomment>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>vexal::app::timeLeft</name>
    <message>
        <source>A few seconds left.</source>
        <translation type="unfinished"></translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation type="unfinished">
            <numerusform></numerusform>
            <numerusform></numerusform>
        </translation>
    </message>
</context>
</TS>
