// Every line misuses the classes; each must end in a catchable script error or change nothing.
var results = [];
function attempt(name, f) {
  try {
    f();
    results.push(name + ":no error");
  } catch (e) {
    results.push(name + ":" + e.name);
  }
}
var event = new SDMEvent("Test Workflow", "Scripting", "hostile", "script");
attempt("missing", function () { event.addSDMData("ui", "path"); });
attempt("extra", function () { event.addValue("v", SDMEvent.NOT_OBFUSCATED, "extra"); });
attempt("wrong type", function () { event.addSDMData("ui", 5, "v"); });
attempt("object argument", function () { event.addValue({ toString: function () { return "v"; } }); });
attempt("new AppLaunchMetrics", function () { new AppLaunchMetrics(); });
attempt("constructor without new", function () { SDMEvent("a", "b", "cc", "dd"); });
attempt("method on the prototype", function () { SDMEvent.prototype.log(); });
attempt("method on a plain object", function () { SDMEvent.prototype.addValue.call({}, "v"); });
attempt("method of another class", function () { SDMEvent.prototype.log.call(AppLaunchMetrics); });
SDMEvent.NOT_OBFUSCATED = "changed";
attempt("assign constant", function () { "use strict"; SDMEvent.UGC_PII_OBFUSCATED = "changed"; });
results.push("constants:" + SDMEvent.NOT_OBFUSCATED + "," + SDMEvent.UGC_PII_OBFUSCATED);
attempt("recursion", function () { function f() { return 1 + f(); } f(); });
attempt("allocation", function () { var a = []; for (;;) a.push(new Array(65536).join("z") + a.length); });
print(results.join("\n"));
