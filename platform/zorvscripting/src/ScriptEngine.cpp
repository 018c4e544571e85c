// The Duktape binding. Duktape reports errors by longjmp, which skips C++ destructors, so every step that
// touches the heap runs inside duk_safe_call with plain data in and out (the *Step functions below create no
// C++ object), and the C++ work in between (argument conversion, the member itself) runs with no Duktape call
// that could throw. An entry function called by Duktape throws only after its C++ frame has returned.
#include "zorvscripting/ScriptEngine.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <unordered_map>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>

#include "zorvscripting/AnonObject.h"
#include "zorvscripting/NativePromise.h"
#include "zorvscripting/ScriptObjectMessageRouter.h"
#include "zorvscripting/ScriptText.h"

namespace zorvscripting {

using definition::MemberDefinition;
using definition::ScriptObjectDefinitionBase;

namespace {

// Hidden symbols cannot be spelled as ordinary property names, so scripts do not see these slots.
// The native key sits on a wrapper and holds the ScriptObject address. The prototypes key sits in
// the stash and holds an array indexed by class. The callbacks key, also in the stash, holds the
// functions waiting for promises by id.
constexpr const char* kNativeKey = DUK_HIDDEN_SYMBOL("zorvNative");
constexpr const char* kPrototypesKey = DUK_HIDDEN_SYMBOL("zorvPrototypes");
constexpr const char* kCallbacksKey = DUK_HIDDEN_SYMBOL("zorvCallbacks");
// Script listeners per native object: { "<address>": { "<event name>": [function, ...] } }.
constexpr const char* kListenersKey = DUK_HIDDEN_SYMBOL("zorvListeners");
// The two settings are read when the options given to the engine leave the value at zero; a
// positive value from the options wins.
constexpr std::string_view kHeapLimitSetting = "zorvscripting.heap.limit.mb";
constexpr std::string_view kTimeoutSetting = "zorvscripting.script.timeout.ms";
constexpr const char* kTimedOutMessage = "script timed out";
constexpr const char* kInterruptedMessage = "script interrupted";

// Tells how a native call ended, as a plain value because the C++ frame has to return before the
// throw. With kReturnTop the result is on top of the stack, with kThrowTop the error. The entry
// function turns these into one return value or a duk_throw, and kReturnNothing into no return
// value.
enum class Outcome { kReturnTop, kReturnNothing, kThrowTop };

// One argument as read from the value stack. Strings point into the heap; they stay valid while the
// argument is on the stack, that is for the whole native call.
struct RawValue {
  // The type decides which of the fields below counts; a slot that was not filled keeps
  // DUK_TYPE_NONE and converts to Undefined.
  duk_int_t type = DUK_TYPE_NONE;
  duk_bool_t boolean = 0;
  duk_double_t number = 0;
  const char* text = nullptr;
  duk_size_t length = 0;
  // Address stored in a wrapper, or null. It is looked up in mLive before use and not dereferenced
  // on its own.
  void* native = nullptr;
  bool plainObject = false;  // an object that is no wrapper, function or array
  bool callable = false;
};

// The own enumerable properties of a plain object argument, copied out of the heap: at most kMaxProperties,
// texts (keys and string values) up to kTextBytes in all; what does not fit is left out.
struct RawProperties {
  static constexpr std::size_t kMaxProperties = 32;
  static constexpr std::size_t kTextBytes = 4096;
  struct Entry {
    // The key is stored as an offset, while string values point into text; the block must
    // therefore not be copied or moved once filled.
    std::size_t keyOffset;
    std::size_t keyLength;
    RawValue value;
  };
  duk_idx_t index = 0;
  std::size_t count = 0;
  std::size_t used = 0;
  Entry entries[kMaxProperties];
  char text[kTextBytes];
};

// Input and output of ReadFrameStep. The caller owns the argument array and sizes it to
// argumentCount before the call, since the step runs where a longjmp could skip the destructor of
// a C++ container.
struct CallFrame {
  duk_idx_t argumentCount = 0;
  RawValue* arguments = nullptr;
  bool readThis = false;
  void* thisNative = nullptr;
};

// A value to push: the text is already in the engine's encoding.
struct PushValue {
  duk_int_t type = DUK_TYPE_UNDEFINED;
  duk_bool_t boolean = 0;
  duk_double_t number = 0;
  // Borrowed: the encoded string has to live until PushValueStep has copied it into the heap.
  const char* text = nullptr;
  std::size_t length = 0;
  int classIndex = -1;
  void* native = nullptr;
};

struct ErrorToPush {
  duk_errcode_t code;
  const char* message;
};

struct Program {
  const char* source;
  std::size_t length;
  const char* name;
};

// The magic is the index into mMembers that the installed function carries; constants have no
// function and keep -1.
struct MemberPlan {
  const MemberDefinition* member;
  int magic;
  std::string constantText;  // engine encoding, string constants only
};

// What InstallClassStep needs, prepared beforehand so that the step itself allocates no C++
// memory. A constructorMagic of -1 means that the class has no constructor and is installed as a
// plain object.
struct ClassPlan {
  int classIndex = 0;
  bool eventTarget = false;
  std::vector<std::string> path;
  int constructorMagic = -1;
  std::vector<MemberPlan> members;
};

// A primitive, or an object without the key, gives null, because duk_get_pointer answers null for
// a value that is no pointer.
void* ReadNative(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return nullptr;
  duk_get_prop_string(ctx, index, kNativeKey);
  void* native = duk_get_pointer(ctx, -1);
  duk_pop(ctx);
  return native;
}

duk_ret_t ReadFrameStep(duk_context* ctx, void* udata) {
  auto* frame = static_cast<CallFrame*>(udata);
  // Values are read as they are, without conversion: the string "5" stays a string. duk_safe_call
  // shares the caller's stack frame, so index i is argument i of the native function.
  for (duk_idx_t i = 0; i < frame->argumentCount; ++i) {
    RawValue& raw = frame->arguments[i];
    raw.type = duk_get_type(ctx, i);
    switch (raw.type) {
      case DUK_TYPE_BOOLEAN: raw.boolean = duk_get_boolean(ctx, i); break;
      case DUK_TYPE_NUMBER: raw.number = duk_get_number(ctx, i); break;
      case DUK_TYPE_STRING: raw.text = duk_get_lstring(ctx, i, &raw.length); break;
      case DUK_TYPE_OBJECT:
        raw.native = ReadNative(ctx, i);
        // Functions and arrays are not plain, so RunMember does not copy their properties and they
        // arrive as ForeignValue.
        raw.plainObject = raw.native == nullptr && !duk_is_function(ctx, i) && !duk_is_array(ctx, i);
        raw.callable = duk_is_callable(ctx, i) != 0;
        break;
      default: break;
    }
  }
  if (frame->readThis) {
    duk_push_this(ctx);
    frame->thisNative = ReadNative(ctx, -1);
    duk_pop(ctx);
  }
  return 0;
}

// Makes a wrapper with the class's prototype, or fills `this` when the native object is the constructor's.
void AttachNative(duk_context* ctx, duk_idx_t object, void* native) {
  duk_push_pointer(ctx, native);
  duk_put_prop_string(ctx, object, kNativeKey);
}

duk_ret_t PushValueStep(duk_context* ctx, void* udata) {
  const auto* value = static_cast<const PushValue*>(udata);
  switch (value->type) {
    case DUK_TYPE_NULL: duk_push_null(ctx); break;
    case DUK_TYPE_BOOLEAN: duk_push_boolean(ctx, value->boolean); break;
    case DUK_TYPE_NUMBER: duk_push_number(ctx, value->number); break;
    case DUK_TYPE_STRING: duk_push_lstring(ctx, value->text, value->length); break;
    case DUK_TYPE_OBJECT: {
      // The prototype brings the class's members and the inherited finalizer. The native pointer
      // is attached last: if a step before it throws, the half-made wrapper has no address to
      // release, and PushResult gives the reference back itself.
      const duk_idx_t object = duk_push_object(ctx);
      duk_push_global_stash(ctx);
      duk_get_prop_string(ctx, -1, kPrototypesKey);
      duk_get_prop_index(ctx, -1, static_cast<duk_uarridx_t>(value->classIndex));
      duk_set_prototype(ctx, object);
      duk_pop_2(ctx);
      AttachNative(ctx, object, value->native);
      break;
    }
    default: duk_push_undefined(ctx); break;
  }
  return 1;
}

duk_ret_t AttachThisStep(duk_context* ctx, void* udata) {
  // The object that `new` made already has the class prototype, so only the address is missing.
  duk_push_this(ctx);
  AttachNative(ctx, duk_get_top_index(ctx), udata);
  duk_pop(ctx);
  return 0;
}

bool CopyText(RawProperties& properties, const char* text, duk_size_t length, std::size_t& offset) {
  // Comparing with the room left avoids adding two sizes. With 4000 bytes used, 96 are left, so a
  // text of 100 is refused and used stays 4000.
  if (length > RawProperties::kTextBytes - properties.used) return false;
  std::memcpy(properties.text + properties.used, text, length);
  offset = properties.used;
  properties.used += length;
  return true;
}

duk_ret_t ReadPropertiesStep(duk_context* ctx, void* udata) {
  auto* properties = static_cast<RawProperties*>(udata);
  duk_enum(ctx, properties->index, DUK_ENUM_OWN_PROPERTIES_ONLY);
  // The enumeration covers own properties, so inherited ones are left out. duk_next fetches the
  // value too, which can run a getter; if that throws, the error leaves the step and
  // ReadPlainObject gives up on the object.
  while (properties->count < RawProperties::kMaxProperties && duk_next(ctx, -1, 1)) {
    RawProperties::Entry& entry = properties->entries[properties->count];
    duk_size_t keyLength = 0;
    const char* key = duk_get_lstring(ctx, -2, &keyLength);
    entry.value = RawValue{};
    entry.value.type = duk_get_type(ctx, -1);
    // Keys and strings are copied because the pop below can free them: a value made by a getter
    // may have no other reference.
    bool fits = key != nullptr && CopyText(*properties, key, keyLength, entry.keyOffset);
    entry.keyLength = keyLength;
    switch (entry.value.type) {
      case DUK_TYPE_BOOLEAN: entry.value.boolean = duk_get_boolean(ctx, -1); break;
      case DUK_TYPE_NUMBER: entry.value.number = duk_get_number(ctx, -1); break;
      case DUK_TYPE_STRING: {
        duk_size_t length = 0;
        const char* text = duk_get_lstring(ctx, -1, &length);
        std::size_t offset = 0;
        fits = fits && CopyText(*properties, text, length, offset);
        entry.value.text = properties->text + offset;
        entry.value.length = length;
        break;
      }
      case DUK_TYPE_OBJECT: entry.value.native = ReadNative(ctx, -1); break;
      default: break;
    }
    // An entry that does not fit is overwritten by the next one, as count stays put. If the key
    // fitted and the value did not, the key's bytes stay used.
    if (fits) ++properties->count;
    duk_pop_2(ctx);
  }
  duk_pop(ctx);
  return 0;
}

duk_ret_t PushArrayStep(duk_context* ctx, void*) {
  duk_push_array(ctx);
  return 1;
}

duk_ret_t PushPlainObjectStep(duk_context* ctx, void*) {
  duk_push_object(ctx);
  return 1;
}

// [container, value] → container, with the value at the index.
duk_ret_t PutIndexStep(duk_context* ctx, void* udata) {
  duk_put_prop_index(ctx, -2, *static_cast<const duk_uarridx_t*>(udata));
  return 1;
}

// [container, value] → container, with the value under the key (engine encoding).
duk_ret_t PutKeyStep(duk_context* ctx, void* udata) {
  const auto* key = static_cast<const std::string*>(udata);
  duk_put_prop_lstring(ctx, -2, key->data(), key->size());
  return 1;
}

duk_ret_t ThenEntry(duk_context* ctx);
duk_ret_t FinalizerEntry(duk_context* ctx);

// A thenable wrapper of a native promise: `then` and the finalizer that lets go of the promise.
duk_ret_t PushThenableStep(duk_context* ctx, void* udata) {
  const duk_idx_t object = duk_push_object(ctx);
  AttachNative(ctx, object, udata);
  // Declared with one parameter: Duktape drops further arguments and fills a missing one with
  // undefined, so index 0 exists in StashCallbackStep.
  duk_push_c_function(ctx, ThenEntry, 1);
  duk_put_prop_string(ctx, object, "then");
  // The finalizer goes on last. If an earlier step throws, the object has none, and PushResult
  // takes the reference back itself, so it is not released twice.
  duk_push_c_function(ctx, FinalizerEntry, 1);
  duk_set_finalizer(ctx, object);
  return 1;
}

// Keeps argument 0 of the running native call (a function) in the stash under the id.
duk_ret_t StashCallbackStep(duk_context* ctx, void* udata) {
  const auto id = *static_cast<const duk_uarridx_t*>(udata);
  // A negative return makes duk_safe_call fail with a TypeError, which RunThen passes on to the
  // script.
  if (!duk_is_function(ctx, 0)) return DUK_RET_TYPE_ERROR;
  duk_push_global_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kCallbacksKey)) {
    // First use: drop the undefined, make the object, and store a duplicate in the stash, which
    // sits at -3 under the two.
    duk_pop(ctx);
    duk_push_object(ctx);
    duk_dup_top(ctx);
    duk_put_prop_string(ctx, -3, kCallbacksKey);
  }
  duk_dup(ctx, 0);
  duk_put_prop_index(ctx, -2, id);
  duk_pop_2(ctx);
  return 0;
}

