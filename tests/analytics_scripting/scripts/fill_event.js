// Builds an event field by field, as a host script would, and reports what each step answered.
var event = new SDMEvent("Test Workflow", "Scripting", "fill", "from_script");
print("constants", SDMEvent.NOT_OBFUSCATED, SDMEvent.UGC_PII_OBFUSCATED);
print("addValue", event.addValue("42"));
print("addSDMData", event.addSDMData("ui", "path", "/menu/file", SDMEvent.NOT_OBFUSCATED));
print("private", event.addSDMData("content", "name", "secret.mov", SDMEvent.UGC_PII_OBFUSCATED));
print("periods", event.addSDMData("foo", "i.have.periods", "yes"));
print("none", event.addSDMDataNone("ui", "section"));
print("log", event.log(), event.log());
try {
  new SDMEvent("Test Workflow", "Scripting", "fill", "x");
  print("no error");
} catch (e) {
  print("caught", e instanceof Error, e.message === "strlen(inSubtypeP) > 1");
}
try {
  event.addSDMData("Foo", "key", "value");
} catch (e) {
  print("caught", e.message);
}
var upTime = AppLaunchMetrics.getProcessUpTime();
print("uptime", typeof upTime, upTime >= 0, Math.floor(upTime) === upTime, AppLaunchMetrics.getProcessUpTime() >= upTime);
