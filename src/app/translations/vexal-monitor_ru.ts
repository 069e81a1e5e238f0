<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru">
<context>
    <name>vexal::app::monitorUI</name>
    <message>
        <source>Close</source>
        <translation>Закрыть</translation>
    </message>
    <message>
        <source>Copy link</source>
        <translation>Копировать ссылку</translation>
    </message>
    <message>
        <source>Load nodes</source>
        <translation>Загрузить узлы</translation>
    </message>
    <message>
        <source>Discard upload</source>
        <translation>Отменить отправку</translation>
    </message>
    <message>
        <source>Network checks</source>
        <translation>Проверка сети</translation>
    </message>
    <message>
        <source>Uploads include your source IP. Public reports show a masked address, city, and provider.</source>
        <translation>Отправляемые данные содержат ваш исходный IP-адрес. В публичных отчётах показываются замаскированный адрес, город и провайдер.</translation>
    </message>
    <message>
        <source>%1 © its contributors · GPLv2</source>
        <extracomment>%1 is the route tool&apos;s name, WinMTR or mtr.</extracomment>
        <translation>%1 © его авторы · GPLv2</translation>
    </message>
    <message>
        <source>Reload nodes</source>
        <translation>Обновить узлы</translation>
    </message>
    <message>
        <source>Retry upload</source>
        <translation>Повторить отправку</translation>
    </message>
    <message>
        <source>Run checks</source>
        <translation>Запустить проверки</translation>
    </message>
    <message>
        <source>Loading nodes…</source>
        <translation>Загрузка узлов…</translation>
    </message>
    <message>
        <source>Could not load nodes. %1</source>
        <extracomment>%1 is the system&apos;s or the server&apos;s own reason, in English.</extracomment>
        <translation>Не удалось загрузить узлы. %1</translation>
    </message>
    <message numerus="yes">
        <source>%Ln nodes ready.</source>
        <translation>
            <numerusform>%Ln узел готов.</numerusform>
            <numerusform>%Ln узла готовы.</numerusform>
            <numerusform>%Ln узлов готовы.</numerusform>
        </translation>
    </message>
    <message>
        <source>Uploads are unavailable in this build.</source>
        <translation>В этой сборке отправка недоступна.</translation>
    </message>
    <message>
        <source>Uploading results…</source>
        <translation>Отправка результатов…</translation>
    </message>
    <message>
        <source>Refreshing nodes…</source>
        <translation>Обновление узлов…</translation>
    </message>
    <message>
        <source>Could not refresh nodes. %1</source>
        <translation>Не удалось обновить узлы. %1</translation>
    </message>
    <message numerus="yes">
        <source>%v of %Ln checks</source>
        <translation>
            <numerusform>%v из %Ln проверки</numerusform>
            <numerusform>%v из %Ln проверок</numerusform>
            <numerusform>%v из %Ln проверок</numerusform>
        </translation>
    </message>
    <message>
        <source>Checking %1 (%2 of %3)…</source>
        <translation>Проверка %1 (%2 из %3)…</translation>
    </message>
    <message>
        <source>Upload failed. %1</source>
        <translation>Не удалось отправить результаты. %1</translation>
    </message>
    <message>
        <source>Results uploaded.</source>
        <translation>Результаты отправлены.</translation>
    </message>
    <message>
        <source>Report link copied.</source>
        <translation>Ссылка на отчёт скопирована.</translation>
    </message>
    <message>
        <source>Discard upload?</source>
        <translation>Отменить отправку?</translation>
    </message>
    <message>
        <source>You can review the results until you start the next run.</source>
        <translation>Результаты можно просматривать до начала следующего запуска.</translation>
    </message>
    <message>
        <source>&amp;Yes</source>
        <translation>&amp;Да</translation>
    </message>
    <message>
        <source>&amp;No</source>
        <translation>&amp;Нет</translation>
    </message>
    <message>
        <source>Upload discarded.</source>
        <translation>Отправка отменена.</translation>
    </message>
    <message>
        <source>OK</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Record</source>
        <translation>Запись</translation>
    </message>
    <message>
        <source>Nodes</source>
        <translation>Узлы</translation>
    </message>
    <message>
        <source>One row per node: the route, TCP and Minecraft checks. Enter opens a cell&apos;s details.</source>
        <translation>Одна строка на узел: проверки маршрута, TCP и Minecraft. Клавиша Enter открывает подробности ячейки.</translation>
    </message>
    <message>
        <source>Status</source>
        <translation>Состояние</translation>
    </message>
    <message>
        <source>Checks done</source>
        <translation>Выполнено проверок</translation>
    </message>
    <message>
        <source>Time left</source>
        <translation>Оставшееся время</translation>
    </message>
    <message>
        <source>Report link</source>
        <translation>Ссылка на отчёт</translation>
    </message>
    <message>
        <source>Puts the report link on the clipboard.</source>
        <translation>Копирует ссылку на отчёт в буфер обмена.</translation>
    </message>
    <message>
        <source>Drops the results that could not be uploaded.</source>
        <translation>Удаляет результаты, которые не удалось отправить.</translation>
    </message>
    <message>
        <source>Monitor server</source>
        <translation>Сервер мониторинга</translation>
    </message>