// Takes the function stored under the id out of the stash → function (undefined when none).
duk_ret_t TakeCallbackStep(duk_context* ctx, void* udata) {
  const auto id = *static_cast<const duk_uarridx_t*>(udata);
  duk_push_global_stash(ctx);
  if (!duk_get_prop_string(ctx, -1, kCallbacksKey)) return 1;  // undefined
  duk_get_prop_index(ctx, -1, id);
  // Deleting the slot makes the callback single-use and lets the function be collected afterwards.
  duk_del_prop_index(ctx, -2, id);
  return 1;
}

// [function, value] → the function's result.
duk_ret_t CallWithOneStep(duk_context* ctx, void*) {
  duk_call(ctx, 1);
  return 1;
}

duk_ret_t PushErrorStep(duk_context* ctx, void* udata) {
  // The message goes in as an argument of %s, so a percent sign in it is not read as a format.
  const auto* error = static_cast<const ErrorToPush*>(udata);
  // No C file and line: the error is blamed on the calling script line.
  duk_push_error_object_raw(ctx, error->code, nullptr, 0, "%s", error->message);
  return 1;
}

// Takes the native pointer out of a collected wrapper (argument 0 of a finalizer).
duk_ret_t TakeNativeStep(duk_context* ctx, void* udata) {
  *static_cast<void**>(udata) = ReadNative(ctx, 0);
  // The address is cleared after it was read, so a finalizer that runs again for the same wrapper
  // finds null and releases nothing.
  if (duk_is_object(ctx, 0)) {
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, kNativeKey);
  }
  return 0;
}

// print/console.log: the arguments as strings, blank-separated.
duk_ret_t JoinArgumentsStep(duk_context* ctx, void*) {
  const duk_idx_t count = duk_get_top(ctx);
  // duk_to_string can run a script's own toString and throw; it works in place, so the arguments
  // stay in order.
  for (duk_idx_t i = 0; i < count; ++i) duk_to_string(ctx, i);
  // duk_join wants the separator below the strings: print("a", 1) becomes [" ", "a", "1"] and then
  // "a 1". Without arguments the result is an empty string.
  duk_push_string(ctx, " ");
  duk_insert(ctx, 0);
  duk_join(ctx, count);
  return 1;
}

duk_ret_t CompileAndRunStep(duk_context* ctx, void* udata) {
  const auto* program = static_cast<const Program*>(udata);
  duk_push_lstring(ctx, program->source, program->length);
  duk_push_string(ctx, program->name);
  // Compiles as a program, with the name as file name in later errors; the call's result is
  // dropped because the step returns 0.
  duk_compile(ctx, 0);
  duk_call(ctx, 0);
  return 0;
}

// The error on the top as [text, file, line].
duk_ret_t DescribeErrorStep(duk_context* ctx, void*) {
  const duk_idx_t error = duk_get_top_index(ctx);
  duk_dup(ctx, error);
  duk_safe_to_string(ctx, -1);
  if (duk_is_object(ctx, error)) {
    duk_get_prop_string(ctx, error, "fileName");
    // An undefined fileName is not turned into text, so duk_get_lstring later gives null and the
    // caller keeps its default. A thrown primitive, such as a string, has neither file nor line.
    if (!duk_is_undefined(ctx, -1)) duk_safe_to_string(ctx, -1);
    duk_get_prop_string(ctx, error, "lineNumber");
  } else {
    duk_push_undefined(ctx);
    duk_push_undefined(ctx);
  }
  return 3;
}

// The listener list of one native object and event, for a change or a dispatch.
struct ListenerSlot {
  // Borrowed texts: the key comes from NativeKey, and the event name is in engine encoding. The
  // change and the dispatch have to build them the same way to find the same list.
  const char* key;
  std::size_t keyLength;
  const char* eventName;
  std::size_t eventNameLength;
  bool add = false;
  duk_idx_t function = 0;  // the function to add or remove
};

// Leaves the object of `key` under `holder` on the top; with `create` makes it when missing. False (and
// nothing pushed) when it is missing.
bool GetOrCreateChild(duk_context* ctx, duk_idx_t holder, const char* key, std::size_t length, bool create,
                      bool array) {
  // The holder has to be an absolute index, because a relative one would point elsewhere after the
  // first push.
  if (duk_get_prop_lstring(ctx, holder, key, length)) return true;
  duk_pop(ctx);
  if (!create) return false;
  if (array) {
    duk_push_array(ctx);
  } else {
    duk_push_object(ctx);
  }
  // The put consumes the duplicate and leaves the new child on the top.
  duk_dup_top(ctx);
  duk_put_prop_lstring(ctx, holder, key, length);
  return true;
}

