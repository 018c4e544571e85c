// Every member that takes a script object, given one of the wrong class: each error is a TypeError the
// script catches, and the objects stay usable.
var container = zorvappsupport.ProgressCategoryContainer.getContainer();
var category = container.getOrCreateProgressCategory("js.wrong", "Wrong");
var item = category.createProgressItem("item");
var attempts = {
  "item compared with a category": function () { return zorvscripting.isEqual(item, category); },
  "category compared with the container": function () { return zorvscripting.isEqual(category, container); },
  "item removed as a category": function () { return container.removeProgressCategory(item); },
  "category removed as an item": function () { return category.removeProgressItem(category); },
  "item as a reference id": function () { return category.getProgressItemFromReferenceID(item); },
  "item as a new reference id": function () { return category.createProgressItemWithReferenceId("x", item); },
  "category as a container reference id": function () { return container.getProgressItemFromReferenceID(category); },
  "text as a type": function () { return item.setType("not a guid"); },
  "read-only property assigned": function () { "use strict"; item.referenceId = new GUID(); },
};
Object.keys(attempts).forEach(function (name) {
  try {
    attempts[name]();
    print(name, "no error");
  } catch (e) {
    print(name, e instanceof TypeError);
  }
});
print("still usable", item.setType(new GUID()), item.getTitle(), container.removeProgressCategory(category));
