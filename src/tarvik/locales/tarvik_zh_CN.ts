<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
  <context>
    <name>Kavrel</name>
    <message>
      <source>Unset</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Set</source>
      <translation type="unfinished" />
    </message>
    <message>
      <source>Kavrel has no attribute</source>
      <translation type="unfinished" />
    </message>
  </context>
  <context>
    <name>Lumret</name>
    <message>
      <source>Warning</source>
      <translation type="unfinished" />
    </message>
  </context>
</TS>
