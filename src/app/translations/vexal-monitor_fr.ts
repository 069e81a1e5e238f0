<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="fr">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation>Fermer</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Copier le lien</translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation>Charger les nœuds</translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation>Abandonner l’envoi</translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation>Tests réseau</translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation>Les envois incluent votre adresse IP source. Les rapports publics affichent une adresse masquée, la ville et le fournisseur d’accès.</translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation>%1 © ses contributeurs · GPLv2</translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation>Recharger les nœuds</translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation>Réessayer l’envoi</translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation>Lancer les tests</translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation>Chargement des nœuds…</translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation>Impossible de charger les nœuds. %1</translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln nœud prêt.</numerusform>
            <numerusform>%Ln nœuds prêts.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation>L’envoi n’est pas disponible dans cette version.</translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation>Envoi des résultats…</translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation>Actualisation des nœuds…</translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation>Impossible d’actualiser les nœuds. %1</translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v sur %Ln test</numerusform>
            <numerusform>%v sur %Ln tests</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation>Test du nœud %1 (%2 sur %3)…</translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation>Échec de l’envoi. %1</translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation>Résultats envoyés.</translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation>Lien du rapport copié.</translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation>Abandonner l’envoi&#x202f;?</translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation>Les résultats restent consultables jusqu’au prochain lancement des tests.</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Oui</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Non</translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation>Envoi abandonné.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Enregistrement</translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation>Nœuds</translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation>Une ligne par nœud&#xa0;: tests de route, TCP et Minecraft. La touche Entrée ouvre les détails d’une cellule.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>État</translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation>Tests effectués</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Temps restant</translation>
    </message>
    <message>
        <source>Report link</source>
        <translation>Lien du rapport</translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation>Copie le lien du rapport dans le presse-papiers.</translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation>Supprime les résultats qui n’ont pas pu être envoyés.</translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation>Serveur de supervision</translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation>Nœud</translation>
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
        <translation>Moyenne %1</translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation>Perte %1&#x202f;%</translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation>Sauts %1</translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation>Connecté en %1</translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation>Version %1 · aller-retour %2</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>En attente</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>En cours…</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Échec</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>Sans réponse</translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation>Échec DNS</translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation>%1 · perte %2&#x202f;%</translation>
    </message>
    <message>
        <source>%1, host %2</source>
        <extracomment>A screen reader&apos;s words for a node&apos;s first cell: its name and its host.</extracomment>
        <translation>%1, hôte %2</translation>
    </message>
</context>
<context>
    <name>vexal::app::timeLeft</name>
    <message>
        <source>A few seconds left.</source>
        <translation>Encore quelques secondes.</translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>Environ %Ln seconde restante.</numerusform>
            <numerusform>Environ %Ln secondes restantes.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>Environ %Ln minute restante.</numerusform>
            <numerusform>Environ %Ln minutes restantes.</numerusform>
        </translation>
    </message>
</context>
</TS>
