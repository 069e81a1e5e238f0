<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="es">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation>Cerrar</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Copiar enlace</translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation>Cargar nodos</translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation>Descartar subida</translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation>Pruebas de red</translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation>Las subidas incluyen tu IP de origen. Los informes públicos muestran una dirección enmascarada, la ciudad y el proveedor.</translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation>%1 © sus colaboradores · GPLv2</translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation>Recargar nodos</translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation>Reintentar subida</translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation>Ejecutar pruebas</translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation>Cargando nodos…</translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation>No se pudieron cargar los nodos. %1</translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln nodo listo.</numerusform>
            <numerusform>%Ln nodos listos.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation>Las subidas no están disponibles en esta compilación.</translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation>Subiendo resultados…</translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation>Actualizando nodos…</translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation>No se pudieron actualizar los nodos. %1</translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v de %Ln prueba</numerusform>
            <numerusform>%v de %Ln pruebas</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation>Probando %1 (%2 de %3)…</translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation>Error al subir. %1</translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation>Resultados subidos.</translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation>Enlace del informe copiado.</translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation>¿Descartar la subida?</translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation>Puedes revisar los resultados hasta que inicies la siguiente ronda de pruebas.</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Sí</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;No</translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation>Subida descartada.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>Aceptar</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Registro</translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation>Nodos</translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation>Una fila por nodo: pruebas de ruta, TCP y Minecraft. Enter abre los detalles de una celda.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Estado</translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation>Pruebas completadas</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Tiempo restante</translation>
    </message>
    <message>
        <source>Report link</source>
        <translation>Enlace del informe</translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation>Copia el enlace del informe al portapapeles.</translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation>Descarta los resultados que no se pudieron subir.</translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation>Servidor de monitoreo</translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation>Nodo</translation>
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
        <translation>Ruta</translation>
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
        <translation>Promedio %1</translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation>Pérdida %1%</translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation>Saltos %1</translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation>Conectado en %1</translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation>Versión %1 · ida y vuelta %2</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>En cola</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>Probando…</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Error</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>Sin respuesta</translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation>Error de DNS</translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation>%1 · pérdida %2%</translation>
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
        <translation>Quedan unos segundos.</translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>Queda aproximadamente %Ln segundo.</numerusform>
            <numerusform>Quedan aproximadamente %Ln segundos.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>Queda aproximadamente %Ln minuto.</numerusform>
            <numerusform>Quedan aproximadamente %Ln minutos.</numerusform>
        </translation>
    </message>
</context>
</TS>
