<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="pt_BR">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation>Fechar</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Copiar link</translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation>Carregar nós</translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation>Descartar envio</translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation>Testes de rede</translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation>Os envios incluem seu IP de origem. Os relatórios públicos mostram um endereço mascarado, a cidade e o provedor.</translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation>%1 © seus colaboradores · GPLv2</translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation>Recarregar nós</translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation>Repetir envio</translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation>Executar testes</translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation>Carregando nós…</translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation>Não foi possível carregar os nós. %1</translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln nó pronto.</numerusform>
            <numerusform>%Ln nós prontos.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation>Os envios não estão disponíveis nesta compilação.</translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation>Enviando resultados…</translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation>Atualizando nós…</translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation>Não foi possível atualizar os nós. %1</translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v de %Ln teste</numerusform>
            <numerusform>%v de %Ln testes</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation>Testando %1 (%2 de %3)…</translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation>Falha no envio. %1</translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation>Resultados enviados.</translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation>Link do relatório copiado.</translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation>Descartar envio?</translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation>Você pode revisar os resultados até iniciar a próxima rodada de testes.</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Sim</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Não</translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation>Envio descartado.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Registro</translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation>Nós</translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation>Uma linha por nó: testes de rota, TCP e Minecraft. Enter abre os detalhes de uma célula.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Status</translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation>Testes concluídos</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Tempo restante</translation>
    </message>
    <message>
        <source>Report link</source>
        <translation>Link do relatório</translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation>Copia o link do relatório para a área de transferência.</translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation>Descarta os resultados que não puderam ser enviados.</translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation>Servidor de monitoramento</translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation>Nó</translation>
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
        <translation>Rota</translation>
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
        <translation>Média %1</translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation>Perda %1%</translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation>Saltos %1</translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation>Conectado em %1</translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation>Versão %1 · ida e volta %2</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>Na fila</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>Testando…</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Falha</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>Sem resposta</translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation>Falha de DNS</translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation>%1 · perda %2%</translation>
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
        <translation>Faltam alguns segundos.</translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>Falta cerca de %Ln segundo.</numerusform>
            <numerusform>Faltam cerca de %Ln segundos.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>Falta cerca de %Ln minuto.</numerusform>
            <numerusform>Faltam cerca de %Ln minutos.</numerusform>
        </translation>
    </message>
</context>
</TS>
