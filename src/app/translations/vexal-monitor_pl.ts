<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pl">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation>Zamknij</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Kopiuj link</translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation>Wczytaj węzły</translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation>Odrzuć przesyłanie</translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation>Testy sieci</translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation>Przesyłane wyniki zawierają Twój źródłowy adres IP. Publiczne raporty pokazują zamaskowany adres, miasto i dostawcę internetu.</translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation>%1 © jego współtwórcy · GPLv2</translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation>Odśwież węzły</translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation>Ponów przesyłanie</translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation>Uruchom testy</translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation>Wczytywanie węzłów…</translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation>Nie udało się wczytać węzłów. %1</translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln węzeł gotowy.</numerusform>
            <numerusform>%Ln węzły gotowe.</numerusform>
            <numerusform>%Ln węzłów gotowych.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation>Przesyłanie jest niedostępne w tej wersji programu.</translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation>Przesyłanie wyników…</translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation>Odświeżanie węzłów…</translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation>Nie udało się odświeżyć węzłów. %1</translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v z %Ln testu</numerusform>
            <numerusform>%v z %Ln testów</numerusform>
            <numerusform>%v z %Ln testów</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation>Testowanie %1 (%2 z %3)…</translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation>Przesyłanie nie powiodło się. %1</translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation>Przesłano wyniki.</translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation>Skopiowano link do raportu.</translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation>Odrzucić przesyłanie?</translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation>Wyniki możesz przeglądać, dopóki nie uruchomisz kolejnej serii testów.</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Tak</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Nie</translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation>Odrzucono przesyłanie.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Rekord</translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation>Węzły</translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation>Jeden wiersz na węzeł: testy trasy, TCP i Minecrafta. Enter otwiera szczegóły komórki.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Stan</translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation>Wykonane testy</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Pozostały czas</translation>
    </message>
    <message>
        <source>Report link</source>
        <translation>Link do raportu</translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation>Kopiuje link do raportu do schowka.</translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation>Odrzuca wyniki, których nie udało się przesłać.</translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation>Serwer monitorujący</translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation>Węzeł</translation>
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
        <translation>Trasa</translation>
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
        <translation>Średnio %1</translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation>Straty %1%</translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation>Przeskoki: %1</translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation>Połączono w %1</translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation>Wersja %1 · ping %2</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>W kolejce</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>W toku…</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Błąd</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>Nie odpowiada</translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation>Błąd DNS</translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation>%1 · %2% strat</translation>
    </message>
    <message>
        <source>%1, host %2</source>
        <extracomment>A screen reader&apos;s words for a node&apos;s first cell: its name and its host.</extracomment>
        <translation>%1, host %2</translation>
    </message>
</context>
<context>
    <name>vexal::app::timeLeft</name>
    <message>
        <source>A few seconds left.</source>
        <translation>Pozostało kilka sekund.</translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>Pozostało około %Ln sekundy.</numerusform>
            <numerusform>Pozostało około %Ln sekund.</numerusform>
            <numerusform>Pozostało około %Ln sekund.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>Pozostało około %Ln minuty.</numerusform>
            <numerusform>Pozostało około %Ln minut.</numerusform>
            <numerusform>Pozostało około %Ln minut.</numerusform>
        </translation>
    </message>
</context>
</TS>
