// The class references of the service framework: the type keys each object answers and the references it hands
// out.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <zorvcore/InterfaceRef.h>

#include "ExampleService.h"
#include "zorvappsupport/cloudservice/ServiceManager.h"
#include "zorvappsupport/cloudservice/ServiceResource.h"

namespace {

using namespace zorvappsupport::cloudservice;
using zorvcore::InterfaceRef;
using zorvcore::classref::QueryInterface;
using zorvcore::classref::UnknownBase;

// Table-driven check of key lookup on three kinds of object. Each row asks one object for one key
// and compares the address it answers with the expected one, or with null for a key it must
// refuse.
TEST(ClassReferences, EachObjectAnswersItsOwnKeysAndNoOthers) {
  const auto service = std::make_shared<cloudtest::ItemsService>("http://127.0.0.1:1", "client-of-the-key-table");
  const auto manager = ServiceManager::GetInstance(true);
  const InterfaceRef<ServiceResource> resource = ServiceResource::CreateClassRef();
  struct Case {
    const char* object;
    InterfaceRef<UnknownBase> reference;
    std::string key;
    // Stored as a plain address, so each row casts to the interface type first. An object with
    // several bases can hold each at a different address, and the cast picks the one the key must
    // lead to.
    const void* answer;
  };
  // The form of the key counts as well as the name: the service and the manager answer keys that
  // end in ">(void)", the resource answers keys without that ending. Rows with the right class
  // name but the other form expect null.
  const Case cases[] = {
      {"service", *service, "zorvappsupport::cloudservice::ServiceBase>(void)",
       static_cast<ServiceBase*>(service.get())},
      {"service", *service, "zorvappsupport::cloudservice::IService>(void)", static_cast<IService*>(service.get())},
      {"service", *service, "zorvappsupport::cloudservice::IServiceManager>(void)", nullptr},
      {"manager", *manager, "zorvappsupport::cloudservice::ServiceManager>(void)", manager.get()},
      {"manager", *manager, "zorvappsupport::cloudservice::IServiceManager>(void)",
       static_cast<IServiceManager*>(manager.get())},
      {"manager", *manager, "zorvappsupport::cloudservice::ServiceManager", nullptr},
      {"resource", *resource, "zorvappsupport::cloudservice::ServiceResource", resource.get()},
      {"resource", *resource, "zorvappsupport::cloudservice::IServiceResource",
       static_cast<IServiceResource*>(resource.get())},
      {"resource", *resource, "zorvappsupport::cloudservice::ServiceResource>(void)", nullptr},
      {"resource", *resource, "zorvappsupport::cloudservice::IService>(void)", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.object) + " " + c.key);
    // Without this, a row that expects null could pass because the reference was empty and not
    // because the key was refused.
    ASSERT_TRUE(c.reference);
    EXPECT_EQ(static_cast<const void*>(QueryInterface<UnknownBase>(c.reference, c.key).get()), c.answer);
  }
}

TEST(ClassReferences, TheFrameworkHandsOutReferencesToItsObjects) {
  const auto manager = ServiceManager::GetInstance(true);
  // The manager held in the local pointer keeps the shared instance alive, so equal addresses here
  // mean the same object.
  EXPECT_EQ(CreateServiceManager().get(), static_cast<IServiceManager*>(manager.get()));

  InterfaceRef<UnknownBase> made;
  ServiceResource::CreateInstanceRef(made);
  const auto resource = QueryInterface<ServiceResource>(made, "zorvappsupport::cloudservice::ServiceResource");
  ASSERT_TRUE(resource);
  EXPECT_FALSE(resource->IsLoaded());
  EXPECT_TRUE(ServiceResource::AllocateClassInstance());
  // The first resource is still held, so its address can't be reused; a different address proves
  // that a second object was made.
  EXPECT_NE(ServiceResource::CreateClassRef().get(), resource.get());
}

}  // namespace