duk_ret_t ChangeListenerStep(duk_context* ctx, void* udata) {
  const auto* slot = static_cast<const ListenerSlot*>(udata);
  duk_push_global_stash(ctx);
  const duk_idx_t stash = duk_get_top_index(ctx);
  // Three levels lead to the list: all objects, the object's events, the event's functions. When
  // removing, a missing level ends the step, so nothing empty is created for it.
  if (!GetOrCreateChild(ctx, stash, kListenersKey, std::strlen(kListenersKey), slot->add, false)) return 0;
  const duk_idx_t all = duk_get_top_index(ctx);
  if (!GetOrCreateChild(ctx, all, slot->key, slot->keyLength, slot->add, false)) return 0;
  const duk_idx_t perObject = duk_get_top_index(ctx);
  if (!GetOrCreateChild(ctx, perObject, slot->eventName, slot->eventNameLength, slot->add, true)) return 0;
  const duk_idx_t list = duk_get_top_index(ctx);
  const duk_size_t count = duk_get_length(ctx, list);
  duk_size_t found = count;
  for (duk_size_t i = 0; i < count && found == count; ++i) {
    duk_get_prop_index(ctx, list, static_cast<duk_uarridx_t>(i));
    if (duk_strict_equals(ctx, -1, slot->function)) found = i;
    duk_pop(ctx);
  }
  if (slot->add) {
    // A function that is already in the list is not added again, so it is called once per event.
    if (found == count) {
      duk_dup(ctx, slot->function);
      duk_put_prop_index(ctx, list, static_cast<duk_uarridx_t>(count));
    }
    return 0;
  }
  if (found == count) return 0;
  // Removal builds a new array, which keeps the indexes dense: taking B out of [A, B, C] gives
  // found 1 and the new list [A, C]. A deleted slot would leave a hole that the dispatch would try
  // to call.
  const duk_idx_t kept = duk_push_array(ctx);
  duk_uarridx_t next = 0;
  for (duk_size_t i = 0; i < count; ++i) {
    if (i == found) continue;
    duk_get_prop_index(ctx, list, static_cast<duk_uarridx_t>(i));
    duk_put_prop_index(ctx, kept, next++);
  }
  duk_put_prop_lstring(ctx, perObject, slot->eventName, slot->eventNameLength);
  return 0;
}

// Pushes a copy of the listener list (an empty array when there is none), so that listeners added or removed
// during a dispatch do not disturb it.
duk_ret_t CopyListenersStep(duk_context* ctx, void* udata) {
  const auto* slot = static_cast<const ListenerSlot*>(udata);
  const duk_idx_t copy = duk_push_array(ctx);
  duk_push_global_stash(ctx);
  const duk_idx_t stash = duk_get_top_index(ctx);
  if (!GetOrCreateChild(ctx, stash, kListenersKey, std::strlen(kListenersKey), false, false) ||
      !GetOrCreateChild(ctx, duk_get_top_index(ctx), slot->key, slot->keyLength, false, false) ||
      !GetOrCreateChild(ctx, duk_get_top_index(ctx), slot->eventName, slot->eventNameLength, false, true)) {
    // Cuts the stack back to the still empty copy, whichever level was missing.
    duk_set_top(ctx, copy + 1);
    return 1;
  }
  const duk_idx_t list = duk_get_top_index(ctx);
  const duk_size_t count = duk_get_length(ctx, list);
  for (duk_size_t i = 0; i < count; ++i) {
    duk_get_prop_index(ctx, list, static_cast<duk_uarridx_t>(i));
    duk_put_prop_index(ctx, copy, static_cast<duk_uarridx_t>(i));
  }
  duk_set_top(ctx, copy + 1);
  return 1;
}

duk_ret_t DropListenersStep(duk_context* ctx, void* udata) {
  const auto* slot = static_cast<const ListenerSlot*>(udata);
  duk_push_global_stash(ctx);
  const duk_idx_t stash = duk_get_top_index(ctx);
  if (GetOrCreateChild(ctx, stash, kListenersKey, std::strlen(kListenersKey), false, false)) {
    duk_del_prop_lstring(ctx, -1, slot->key, slot->keyLength);
  }
  return 0;
}

// [list] -> [list, list[index]]
duk_ret_t ListElementStep(duk_context* ctx, void* udata) {
  duk_get_prop_index(ctx, -1, *static_cast<const duk_uarridx_t*>(udata));
  return 2;
}

// [function, argument] -> [result]
duk_ret_t CallListenerStep(duk_context* ctx, void*) {
  duk_call(ctx, 1);
  return 1;
}

// [array, value] -> [array] with the value at `index`.
duk_ret_t PutElementStep(duk_context* ctx, void* udata) {
  duk_put_prop_index(ctx, -2, *static_cast<const duk_uarridx_t*>(udata));
  return 1;
}

std::string NativeKey(const void* native) {
  char key[32];
  std::snprintf(key, sizeof key, "%p", native);
  return key;
}

duk_ret_t InstallClassStep(duk_context* ctx, void* udata);

duk_ret_t MemberEntry(duk_context* ctx);
duk_ret_t ListenerEntry(duk_context* ctx);
duk_ret_t HelperEntry(duk_context* ctx);
duk_ret_t FinalizerEntry(duk_context* ctx);
duk_ret_t PrintEntry(duk_context* ctx);

duk_ret_t InstallGlobalsStep(duk_context* ctx, void*) {
  duk_push_global_stash(ctx);
  // The array has to exist before the first class is installed, because InstallClassStep and
  // PushValueStep index into it.
  duk_push_array(ctx);
  duk_put_prop_string(ctx, -2, kPrototypesKey);
  duk_pop(ctx);
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, PrintEntry, DUK_VARARGS);
  duk_put_prop_string(ctx, -2, "print");
  duk_push_object(ctx);
  duk_push_c_function(ctx, PrintEntry, DUK_VARARGS);
  // The stack here is [global, console, function]; the first put fills console.log and the second
  // hangs console on the global object.
  duk_put_prop_string(ctx, -2, "log");
  duk_put_prop_string(ctx, -2, "console");
  // zorvscripting.isEqual(a, b), .hashOf(object) and .classOf(object): what native script objects are.
  duk_push_object(ctx);
  duk_push_c_function(ctx, HelperEntry, DUK_VARARGS);
  // The three helpers share one entry function; the magic 0, 1 or 2 tells RunHelper which one was
  // called.
  duk_set_magic(ctx, -1, 0);
  duk_put_prop_string(ctx, -2, "isEqual");
  duk_push_c_function(ctx, HelperEntry, DUK_VARARGS);
  duk_set_magic(ctx, -1, 1);
  duk_put_prop_string(ctx, -2, "hashOf");
  duk_push_c_function(ctx, HelperEntry, DUK_VARARGS);
  duk_set_magic(ctx, -1, 2);
  duk_put_prop_string(ctx, -2, "classOf");
  duk_put_prop_string(ctx, -2, "zorvscripting");
  duk_pop(ctx);
  return 0;
}

std::size_t HeapLimitFromSettings() {
  const std::string text = zorvcore::debug::DebugDatabase::Instance().GetEntry(kHeapLimitSetting);
  std::size_t megabytes = 0;
  for (const char c : text) {
    // The bound is checked before a further digit is taken, so the multiplication below cannot
    // overflow. Text with a non-digit falls back to the default; "256" gives 256 << 20, that is
    // 268435456 bytes.
    if (c < '0' || c > '9' || megabytes > 1'000'000) return ScriptEngine::kDefaultHeapLimitMB << 20;
    megabytes = megabytes * 10 + static_cast<std::size_t>(c - '0');
  }
  return (megabytes == 0 ? ScriptEngine::kDefaultHeapLimitMB : megabytes) << 20;
}

// The setting's whole number of milliseconds; 0 (none) without it. A value that is no such number is reported
// and counts as none.
std::chrono::milliseconds TimeoutFromSettings() {
  const std::string text = zorvcore::debug::DebugDatabase::Instance().GetEntry(kTimeoutSetting);
  std::int64_t milliseconds = 0;
  for (const char c : text) {
    // A further digit is accepted while the value is at most 1'000'000'000, which keeps it far
    // inside 64 bits. "1500" becomes 1, 15, 150, 1500.
    if (c < '0' || c > '9' || milliseconds > 1'000'000'000) {
      ZORV_ASSERT_MSG(false, kTimeoutSetting << " is not a whole number of milliseconds: \"" << text << "\"");
      return std::chrono::milliseconds(0);
    }
    milliseconds = milliseconds * 10 + (c - '0');
  }
  return std::chrono::milliseconds(milliseconds);
}

void WriteToStandardOutput(std::string_view line) {
  // Written by length, as the view need not end in a zero byte, and flushed per line so that the
  // output appears at once.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Each allocation carries its size in front, so the heap in use is known exactly.
struct alignas(std::max_align_t) AllocationHeader {
  // The size Duktape asked for, without the header. The alignment of the struct keeps the block
  // behind it aligned as malloc would align it.
  std::size_t size;
};

}  // namespace

