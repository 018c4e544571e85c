// zorvhost --script=host/scripts/progress-demo.js: a job reported through the progress container, followed by
// its events. The host delivers them on its main thread after the script has run.
var Container = zorvappsupport.ProgressCategoryContainer;
var Item = zorvappsupport.ProgressItem;
var container = Container.getContainer();
container.subscribeToEvent(Container.EVENT_PROGRESS_CATEGORY_ADDED);
container.addEventListener(Container.EVENT_PROGRESS_CATEGORY_ADDED, function (event) {
  print("category added: " + event.progressCategory.id);
});

var category = container.getOrCreateProgressCategory("demo.exports", "Exports");
var job = category.createProgressItem("Export movie");
job.subscribeToEvent(Item.EVENT_PROGRESS_ITEM_VALUE_CHANGED);
job.subscribeToEvent(Item.EVENT_PROGRESS_ITEM_CANCELLED);
job.addEventListener(Item.EVENT_PROGRESS_ITEM_VALUE_CHANGED, function (event) {
  print("progress: " + event.status + " " + event.value);
});
job.addEventListener(Item.EVENT_PROGRESS_ITEM_CANCELLED, function (event) {
  print("cancelled: " + event.progressItem.getTitle());
});
job.setProgressStatusAndToolTip(25, 100, "encoding", "");
job.setProgressStatusAndToolTip(50, 100, "muxing", "");
print("cancel asked: " + job.cancelProgress());
