// zorvhost --script=host/scripts/analytics-demo.js
// Builds an analytics event from script code, fills it, logs it twice (one event, one "event.guid"), shows a
// format error being caught and reads how long the host has been running.
var event = new SDMEvent("Sample Host", "Scripting", "demo", "analytics_demo");
event.addValue("started");
event.addSDMData("ui", "path", "/scripts/analytics-demo", SDMEvent.NOT_OBFUSCATED);
event.addSDMData("content", "name", "holiday.mov", SDMEvent.UGC_PII_OBFUSCATED);  // sent only as a digest
event.addSDMDataNone("ui", "section");
print("logging the event:", event.log());
print("logging it again:", event.log());

try {
  event.addSDMData("Not Snake Case", "key", "value");
} catch (e) {
  print("format error caught:", e.message);
}

var upTime = AppLaunchMetrics.getProcessUpTime();
print("the host has been running for " + upTime + " ms");