// The state of one engine: the Duktape heap, the installed classes and members, and the native
// objects that scripts hold. Entry functions find it through Of, and the Run functions called by
// them do the C++ work and report an Outcome. Code that touches the heap belongs on the thread
// that created the engine, which OnOwnThread checks.
class ScriptEngine::Impl {
 public:
  Impl(ScriptEngine& owner, Options options)
      : mOwner(owner),
        mThread(std::this_thread::get_id()),
        mHeapLimit(options.heapLimitBytes != 0 ? options.heapLimitBytes : HeapLimitFromSettings()),
        mTimeout(options.timeout.count() > 0 ? options.timeout : TimeoutFromSettings()),
        mInterrupt(std::move(options.interrupt)),
        mOutput(options.output ? std::move(options.output) : WriteToStandardOutput) {
    // Made in the body, after the members are set: Duktape calls Allocate at once, which reads
    // mHeapLimit and mHeapUsed through mHeapData.
    mContext = duk_create_heap(&Impl::Allocate, &Impl::Reallocate, &Impl::Free, &mHeapData, &Impl::Fatal);
    if (mContext == nullptr) throw std::runtime_error("the script engine's heap could not be made");
    if (duk_safe_call(mContext, InstallGlobalsStep, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
      // The destructor does not run when a constructor throws, so the heap is destroyed by hand.
      duk_destroy_heap(mContext);
      throw std::runtime_error("the script engine could not be set up");
    }
    duk_pop(mContext);
  }

  ~Impl() {
    // Finalizers look up mLive, so the heap goes first. What is left in mLive afterwards still
    // holds one reference per wrapper, and these are given back below.
    duk_destroy_heap(mContext);  // runs the finalizers of the wrappers still alive
    for (auto& [native, entry] : mLive) {
      for (int i = 0; i < entry.wrappers; ++i) native->Release();
    }
  }

  static Impl& Of(duk_context* ctx) {
    duk_memory_functions functions;
    // The heap's user data leads back to the Impl, so entry functions need no global variable.
    duk_get_memory_functions(ctx, &functions);
    return *static_cast<HeapData*>(functions.udata)->impl;
  }

  bool OnOwnThread() const { return std::this_thread::get_id() == mThread; }

  std::optional<ScriptRunResult> InstallNewDefinitions();
  ScriptRunResult Run(std::string_view source, const std::string& name);
  Outcome RunMember(duk_context* ctx) noexcept;
  Outcome RunPrint(duk_context* ctx) noexcept;
  Outcome RunThen(duk_context* ctx) noexcept;
  void ReleaseWrapper(duk_context* ctx) noexcept;
  // Calls the script function kept for a settled promise under `id` with `value`.
  void RunPromiseCallback(duk_uarridx_t id, const ScriptValue& value) noexcept;
  std::size_t PendingCallbackCount() const { return mPendingCallbacks; }
  Outcome RunListenerChange(duk_context* ctx) noexcept;
  Outcome RunHelper(duk_context* ctx) noexcept;
  // Calls the script listeners of `target` for `eventName` with `event`.
  void Dispatch(ScriptObject& target, const std::string& eventName, const ScriptObjectPtr& event) noexcept;

  // Counts wrappers, not objects: one object with two wrappers counts as two.
  std::size_t LiveObjectCount() const {
    std::size_t count = 0;
    for (const auto& [native, entry] : mLive) count += static_cast<std::size_t>(entry.wrappers);
    return count;
  }
  std::size_t HeapBytesInUse() const { return mHeapUsed; }
  void CollectGarbage() {
    // The first pass runs the finalizers of unreachable objects, the second can then free them.
    duk_gc(mContext, 0);
    duk_gc(mContext, 0);
  }

 private:
  struct ClassBinding {
    std::shared_ptr<const ScriptObjectDefinitionBase> definition;
  };
  struct MemberBinding {
    int classIndex;
    const MemberDefinition* member;
  };
  struct LiveEntry {
    int classIndex;
    int wrappers;
  };
  // The heap's user data. Duktape's time-out check calls the function it starts with (see CMakeLists.txt).
  struct HeapData {
    duk_bool_t (*shouldStop)(void* udata);
    Impl* impl;
  };
  enum class StopReason { kNone, kTimedOut, kInterrupted };
  // One run of script code: the outermost one of nested runs sets the deadline and, when it ends, forgets why
  // a run was stopped. Duktape's check must keep answering "stop" until the run has left the engine.
  class RunScope {
   public:
    explicit RunScope(Impl& impl) : mImpl(impl) {
      if (mImpl.mRunDepth++ > 0) return;
      mImpl.mStopReason = StopReason::kNone;
      // Without a time-out the deadline is the largest time point, so the comparison in ShouldStop
      // needs no special case. A nested run keeps the outer deadline: with 500 ms allowed, a run
      // nested after 400 ms has 100 ms left.
      mImpl.mRunDeadline = mImpl.mTimeout.count() > 0 ? std::chrono::steady_clock::now() + mImpl.mTimeout
                                                      : std::chrono::steady_clock::time_point::max();
    }
    ~RunScope() {
      if (--mImpl.mRunDepth == 0) mImpl.mStopReason = StopReason::kNone;
    }
    RunScope(const RunScope&) = delete;
    RunScope& operator=(const RunScope&) = delete;

   private:
    Impl& mImpl;
  };

  static duk_bool_t ShouldStop(void* udata) noexcept;
  bool InterruptRequested() const { return mInterrupt && mInterrupt->load(std::memory_order_acquire); }
  // Why the current run was stopped, as its error message; null while it was not.
  const char* StopMessage() const {
    if (mStopReason == StopReason::kTimedOut) return kTimedOutMessage;
    if (mStopReason == StopReason::kInterrupted) return kInterruptedMessage;
    return nullptr;
  }
  static void* Allocate(void* udata, duk_size_t size);
  static void* Reallocate(void* udata, void* pointer, duk_size_t size);
  static void Free(void* udata, void* pointer);
  [[noreturn]] static void Fatal(void* udata, const char* message);

  ScriptValue ToScriptValue(const RawValue& raw) const;
  ScriptValue ReadPlainObject(duk_context* ctx, duk_idx_t index) const;
  Outcome PushResult(duk_context* ctx, const ScriptValue& value) noexcept;
  Outcome PushList(duk_context* ctx, const ScriptList& list);
  Outcome PushAnonObject(duk_context* ctx, const AnonObject& object);
  Outcome PushError(duk_context* ctx, duk_errcode_t code, const char* message) noexcept;
  Outcome PushFailure(duk_context* ctx, duk_errcode_t code, const std::string& prefix, const char* what) noexcept;
  // Records one more wrapper of `object` (one reference); undone by ForgetWrapper, which also drops the
  // object's script listeners with its last wrapper.
  void AddWrapper(ScriptObject* object, int classIndex);
  void ForgetWrapper(ScriptObject* object);
  // The live native object of a wrapper's `this`, or null.
  ScriptObjectPtr ThisObject(const CallFrame& frame) const { return LiveObject(frame.thisNative, -1); }
  ScriptObjectPtr LiveObject(void* native, int classIndex) const;
  std::optional<int> ClassIndexOf(const std::string& className) const;

  ScriptEngine& mOwner;
  duk_context* mContext = nullptr;
  const std::thread::id mThread;
  const std::size_t mHeapLimit;
  std::size_t mHeapUsed = 0;
  HeapData mHeapData{&Impl::ShouldStop, this};
  const std::chrono::milliseconds mTimeout;  // 0: none
  const std::shared_ptr<const std::atomic<bool>> mInterrupt;
  int mRunDepth = 0;
  std::chrono::steady_clock::time_point mRunDeadline;
  StopReason mStopReason = StopReason::kNone;
  std::function<void(std::string_view)> mOutput;
  // The position in this vector is the class index used by member bindings, wrappers and the
  // prototypes array, so entries are appended and not removed. The shared pointers also keep the
  // definitions alive that mMembers points into.
  std::vector<ClassBinding> mClasses;
  std::vector<MemberBinding> mMembers;  // indexed by the functions' magic
  std::set<std::string, std::less<>> mInstalledNames;
  // The largest value stands for nothing installed yet, so the first run makes its scan.
  std::uint64_t mInstalledChangeCount = ~std::uint64_t{0};
  // Native objects with wrappers in this heap; a wrapper stands for one reference. An address read
  // from a script object is accepted if it is a key here.
  std::unordered_map<ScriptObject*, LiveEntry> mLive;
  duk_uarridx_t mNextCallbackID = 0;
  std::size_t mPendingCallbacks = 0;
};

// Called by Duktape on the engine's thread every few hundred thousand instructions of script code.
duk_bool_t ScriptEngine::Impl::ShouldStop(void* udata) noexcept {
  Impl& impl = *static_cast<HeapData*>(udata)->impl;
  if (impl.mRunDepth == 0) return impl.InterruptRequested();  // script code outside a run: a finalizer
  // Once set, the reason stays: Duktape asks again while the error climbs out, and a script that
  // catches it is stopped anew at the next check. The interrupt is looked at first, so it wins
  // over an expired deadline.
  if (impl.mStopReason == StopReason::kNone) {
    if (impl.InterruptRequested()) {
      impl.mStopReason = StopReason::kInterrupted;
    } else if (std::chrono::steady_clock::now() >= impl.mRunDeadline) {
      impl.mStopReason = StopReason::kTimedOut;
    }
  }
  return impl.mStopReason != StopReason::kNone;
}

void* ScriptEngine::Impl::Allocate(void* udata, duk_size_t size) {
  auto* impl = static_cast<HeapData*>(udata)->impl;
  // Compared by subtraction so that a huge size cannot wrap around: with a limit of 100 and 90 in
  // use, a request for 11 fails. A null result makes Duktape collect garbage and try again before
  // it reports an error.
  if (size > impl->mHeapLimit - impl->mHeapUsed) return nullptr;  // mHeapUsed never passes the limit
  auto* header = static_cast<AllocationHeader*>(std::malloc(sizeof(AllocationHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  impl->mHeapUsed += size;
  // Duktape gets the address behind the header; Reallocate and Free step back by one header.
  return header + 1;
}

void* ScriptEngine::Impl::Reallocate(void* udata, void* pointer, duk_size_t size) {
  auto* impl = static_cast<HeapData*>(udata)->impl;
  if (pointer == nullptr) return Allocate(udata, size);
  if (size == 0) {
    Free(udata, pointer);
    return nullptr;
  }
  auto* header = static_cast<AllocationHeader*>(pointer) - 1;
  const std::size_t old = header->size;
  // Just the growth counts against the limit, and shrinking is not checked. Going from 40 to 100
  // bytes with 90 in use asks for 60 more and leaves 150 in use. If realloc fails, the old block
  // and the count stay valid.
  if (size > old && size - old > impl->mHeapLimit - impl->mHeapUsed) return nullptr;
  auto* grown = static_cast<AllocationHeader*>(std::realloc(header, sizeof(AllocationHeader) + size));
  if (grown == nullptr) return nullptr;
  grown->size = size;
  impl->mHeapUsed = impl->mHeapUsed - old + size;
  return grown + 1;
}

void ScriptEngine::Impl::Free(void* udata, void* pointer) {
  if (pointer == nullptr) return;
  auto* impl = static_cast<HeapData*>(udata)->impl;
  auto* header = static_cast<AllocationHeader*>(pointer) - 1;
  impl->mHeapUsed -= header->size;
  std::free(header);
}

void ScriptEngine::Impl::Fatal(void*, const char* message) {
  std::fprintf(stderr, "zorvscripting: fatal script-engine error: %s\n", message != nullptr ? message : "(none)");
  ZORV_ASSERT_MSG(false, "fatal script-engine error: " << (message != nullptr ? message : "(none)"));
  // Duktape does not allow its fatal handler to return, so the process ends here even where the
  // assertion lets it go on.
  std::abort();
}

std::optional<int> ScriptEngine::Impl::ClassIndexOf(const std::string& className) const {
  for (std::size_t i = 0; i < mClasses.size(); ++i) {
    if (mClasses[i].definition->GetName() == className) return static_cast<int>(i);
  }
  return std::nullopt;
}

void ScriptEngine::Impl::AddWrapper(ScriptObject* object, int classIndex) {
  // The class index of the first wrapper is kept; a further wrapper raises the count and adds one
  // more reference.
  auto [entry, added] = mLive.try_emplace(object, LiveEntry{classIndex, 0});
  ++entry->second.wrappers;
  object->AddRef();
}

void ScriptEngine::Impl::ForgetWrapper(ScriptObject* object) {
  const auto entry = mLive.find(object);
  if (entry == mLive.end()) return;
  // The entry and the listeners go with the last wrapper. Listeners are keyed by address, so they
  // must be gone before Release can free the object and a new one can get the same address.
  if (--entry->second.wrappers == 0) {
    mLive.erase(entry);
    const std::string key = NativeKey(object);
    ListenerSlot slot{key.data(), key.size(), nullptr, 0};
    duk_safe_call(mContext, DropListenersStep, &slot, 0, 1);
    duk_pop(mContext);
  }
  object->Release();
}

ScriptObjectPtr ScriptEngine::Impl::LiveObject(void* native, int classIndex) const {
  const auto entry = mLive.find(static_cast<ScriptObject*>(native));
  // The address is used as a key here, so an unknown one is refused without being read. A
  // classIndex of -1 accepts any class; otherwise the entry must have been registered with just
  // that class.
  if (entry == mLive.end() || (classIndex >= 0 && entry->second.classIndex != classIndex)) return {};
  return ScriptObjectPtr(entry->first);
}

ScriptValue ScriptEngine::Impl::ToScriptValue(const RawValue& raw) const {
  switch (raw.type) {
    case DUK_TYPE_NONE:
    case DUK_TYPE_UNDEFINED: return Undefined{};
    case DUK_TYPE_NULL: return nullptr;
    case DUK_TYPE_BOOLEAN: return raw.boolean != 0;
    case DUK_TYPE_NUMBER: return raw.number;
    case DUK_TYPE_STRING: return text::DecodeEngineString(std::string_view(raw.text, raw.length));
    case DUK_TYPE_OBJECT:
      // An object that is no live wrapper becomes ForeignValue, which tells the member that
      // something was passed but not what it was.
      if (ScriptObjectPtr object = LiveObject(raw.native, -1)) return object;
      return ForeignValue{};
    default: return ForeignValue{};
  }
}

Outcome ScriptEngine::Impl::PushError(duk_context* ctx, duk_errcode_t code,
                                                          const char* message) noexcept {
  ErrorToPush error{code, message};
  duk_safe_call(ctx, PushErrorStep, &error, 0, 1);  // on failure the allocation error is on the top instead
  return Outcome::kThrowTop;
}

Outcome ScriptEngine::Impl::PushFailure(duk_context* ctx, duk_errcode_t code,
                                                            const std::string& prefix, const char* what) noexcept {
  try {
    // Joining the texts can run out of memory; then the bare text is reported without its prefix.
    return PushError(ctx, code, (prefix + what).c_str());
  } catch (...) {
    return PushError(ctx, code, what);
  }
}

// Leaves one value on the stack in either case: the converted value with kReturnTop, the error
// with kThrowTop. Lists, anonymous objects and arrays come back here for their elements.
// Undefined, a ForeignValue and a null array keep the default type and become undefined.
Outcome ScriptEngine::Impl::PushResult(duk_context* ctx, const ScriptValue& value) noexcept {
  try {
    PushValue push;
    // Declared out here because push borrows from them: the encoded text and the object have to
    // outlive PushValueStep.
    std::string encoded;
    ScriptObjectPtr object;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      push.type = DUK_TYPE_NULL;
    } else if (const bool* boolean = std::get_if<bool>(&value)) {
      push.type = DUK_TYPE_BOOLEAN;
      push.boolean = *boolean;
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      push.type = DUK_TYPE_NUMBER;
      // A script number is a double, so integers beyond 2 to the 53rd can lose precision:
      // 9007199254740993 arrives as 9007199254740992.
      push.number = static_cast<double>(*integer);
    } else if (const double* number = std::get_if<double>(&value)) {
      push.type = DUK_TYPE_NUMBER;
      push.number = *number;
    } else if (const auto* text = std::get_if<zorvcore::UTF16String>(&value)) {
      encoded = text::EncodeEngineString(*text);
      push.type = DUK_TYPE_STRING;
      push.text = encoded.data();
      push.length = encoded.size();
    } else if (const auto* returned = std::get_if<ScriptObjectPtr>(&value);
               returned != nullptr && *returned && dynamic_cast<const ScriptList*>(returned->get()) != nullptr) {
      // Lists, anonymous objects and arrays are copied into new script values, so later changes by
      // the script do not reach the native object.
      return PushList(ctx, static_cast<const ScriptList&>(**returned));
    } else if (returned != nullptr && *returned && dynamic_cast<const AnonObject*>(returned->get()) != nullptr) {
      return PushAnonObject(ctx, static_cast<const AnonObject&>(**returned));
    } else if (returned != nullptr && *returned && dynamic_cast<NativePromise*>(returned->get()) != nullptr) {
      object = *returned;
      // Registered first, because the finalizer looks the promise up in mLive; a failed push takes
      // the registration back. The -1 marks a wrapper without an installed class.
      AddWrapper(object.get(), -1);
      if (duk_safe_call(ctx, PushThenableStep, object.get(), 0, 1) != DUK_EXEC_SUCCESS) {
        ForgetWrapper(object.get());
        return Outcome::kThrowTop;
      }
      return Outcome::kReturnTop;
    } else if (returned != nullptr && *returned) {
      const auto classIndex = ClassIndexOf((*returned)->GetClassName());
      if (!classIndex) return PushError(ctx, DUK_ERR_TYPE_ERROR, "a native object of an unknown script class");
      object = *returned;
      push.type = DUK_TYPE_OBJECT;
      push.classIndex = *classIndex;
      push.native = object.get();
      // A push makes a new wrapper, so the same object returned twice gives two script objects
      // that are not ===; zorvscripting.isEqual compares what they wrap.
      AddWrapper(object.get(), *classIndex);
    } else if (std::holds_alternative<ScriptObjectPtr>(value)) {
      push.type = DUK_TYPE_NULL;
    } else if (const auto* array = std::get_if<ScriptArrayPtr>(&value); array != nullptr && *array) {
      if (duk_safe_call(ctx, PushArrayStep, nullptr, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
      for (std::size_t i = 0; i < (*array)->values.size(); ++i) {
        if (PushResult(ctx, (*array)->values[i]) == Outcome::kThrowTop) {
          duk_remove(ctx, -2);  // the array; the error stays on the top
          return Outcome::kThrowTop;
        }
        auto index = static_cast<duk_uarridx_t>(i);
        // When this fails, duk_safe_call has already replaced the array and the element with the
        // error, so nothing needs removing.
        if (duk_safe_call(ctx, PutElementStep, &index, 2, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
      }
      return Outcome::kReturnTop;
    }
    if (duk_safe_call(ctx, PushValueStep, &push, 0, 1) != DUK_EXEC_SUCCESS) {
      if (object) ForgetWrapper(object.get());
      return Outcome::kThrowTop;
    }
    return Outcome::kReturnTop;
  } catch (...) {
    return PushError(ctx, DUK_ERR_RANGE_ERROR, "out of memory while returning a value");
  }
}

ScriptValue ScriptEngine::Impl::ReadPlainObject(duk_context* ctx, duk_idx_t index) const {
  // Owned outside the step, so that a longjmp out of ReadPropertiesStep skips no destructor.
  auto properties = std::make_unique<RawProperties>();
  properties->index = index;
  if (duk_safe_call(ctx, ReadPropertiesStep, properties.get(), 0, 1) != DUK_EXEC_SUCCESS) {
    duk_pop(ctx);
    return ForeignValue{};  // a getter that threw: the object stays unreadable
  }
  duk_pop(ctx);
  auto object = MakeAnonObject();
  for (std::size_t i = 0; i < properties->count; ++i) {
    const auto& entry = properties->entries[i];
    const auto key = zorvcore::UTF16to8(
        text::DecodeEngineString(std::string_view(properties->text + entry.keyOffset, entry.keyLength)));
    // Nested objects are not followed: one that is no wrapper becomes ForeignValue.
    RawValue value = entry.value;
    value.plainObject = false;
    object->SetProperty(std::string(zorvcore::AsStringView(key)), ToScriptValue(value));
  }
  return ScriptObjectPtr(object);
}

Outcome ScriptEngine::Impl::PushList(duk_context* ctx, const ScriptList& list) {
  if (duk_safe_call(ctx, PushArrayStep, nullptr, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
  for (std::size_t i = 0; i < list.Items().size(); ++i) {
    if (PushResult(ctx, list.Items()[i]) == Outcome::kThrowTop) {
      duk_remove(ctx, -2);
      return Outcome::kThrowTop;
    }
    const auto index = static_cast<duk_uarridx_t>(i);
    if (duk_safe_call(ctx, PutIndexStep, const_cast<duk_uarridx_t*>(&index), 2, 1) != DUK_EXEC_SUCCESS) {
      return Outcome::kThrowTop;
    }
  }
  return Outcome::kReturnTop;
}

Outcome ScriptEngine::Impl::PushAnonObject(duk_context* ctx, const AnonObject& object) {
  if (duk_safe_call(ctx, PushPlainObjectStep, nullptr, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
  for (const auto& [name, value] : object.Properties()) {
    // The key is built before the step, as a string created inside it could be lost to a longjmp.
    std::string key = text::EncodeEngineString(zorvcore::UTF8to16(zorvcore::AsUTF8View(name)));
    if (PushResult(ctx, value) == Outcome::kThrowTop) {
      duk_remove(ctx, -2);
      return Outcome::kThrowTop;
    }
    if (duk_safe_call(ctx, PutKeyStep, &key, 2, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
  }
  return Outcome::kReturnTop;
}

Outcome ScriptEngine::Impl::RunThen(duk_context* ctx) noexcept {
  try {
    CallFrame frame;
    frame.readThis = true;
    if (duk_safe_call(ctx, ReadFrameStep, &frame, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
    duk_pop(ctx);
    const ScriptObjectPtr self = LiveObject(frame.thisNative, -1);
    auto* promise = dynamic_cast<NativePromise*>(self.get());
    if (promise == nullptr) return PushError(ctx, DUK_ERR_TYPE_ERROR, "then called on an object that is not a promise");
    const duk_uarridx_t id = mNextCallbackID++;
    if (duk_safe_call(ctx, StashCallbackStep, const_cast<duk_uarridx_t*>(&id), 0, 1) != DUK_EXEC_SUCCESS) {
      return Outcome::kThrowTop;
    }
    duk_pop(ctx);
    ++mPendingCallbacks;
    // The continuation captures the handle instead of the engine: when the promise settles later,
    // the engine may be gone, and FromHandle then gives null. A callback on another thread than
    // the engine's is dropped as well.
    const int handle = mOwner.GetHandle();
    promise->Then([handle, id](const ScriptValue& value) {
      auto* engine = dynamic_cast<ScriptEngine*>(ScriptContext::FromHandle(handle));
      if (engine != nullptr && engine->mImpl->OnOwnThread()) engine->mImpl->RunPromiseCallback(id, value);
    });
    // The script's `then` returns undefined, so calls cannot be chained.
    return Outcome::kReturnNothing;
  } catch (...) {
    return PushError(ctx, DUK_ERR_RANGE_ERROR, "out of memory while waiting for a promise");
  }
}

void ScriptEngine::Impl::RunPromiseCallback(duk_uarridx_t id, const ScriptValue& value) noexcept {
  --mPendingCallbacks;
  if (InterruptRequested()) return;
  RunScope run(*this);
  // The stack may hold values of an outer run, so it is cut back to this height on both ways out
  // below.
  const duk_idx_t top = duk_get_top(mContext);
  // The condition is the sequence itself: take the function out of the stash, push the value,
  // call. A step that fails ends it and leaves a value on the top for the message below.
  if (duk_safe_call(mContext, TakeCallbackStep, &id, 0, 1) == DUK_EXEC_SUCCESS && duk_is_function(mContext, -1) &&
      PushResult(mContext, value) == Outcome::kReturnTop &&
      duk_safe_call(mContext, CallWithOneStep, nullptr, 2, 1) == DUK_EXEC_SUCCESS) {
    duk_set_top(mContext, top);
    return;
  }
  if (duk_get_top(mContext) > top) {
    // The callback (or handing it the value) failed: the script learns nothing more, the host sees it.
    const char* message = StopMessage() != nullptr ? StopMessage() : duk_safe_to_string(mContext, -1);
    std::fprintf(stderr, "zorvscripting: a promise callback failed: %s\n", message != nullptr ? message : "(none)");
  }
  duk_set_top(mContext, top);
}

Outcome ScriptEngine::Impl::RunMember(duk_context* ctx) noexcept {
  const int magic = duk_get_current_magic(ctx);
  if (magic < 0 || static_cast<std::size_t>(magic) >= mMembers.size()) {
    return PushError(ctx, DUK_ERR_ERROR, "unknown native member");
  }
  // Copied, because a member that runs another script can install new classes and make mMembers
  // grow. The two references below point to the definition and its member, which mClasses keeps
  // alive by shared pointer.
  const MemberBinding binding = mMembers[static_cast<std::size_t>(magic)];
  const MemberDefinition& member = *binding.member;
  const ScriptObjectDefinitionBase& definition = *mClasses[static_cast<std::size_t>(binding.classIndex)].definition;
  const bool construct = member.kind == MemberDefinition::Kind::kConstructor;
  try {
    // Duktape hands accessors the property name as a last extra argument: a getter gets (name), a setter
    // (value, name).
    const bool property = member.kind == MemberDefinition::Kind::kReadonlyProperty;
    // Getter and setter are this same function; o.x = 5 arrives as (5, "x"), two values, and is
    // refused.
    if (property && duk_get_top(ctx) > 1) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR, (member.QualifiedName() + " is read-only").c_str());
    }
    if (construct && !duk_is_constructor_call(ctx)) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR, (member.QualifiedName() + " must be called with new").c_str());
    }
    CallFrame frame;
    // The property name is not passed on as an argument.
    frame.argumentCount = property ? 0 : duk_get_top(ctx);
    std::vector<RawValue> raw(static_cast<std::size_t>(frame.argumentCount));
    frame.arguments = raw.data();
    frame.readThis = !construct && member.modifier == kInstanceMember;
    if (duk_safe_call(ctx, ReadFrameStep, &frame, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
    duk_pop(ctx);

    std::vector<ScriptValue> arguments;
    arguments.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      arguments.push_back(raw[i].plainObject ? ReadPlainObject(ctx, static_cast<duk_idx_t>(i)) : ToScriptValue(raw[i]));
    }

    if (construct) {
      // The local pointer holds its own reference until the end of the block. The constructor runs
      // before AddWrapper, so if it throws, no entry is left in mLive.
      ScriptObjectPtr created = mOwner.Adopt(definition.CreateObject());
      if (!created) return PushError(ctx, DUK_ERR_TYPE_ERROR, (definition.GetName() + " has no native objects").c_str());
      ScriptContext::InvokeMember(member, created.get(), arguments);
      AddWrapper(created.get(), binding.classIndex);
      if (duk_safe_call(ctx, AttachThisStep, created.get(), 0, 1) != DUK_EXEC_SUCCESS) {
        ForgetWrapper(created.get());
        return Outcome::kThrowTop;
      }
      duk_pop(ctx);
      // Duktape then takes `this` as the result of new.
      return Outcome::kReturnNothing;
    }
    if (member.modifier == kClassMember) {
      return PushResult(ctx, mOwner.InvokeClassMember(definition, member, arguments));
    }
    // An instance method borrowed for an object of another class finds no match for the class
    // index and is refused, so the member gets the native type it expects.
    const ScriptObjectPtr self = LiveObject(frame.thisNative, binding.classIndex);
    if (!self) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR,
                       (member.QualifiedName() + " called on an object that is not a " + definition.GetName()).c_str());
    }
    return PushResult(ctx, ScriptContext::InvokeMember(member, self.get(), arguments));
  } catch (const ScriptError& error) {
    // A wrong argument or an unknown name shows as TypeError in the script, an internal failure as
    // Error.
    return PushError(ctx, error.GetKind() == ScriptError::Kind::kInternal ? DUK_ERR_ERROR : DUK_ERR_TYPE_ERROR,
                     error.what());
  } catch (const InternalErrorException& error) {
    return PushError(ctx, DUK_ERR_ERROR, error.what());
  } catch (const ParameterErrorException& error) {
    return PushError(ctx, DUK_ERR_TYPE_ERROR, error.what());
  } catch (const std::exception& error) {
    return PushFailure(ctx, DUK_ERR_ERROR, member.QualifiedName() + " failed: ", error.what());
  } catch (...) {
    return PushFailure(ctx, DUK_ERR_ERROR, member.QualifiedName(), " failed");
  }
}

Outcome ScriptEngine::Impl::RunPrint(duk_context* ctx) noexcept {
  if (duk_safe_call(ctx, JoinArgumentsStep, nullptr, duk_get_top(ctx), 1) != DUK_EXEC_SUCCESS) {
    return Outcome::kThrowTop;
  }
  try {
    duk_size_t length = 0;
    const char* joined = duk_get_lstring(ctx, -1, &length);
    const auto line = zorvcore::UTF16to8(text::DecodeEngineString(std::string_view(joined, length)));
    mOutput(zorvcore::AsStringView(line));
  } catch (...) {
    // Output that cannot be written is lost; the script goes on.
  }
  return Outcome::kReturnNothing;
}

Outcome ScriptEngine::Impl::RunListenerChange(duk_context* ctx) noexcept {
  // The magic was set in InstallClassStep: 1 adds, 0 removes.
  const bool add = duk_get_current_magic(ctx) == 1;
  const char* const usage = add ? "addEventListener(eventName, listener): a string and a function expected"
                                : "removeEventListener(eventName, listener): a string and a function expected";
  try {
    CallFrame frame;
    frame.argumentCount = duk_get_top(ctx);
    std::vector<RawValue> raw(static_cast<std::size_t>(frame.argumentCount));
    frame.arguments = raw.data();
    frame.readThis = true;
    if (duk_safe_call(ctx, ReadFrameStep, &frame, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
    duk_pop(ctx);
    if (raw.size() != 2 || raw[0].type != DUK_TYPE_STRING || !raw[1].callable) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR, usage);
    }
    const ScriptObjectPtr target = ThisObject(frame);
    if (!target) return PushError(ctx, DUK_ERR_TYPE_ERROR, "event listeners belong on native script objects");
    const std::string key = NativeKey(target.get());
    // The 1 is the stack index of the listener argument. The event name points into the heap,
    // which holds while it is on the stack.
    ListenerSlot slot{key.data(), key.size(), raw[0].text, raw[0].length, add, 1};
    if (duk_safe_call(ctx, ChangeListenerStep, &slot, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
    duk_pop(ctx);
    return Outcome::kReturnNothing;
  } catch (...) {
    return PushError(ctx, DUK_ERR_RANGE_ERROR, "out of memory while changing an event listener");
  }
}

Outcome ScriptEngine::Impl::RunHelper(duk_context* ctx) noexcept {
  const int helper = duk_get_current_magic(ctx);
  const bool isEqual = helper == 0;
  try {
    CallFrame frame;
    frame.argumentCount = duk_get_top(ctx);
    std::vector<RawValue> raw(static_cast<std::size_t>(frame.argumentCount));
    frame.arguments = raw.data();
    if (duk_safe_call(ctx, ReadFrameStep, &frame, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
    duk_pop(ctx);
    std::vector<ScriptObjectPtr> objects;
    // An argument that is no live native object gives a null pointer, which the check below turns
    // into a TypeError.
    for (const RawValue& value : raw) objects.push_back(LiveObject(value.native, -1));
    const std::size_t wanted = isEqual ? 2 : 1;
    if (objects.size() != wanted || std::find(objects.begin(), objects.end(), nullptr) != objects.end()) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR,
                       isEqual ? "zorvscripting.isEqual(a, b): two native script objects expected"
                               : "zorvscripting.hashOf(object) and classOf(object): a native script object expected");
    }
    if (isEqual) return PushResult(ctx, ScriptContext::AreEqual(objects[0], objects[1]));
    if (helper == 2) return PushResult(ctx, zorvcore::UTF8to16(zorvcore::Std8ToUTF8String(objects[0]->GetClassName())));
    char hash[24];
    // Sent as 16 hex digits, as a double cannot hold 64 bits exactly: a hash of 255 gives
    // 00000000000000ff.
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(objects[0]->Hash()));
    return PushResult(ctx, zorvcore::UTF16String(hash, hash + std::strlen(hash)));
  } catch (const ScriptError& error) {
    return PushError(ctx, error.GetKind() == ScriptError::Kind::kInternal ? DUK_ERR_ERROR : DUK_ERR_TYPE_ERROR,
                     error.what());
  } catch (const std::exception& error) {
    return PushFailure(ctx, DUK_ERR_ERROR, "zorvscripting helper failed: ", error.what());
  } catch (...) {
    return PushError(ctx, DUK_ERR_ERROR, "zorvscripting helper failed");
  }
}

void ScriptEngine::Impl::Dispatch(ScriptObject& target, const std::string& eventName,
                                  const ScriptObjectPtr& event) noexcept {
  if (!OnOwnThread() || !mLive.contains(&target)) return;  // no wrapper: no script listener
  if (InterruptRequested()) return;
  // The listeners of one event share this run and its deadline.
  RunScope run(*this);
  const duk_idx_t top = duk_get_top(mContext);
  try {
    const std::string key = NativeKey(&target);
    const std::string name = text::EncodeEngineString(zorvcore::UTF8to16(zorvcore::Std8ToUTF8String(eventName)));
    ListenerSlot slot{key.data(), key.size(), name.data(), name.size()};
    if (duk_safe_call(mContext, CopyListenersStep, &slot, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_set_top(mContext, top);
      return;
    }
    const duk_size_t count = duk_get_length(mContext, -1);
    for (duk_size_t i = 0; i < count; ++i) {
      auto index = static_cast<duk_uarridx_t>(i);
      if (duk_safe_call(mContext, ListElementStep, &index, 1, 2) != DUK_EXEC_SUCCESS) break;
      bool called = PushResult(mContext, event) == Outcome::kReturnTop &&
                    duk_safe_call(mContext, CallListenerStep, nullptr, 2, 1) == DUK_EXEC_SUCCESS;
      // An error in one listener is written to the output, and the next listener still gets the
      // event.
      if (!called && duk_safe_call(mContext, DescribeErrorStep, nullptr, 0, 3) == DUK_EXEC_SUCCESS) {
        duk_size_t length = 0;
        const char* message = duk_get_lstring(mContext, -3, &length);
        const auto text = zorvcore::UTF16to8(text::DecodeEngineString({message != nullptr ? message : "", length}));
        mOutput("uncaught error in a " + eventName + " listener: " +
                (StopMessage() != nullptr ? StopMessage() : zorvcore::UTF8ToStd8String(text)));
      }
      duk_set_top(mContext, top + 1);  // the copy of the list
    }
  } catch (...) {
    // An event that cannot be handed on (out of memory) is lost; the engine goes on.
  }
  duk_set_top(mContext, top);
}

void ScriptEngine::Impl::ReleaseWrapper(duk_context* ctx) noexcept {
  void* native = nullptr;
  duk_safe_call(ctx, TakeNativeStep, &native, 0, 1);
  duk_pop(ctx);
  // The prototype object carries the finalizer too but no address, and after a first finalizer run
  // the address is null; neither releases anything.
  if (native != nullptr && mLive.contains(static_cast<ScriptObject*>(native))) {
    ForgetWrapper(static_cast<ScriptObject*>(native));
  }
}

namespace {

duk_ret_t InstallClassStep(duk_context* ctx, void* udata) {
  const auto* plan = static_cast<const ClassPlan*>(udata);
  const duk_idx_t prototype = duk_push_object(ctx);
  // Duktape looks the finalizer up through the prototype chain, so setting it here covers the
  // instances of the class.
  duk_push_c_function(ctx, FinalizerEntry, 1);
  duk_set_finalizer(ctx, prototype);

  duk_idx_t cls;
  // A class without a constructor becomes a plain object that carries its class members; calling
  // new on it fails in the script.
  if (plan->constructorMagic >= 0) {
    cls = duk_push_c_function(ctx, MemberEntry, DUK_VARARGS);
    duk_set_magic(ctx, cls, plan->constructorMagic);
    duk_dup(ctx, prototype);
    duk_put_prop_string(ctx, cls, "prototype");
    duk_dup(ctx, cls);
    duk_put_prop_string(ctx, prototype, "constructor");
  } else {
    cls = duk_push_object(ctx);
  }
  if (plan->eventTarget) {
    duk_push_c_function(ctx, ListenerEntry, DUK_VARARGS);
    duk_set_magic(ctx, -1, 1);
    duk_put_prop_string(ctx, prototype, "addEventListener");
    duk_push_c_function(ctx, ListenerEntry, DUK_VARARGS);
    duk_set_magic(ctx, -1, 0);
    duk_put_prop_string(ctx, prototype, "removeEventListener");
  }
  for (const MemberPlan& entry : plan->members) {
    const MemberDefinition& member = *entry.member;
    const duk_idx_t target = member.modifier == kClassMember ? cls : prototype;
    // duk_def_prop takes the key below its value or its accessors, so the name is pushed first.
    duk_push_string(ctx, member.name.c_str());
    if (member.kind == MemberDefinition::Kind::kReadonlyProperty) {
      duk_push_c_function(ctx, MemberEntry, DUK_VARARGS);
      duk_set_magic(ctx, -1, entry.magic);
      duk_push_c_function(ctx, MemberEntry, DUK_VARARGS);  // the setter refuses
      duk_set_magic(ctx, -1, entry.magic);
      duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_GETTER | DUK_DEFPROP_HAVE_SETTER | DUK_DEFPROP_SET_ENUMERABLE);
    } else if (member.kind == MemberDefinition::Kind::kConstant) {
      const ScriptValue& value = member.constantValue;
      if (const auto* integer = std::get_if<std::int64_t>(&value)) {
        duk_push_number(ctx, static_cast<duk_double_t>(*integer));
      } else if (const double* number = std::get_if<double>(&value)) {
        duk_push_number(ctx, *number);
      } else if (const bool* boolean = std::get_if<bool>(&value)) {
        duk_push_boolean(ctx, *boolean);
      } else if (std::holds_alternative<zorvcore::UTF16String>(value)) {
        duk_push_lstring(ctx, entry.constantText.data(), entry.constantText.size());
      } else {
        duk_push_null(ctx);
      }
      // Writable and configurable are stated without being set, so a script can neither change nor
      // redefine the constant.
      duk_def_prop(ctx, target,
                   DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                       DUK_DEFPROP_SET_ENUMERABLE);
    } else {
      duk_push_c_function(ctx, MemberEntry, DUK_VARARGS);
      duk_set_magic(ctx, -1, entry.magic);
      // A method stays writable and configurable, so a script may replace it; as enumerable is not
      // given, a new property is left out of enumeration.
      duk_def_prop(ctx, target, DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_SET_WRITABLE | DUK_DEFPROP_SET_CONFIGURABLE);
    }
  }

  duk_push_global_stash(ctx);
  duk_get_prop_string(ctx, -1, kPrototypesKey);
  duk_dup(ctx, prototype);
  duk_put_prop_index(ctx, -2, static_cast<duk_uarridx_t>(plan->classIndex));
  duk_pop_2(ctx);

  // The class at its path: every level but the last is an object, made when missing.
  duk_push_global_object(ctx);
  // For the path {"a", "b", "C"} the loop goes from the global object to a and then to b, and C is
  // set on b. A level that holds no object is replaced by a new one. The path needs at least one
  // name, since back() is read below.
  for (std::size_t i = 0; i + 1 < plan->path.size(); ++i) {
    const char* level = plan->path[i].c_str();
    duk_get_prop_string(ctx, -1, level);
    if (!duk_is_object(ctx, -1)) {
      duk_pop(ctx);
      duk_push_object(ctx);
      duk_dup_top(ctx);
      duk_put_prop_string(ctx, -3, level);
    }
    // Drops the parent, so that -1 is the current level in the next round.
    duk_remove(ctx, -2);
  }
  duk_dup(ctx, cls);
  duk_put_prop_string(ctx, -2, plan->path.back().c_str());
  return 0;
}

duk_ret_t MemberEntry(duk_context* ctx) {
  // The number returned tells Duktape how many values on the top are results; 0 gives undefined.
  switch (ScriptEngine::Impl::Of(ctx).RunMember(ctx)) {
    case Outcome::kReturnTop: return 1;
    case Outcome::kReturnNothing: return 0;
    case Outcome::kThrowTop: break;
  }
  return duk_throw(ctx);
}

duk_ret_t ListenerEntry(duk_context* ctx) {
  if (ScriptEngine::Impl::Of(ctx).RunListenerChange(ctx) == Outcome::kThrowTop) return duk_throw(ctx);
  return 0;
}

duk_ret_t HelperEntry(duk_context* ctx) {
  switch (ScriptEngine::Impl::Of(ctx).RunHelper(ctx)) {
    case Outcome::kReturnTop: return 1;
    case Outcome::kReturnNothing: return 0;
    case Outcome::kThrowTop: break;
  }
  return duk_throw(ctx);
}

duk_ret_t PrintEntry(duk_context* ctx) {
  if (ScriptEngine::Impl::Of(ctx).RunPrint(ctx) == Outcome::kThrowTop) return duk_throw(ctx);
  return 0;
}

duk_ret_t FinalizerEntry(duk_context* ctx) {
  ScriptEngine::Impl::Of(ctx).ReleaseWrapper(ctx);
  return 0;
}

duk_ret_t ThenEntry(duk_context* ctx) {
  switch (ScriptEngine::Impl::Of(ctx).RunThen(ctx)) {
    case Outcome::kReturnTop: return 1;
    case Outcome::kReturnNothing: return 0;
    case Outcome::kThrowTop: break;
  }
  return duk_throw(ctx);
}

}  // namespace

std::optional<ScriptRunResult> ScriptEngine::Impl::InstallNewDefinitions() {
  auto& definitions = definition::ScriptDefinitions::Instance();
  // Read before the list: a class added in between leaves the stored count behind, so the next run
  // scans again.
  const std::uint64_t changeCount = definitions.GetChangeCount();
  if (changeCount == mInstalledChangeCount) return std::nullopt;
  for (auto& installing : definitions.GetObjectDefinitions()) {
    // Known names are skipped, so a class that was removed and defined again under its name keeps
    // the first installation in this engine.
    if (mInstalledNames.contains(installing->GetName())) continue;
    ClassPlan plan;
    plan.classIndex = static_cast<int>(mClasses.size());
    plan.path = installing->GetScriptPath();
    plan.eventTarget = (installing->GetObjectFlags() & kEventTargetFlag) != 0;
    for (const MemberDefinition& member : installing->GetMembers()) {
      MemberPlan entry{&member, -1, {}};
      if (member.kind != MemberDefinition::Kind::kConstant) {
        // Duktape keeps the magic in a signed 16-bit field, so 32767 is the highest index that a
        // function can carry.
        if (mMembers.size() > 32767) return ScriptRunResult{false, "too many native script members", {}, 0};
        entry.magic = static_cast<int>(mMembers.size());
        mMembers.push_back({plan.classIndex, &member});
      } else if (const auto* text = std::get_if<zorvcore::UTF16String>(&member.constantValue)) {
        entry.constantText = text::EncodeEngineString(*text);
      }
      if (member.kind == MemberDefinition::Kind::kConstructor) {
        plan.constructorMagic = entry.magic;
      } else {
        plan.members.push_back(std::move(entry));
      }
    }
    // Nothing was appended since plan.classIndex was taken from the size, so the position equals
    // that index.
    mClasses.push_back({installing});
    mInstalledNames.insert(installing->GetName());
    if (duk_safe_call(mContext, InstallClassStep, &plan, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_pop(mContext);
      return ScriptRunResult{false, "the script class " + installing->GetName() + " could not be installed", {}, 0};
    }
    duk_pop(mContext);
  }
  // Stored after the loop, so a failed installation leaves the old count and the next run scans
  // the list again.
  mInstalledChangeCount = changeCount;
  return std::nullopt;
}

ScriptRunResult ScriptEngine::Impl::Run(std::string_view source, const std::string& name) {
  if (!OnOwnThread()) return {false, "the script engine belongs to another thread", name, 0};
  if (!text::IsValidUTF8(source)) return {false, "the script is not UTF-8 text", name, 0};
  // Classes are installed before RunScope starts the clock, so this work does not count against
  // the script's time.
  if (auto failed = InstallNewDefinitions()) return *failed;
  if (InterruptRequested()) return {false, kInterruptedMessage, name, 0};
  RunScope run(*this);
  const duk_idx_t top = duk_get_top(mContext);
  Program program{source.data(), source.size(), name.c_str()};
  if (duk_safe_call(mContext, CompileAndRunStep, &program, 0, 1) == DUK_EXEC_SUCCESS) {
    duk_set_top(mContext, top);
    return {true, {}, {}, 0};
  }
  // Defaults for an error that cannot be described; what the description yields replaces them.
  ScriptRunResult result{false, "unknown error", name, 0};
  if (duk_safe_call(mContext, DescribeErrorStep, nullptr, 0, 3) == DUK_EXEC_SUCCESS) {
    duk_size_t length = 0;
    if (const char* message = duk_get_lstring(mContext, -3, &length)) {
      result.message = zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(text::DecodeEngineString({message, length})));
    }
    if (const char* file = duk_get_lstring(mContext, -2, &length)) {
      result.file = zorvcore::UTF8ToStd8String(zorvcore::UTF16to8(text::DecodeEngineString({file, length})));
    }
    if (duk_is_number(mContext, -1)) result.line = static_cast<int>(duk_get_number(mContext, -1));
  }
  // Duktape reports a stopped run in its own words, so the reason replaces them. It has to be read
  // while `run` lives, because its destructor forgets the reason.
  if (const char* stopped = StopMessage()) result.message = stopped;
  duk_set_top(mContext, top);
  return result;
}

ScriptEngine::ScriptEngine() : ScriptEngine(Options{}) {}

ScriptEngine::ScriptEngine(Options options) : mImpl(std::make_unique<Impl>(*this, std::move(options))) {}

// Defined here, where Impl is a complete type, as unique_ptr needs it to delete the object.
ScriptEngine::~ScriptEngine() = default;

ScriptRunResult ScriptEngine::RunFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return {false, "no such script file", name, 0};
  const auto size = std::filesystem::file_size(path, error);
  if (error) return {false, "the script file cannot be read", name, 0};
  if (size > kMaxScriptFileBytes) return {false, "the script file is larger than 16 MiB", name, 0};
  std::ifstream file(path, std::ios::binary);
  std::string source((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves the stream failed without eof.
  if (!file && !file.eof()) return {false, "the script file cannot be read", name, 0};
  // Checked again, since the file can grow between the size query and the read.
  if (source.size() > kMaxScriptFileBytes) return {false, "the script file is larger than 16 MiB", name, 0};
  return mImpl->Run(source, name);
}

ScriptRunResult ScriptEngine::RunText(std::string_view source, std::string_view name) {
  return mImpl->Run(source, std::string(name));
}

void ScriptEngine::DispatchEvent(ScriptObject& target, const std::string& eventName, const ScriptObjectPtr& event) {
  if (!mImpl->OnOwnThread()) return;  // the engine and its listeners belong to their own thread
  // Native listeners come first, then the script's. An event raised on another thread reaches
  // neither.
  ScriptContext::DispatchEvent(target, eventName, event);
  mImpl->Dispatch(target, eventName, event);
}

std::size_t ScriptEngine::LiveObjectCount() const { return mImpl->LiveObjectCount(); }
std::size_t ScriptEngine::PendingPromiseCallbackCount() const { return mImpl->PendingCallbackCount(); }
std::size_t ScriptEngine::HeapBytesInUse() const { return mImpl->HeapBytesInUse(); }

void ScriptEngine::CollectGarbage() {
  if (mImpl->OnOwnThread()) mImpl->CollectGarbage();
}

}  // namespace zorvscripting
