// A host script that follows the progress container and one of its items: it subscribes to all seven events,
// changes values, titles and states, cancels and removes. Its handlers only record what they hear; report()
// prints the record once the host has delivered the events.
var containerHeard = [];
var itemHeard = [];
var Container = zorvappsupport.ProgressCategoryContainer;
var Item = zorvappsupport.ProgressItem;

var container = Container.getContainer();
[Container.EVENT_PROGRESS_CATEGORY_ADDED, Container.EVENT_PROGRESS_CATEGORY_REMOVED,
 Container.EVENT_PROGRESS_ITEM_ADDED, Container.EVENT_PROGRESS_ITEM_REMOVED].forEach(function (key) {
  print("container subscribes", key, container.subscribeToEvent(key));
  container.addEventListener(key, function (event) {
    var line = zorvscripting.classOf(event) + " " + event.progressCategory.id;
    if (event.progressItem !== undefined) line += " " + event.progressItem.getTitle();
    containerHeard.push(line);
  });
});

var category = container.getOrCreateProgressCategory("js.category", "From script");
var first = category.createProgressItem("first");
var second = category.createProgressItem("second");
[Item.EVENT_PROGRESS_ITEM_VALUE_CHANGED, Item.EVENT_PROGRESS_ITEM_CANCELLED,
 Item.EVENT_PROGRESS_ITEM_TITLE_CHANGED].forEach(function (key) {
  print("item subscribes", key, first.subscribeToEvent(key));
  first.addEventListener(key, function (event) {
    var line = zorvscripting.classOf(event) + " of " + (zorvscripting.isEqual(event.progressItem, first) ? "first" : "another");
    if (event.status !== undefined) line += " status=" + event.status + " value=" + event.value + " now=" + first.getValue();
    if (event.title !== undefined) line += " title=" + event.title;
    itemHeard.push(line);
  });
});

first.setProgressStatusAndToolTip(2, 8, "quarter", "tip");
first.setProgressStatusAndToolTip(6, 8, "three quarters", "tip");
first.setTitle("renamed");
second.setTitle("second renamed");
second.setProgressStatusAndToolTip(1, 8, "not first", "");
first.setProgressState(Item.PROGRESS_STATE_WAITING);
print("pause without a pause function", first.pauseOrResumeProgress(Item.PROGRESS_STATE_PAUSED));
print("cancel", first.cancelProgress(), first.getProgressState() === Item.PROGRESS_STATE_CANCELLED);
print("remove item", category.removeProgressItem(first));
print("remove category", container.removeProgressCategory(category));

function report() {
  containerHeard.forEach(function (line) { print("container heard", line); });
  itemHeard.forEach(function (line) { print("item heard", line); });
  // `first` outlived its item: every member answers empty and nothing fails.
  print("gone", JSON.stringify([first.getTitle(), first.getValue(), first.getProgressState(), first.isPending(),
                                first.creationTime, first.referenceId.toString(), first.setTitle("x"),
                                first.cancelProgress(), first.subscribeToEvent(Item.EVENT_PROGRESS_ITEM_CANCELLED)]));
  print("gone category", JSON.stringify([category.id, category.getTitle(), category.getTotalJobs(),
                                         category.getProgressItems().length, category.cancelProgress()]));
}