</context>
<context>
    <name>vexal::app::nodeTableModel</name>
    <message>
        <source>Node</source>
        <translation>Узел</translation>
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
        <translation>Маршрут</translation>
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
        <translation>%1 мс</translation>
    </message>
    <message>
        <source>Average %1</source>
        <translation>В среднем %1</translation>
    </message>
    <message>
        <source>Loss %1%</source>
        <translation>Потери %1%</translation>
    </message>
    <message>
        <source>Hops %1</source>
        <translation>Переходов: %1</translation>
    </message>
    <message>
        <source>Connected in %1</source>
        <translation>Подключено за %1</translation>
    </message>
    <message>
        <source>Version %1 · round trip %2</source>
        <extracomment>%1 is the version that the server names, %2 the time its answer took.</extracomment>
        <translation>Версия %1 · пинг %2</translation>
    </message>
    <message>
        <source>Queued</source>
        <translation>В очереди</translation>
    </message>
    <message>
        <source>Running…</source>
        <translation>Проверка…</translation>
    </message>
    <message>
        <source>Failed</source>
        <translation>Ошибка</translation>
    </message>
    <message>
        <source>No reply</source>
        <translation>Нет ответа</translation>
    </message>
    <message>
        <source>DNS failed</source>
        <translation>Ошибка DNS</translation>
    </message>
    <message>
        <source>%1 · %2% loss</source>
        <extracomment>A route&apos;s average time to the node, and the share of probes it lost, as &quot;12% loss&quot;.</extracomment>
        <translation>%1 · %2% потерь</translation>
    </message>
    <message>
        <source>%1, host %2</source>
        <extracomment>A screen reader&apos;s words for a node&apos;s first cell: its name and its host.</extracomment>
        <translation>%1, хост %2</translation>
    </message>
</context>
<context>
    <name>vexal::app::timeLeft</name>
    <message>
        <source>A few seconds left.</source>
        <translation>Осталось несколько секунд.</translation>
    </message>
    <message numerus="yes">
        <source>About %Ln seconds left.</source>
        <translation>
            <numerusform>Осталось около %Ln секунды.</numerusform>
            <numerusform>Осталось около %Ln секунд.</numerusform>
            <numerusform>Осталось около %Ln секунд.</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>About %Ln minutes left.</source>
        <translation>
            <numerusform>Осталось около %Ln минуты.</numerusform>
            <numerusform>Осталось около %Ln минут.</numerusform>
            <numerusform>Осталось около %Ln минут.</numerusform>
        </translation>
    </message>
</context>
</TS>
