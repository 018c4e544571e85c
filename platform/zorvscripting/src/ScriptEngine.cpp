// The Duktape binding. Duktape reports errors by longjmp, which skips C++ destructors, so every step that
// touches the heap runs inside duk_safe_call with plain data in and out (the *Step functions below create no
// C++ object), and the C++ work in between (argument conversion, the member itself) runs with no Duktape call
// that could throw. An entry function called by Duktape throws only after its C++ frame has returned.
#include "zorvscripting/ScriptEngine.h"

#include <duktape.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>
#include <unordered_map>

#include <zorvcore/Assert.h>
#include <zorvcore/DebugDatabase.h>

#include "zorvscripting/ScriptText.h"

namespace zorvscripting {

using definition::MemberDefinition;
using definition::ScriptObjectDefinitionBase;

namespace {

constexpr const char* kNativeKey = DUK_HIDDEN_SYMBOL("zorvNative");
constexpr const char* kPrototypesKey = DUK_HIDDEN_SYMBOL("zorvPrototypes");
constexpr std::string_view kHeapLimitSetting = "zorvscripting.heap.limit.mb";

enum class Outcome { kReturnTop, kReturnNothing, kThrowTop };

// One argument as read from the value stack. Strings point into the heap; they stay valid while the
// argument is on the stack, that is for the whole native call.
struct RawValue {
  duk_int_t type = DUK_TYPE_NONE;
  duk_bool_t boolean = 0;
  duk_double_t number = 0;
  const char* text = nullptr;
  duk_size_t length = 0;
  void* native = nullptr;
};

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

struct MemberPlan {
  const MemberDefinition* member;
  int magic;
  std::string constantText;  // engine encoding, string constants only
};

struct ClassPlan {
  int classIndex = 0;
  std::vector<std::string> path;
  int constructorMagic = -1;
  std::vector<MemberPlan> members;
};

void* ReadNative(duk_context* ctx, duk_idx_t index) {
  if (!duk_is_object(ctx, index)) return nullptr;
  duk_get_prop_string(ctx, index, kNativeKey);
  void* native = duk_get_pointer(ctx, -1);
  duk_pop(ctx);
  return native;
}

duk_ret_t ReadFrameStep(duk_context* ctx, void* udata) {
  auto* frame = static_cast<CallFrame*>(udata);
  for (duk_idx_t i = 0; i < frame->argumentCount; ++i) {
    RawValue& raw = frame->arguments[i];
    raw.type = duk_get_type(ctx, i);
    switch (raw.type) {
      case DUK_TYPE_BOOLEAN: raw.boolean = duk_get_boolean(ctx, i); break;
      case DUK_TYPE_NUMBER: raw.number = duk_get_number(ctx, i); break;
      case DUK_TYPE_STRING: raw.text = duk_get_lstring(ctx, i, &raw.length); break;
      case DUK_TYPE_OBJECT: raw.native = ReadNative(ctx, i); break;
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
  duk_push_this(ctx);
  AttachNative(ctx, duk_get_top_index(ctx), udata);
  duk_pop(ctx);
  return 0;
}

duk_ret_t PushErrorStep(duk_context* ctx, void* udata) {
  const auto* error = static_cast<const ErrorToPush*>(udata);
  // No C file and line: the error is blamed on the calling script line.
  duk_push_error_object_raw(ctx, error->code, nullptr, 0, "%s", error->message);
  return 1;
}

// Takes the native pointer out of a collected wrapper (argument 0 of a finalizer).
duk_ret_t TakeNativeStep(duk_context* ctx, void* udata) {
  *static_cast<void**>(udata) = ReadNative(ctx, 0);
  if (duk_is_object(ctx, 0)) {
    duk_push_pointer(ctx, nullptr);
    duk_put_prop_string(ctx, 0, kNativeKey);
  }
  return 0;
}

// print/console.log: the arguments as strings, blank-separated.
duk_ret_t JoinArgumentsStep(duk_context* ctx, void*) {
  const duk_idx_t count = duk_get_top(ctx);
  for (duk_idx_t i = 0; i < count; ++i) duk_to_string(ctx, i);
  duk_push_string(ctx, " ");
  duk_insert(ctx, 0);
  duk_join(ctx, count);
  return 1;
}

duk_ret_t CompileAndRunStep(duk_context* ctx, void* udata) {
  const auto* program = static_cast<const Program*>(udata);
  duk_push_lstring(ctx, program->source, program->length);
  duk_push_string(ctx, program->name);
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
    if (!duk_is_undefined(ctx, -1)) duk_safe_to_string(ctx, -1);
    duk_get_prop_string(ctx, error, "lineNumber");
  } else {
    duk_push_undefined(ctx);
    duk_push_undefined(ctx);
  }
  return 3;
}

duk_ret_t InstallClassStep(duk_context* ctx, void* udata);

duk_ret_t MemberEntry(duk_context* ctx);
duk_ret_t FinalizerEntry(duk_context* ctx);
duk_ret_t PrintEntry(duk_context* ctx);

duk_ret_t InstallGlobalsStep(duk_context* ctx, void*) {
  duk_push_global_stash(ctx);
  duk_push_array(ctx);
  duk_put_prop_string(ctx, -2, kPrototypesKey);
  duk_pop(ctx);
  duk_push_global_object(ctx);
  duk_push_c_function(ctx, PrintEntry, DUK_VARARGS);
  duk_put_prop_string(ctx, -2, "print");
  duk_push_object(ctx);
  duk_push_c_function(ctx, PrintEntry, DUK_VARARGS);
  duk_put_prop_string(ctx, -2, "log");
  duk_put_prop_string(ctx, -2, "console");
  duk_pop(ctx);
  return 0;
}

std::size_t HeapLimitFromSettings() {
  const std::string text = zorvcore::debug::DebugDatabase::Instance().GetEntry(kHeapLimitSetting);
  std::size_t megabytes = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || megabytes > 1'000'000) return ScriptEngine::kDefaultHeapLimitMB << 20;
    megabytes = megabytes * 10 + static_cast<std::size_t>(c - '0');
  }
  return (megabytes == 0 ? ScriptEngine::kDefaultHeapLimitMB : megabytes) << 20;
}

void WriteToStandardOutput(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Each allocation carries its size in front, so the heap in use is known exactly.
struct alignas(std::max_align_t) AllocationHeader {
  std::size_t size;
};

}  // namespace

class ScriptEngine::Impl {
 public:
  Impl(ScriptEngine& owner, Options options)
      : mOwner(owner),
        mThread(std::this_thread::get_id()),
        mHeapLimit(options.heapLimitBytes != 0 ? options.heapLimitBytes : HeapLimitFromSettings()),
        mOutput(options.output ? std::move(options.output) : WriteToStandardOutput) {
    mContext = duk_create_heap(&Impl::Allocate, &Impl::Reallocate, &Impl::Free, this, &Impl::Fatal);
    if (mContext == nullptr) throw std::runtime_error("the script engine's heap could not be made");
    if (duk_safe_call(mContext, InstallGlobalsStep, nullptr, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_destroy_heap(mContext);
      throw std::runtime_error("the script engine could not be set up");
    }
    duk_pop(mContext);
  }

  ~Impl() {
    duk_destroy_heap(mContext);  // runs the finalizers of the wrappers still alive
    for (auto& [native, entry] : mLive) {
      for (int i = 0; i < entry.wrappers; ++i) native->Release();
    }
  }

  static Impl& Of(duk_context* ctx) {
    duk_memory_functions functions;
    duk_get_memory_functions(ctx, &functions);
    return *static_cast<Impl*>(functions.udata);
  }

  bool OnOwnThread() const { return std::this_thread::get_id() == mThread; }

  std::optional<ScriptRunResult> InstallNewDefinitions();
  ScriptRunResult Run(std::string_view source, const std::string& name);
  Outcome RunMember(duk_context* ctx) noexcept;
  Outcome RunPrint(duk_context* ctx) noexcept;
  void ReleaseWrapper(duk_context* ctx) noexcept;

  std::size_t LiveObjectCount() const {
    std::size_t count = 0;
    for (const auto& [native, entry] : mLive) count += static_cast<std::size_t>(entry.wrappers);
    return count;
  }
  std::size_t HeapBytesInUse() const { return mHeapUsed; }
  void CollectGarbage() {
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

  static void* Allocate(void* udata, duk_size_t size);
  static void* Reallocate(void* udata, void* pointer, duk_size_t size);
  static void Free(void* udata, void* pointer);
  [[noreturn]] static void Fatal(void* udata, const char* message);

  ScriptValue ToScriptValue(const RawValue& raw) const;
  Outcome PushResult(duk_context* ctx, const ScriptValue& value) noexcept;
  Outcome PushError(duk_context* ctx, duk_errcode_t code, const char* message) noexcept;
  Outcome PushFailure(duk_context* ctx, duk_errcode_t code, const std::string& prefix, const char* what) noexcept;
  // Records one more wrapper of `object` (one reference); undone by ForgetWrapper.
  void AddWrapper(ScriptObject* object, int classIndex);
  void ForgetWrapper(ScriptObject* object);
  ScriptObjectPtr LiveObject(void* native, int classIndex) const;
  std::optional<int> ClassIndexOf(const std::string& className) const;

  ScriptEngine& mOwner;
  duk_context* mContext = nullptr;
  const std::thread::id mThread;
  const std::size_t mHeapLimit;
  std::size_t mHeapUsed = 0;
  std::function<void(std::string_view)> mOutput;
  std::vector<ClassBinding> mClasses;
  std::vector<MemberBinding> mMembers;  // indexed by the functions' magic
  std::set<std::string, std::less<>> mInstalledNames;
  std::uint64_t mInstalledChangeCount = ~std::uint64_t{0};
  std::unordered_map<ScriptObject*, LiveEntry> mLive;
};

void* ScriptEngine::Impl::Allocate(void* udata, duk_size_t size) {
  auto* impl = static_cast<Impl*>(udata);
  if (size > impl->mHeapLimit - impl->mHeapUsed) return nullptr;  // mHeapUsed never passes the limit
  auto* header = static_cast<AllocationHeader*>(std::malloc(sizeof(AllocationHeader) + size));
  if (header == nullptr) return nullptr;
  header->size = size;
  impl->mHeapUsed += size;
  return header + 1;
}

void* ScriptEngine::Impl::Reallocate(void* udata, void* pointer, duk_size_t size) {
  auto* impl = static_cast<Impl*>(udata);
  if (pointer == nullptr) return Allocate(udata, size);
  if (size == 0) {
    Free(udata, pointer);
    return nullptr;
  }
  auto* header = static_cast<AllocationHeader*>(pointer) - 1;
  const std::size_t old = header->size;
  if (size > old && size - old > impl->mHeapLimit - impl->mHeapUsed) return nullptr;
  auto* grown = static_cast<AllocationHeader*>(std::realloc(header, sizeof(AllocationHeader) + size));
  if (grown == nullptr) return nullptr;
  grown->size = size;
  impl->mHeapUsed = impl->mHeapUsed - old + size;
  return grown + 1;
}

void ScriptEngine::Impl::Free(void* udata, void* pointer) {
  if (pointer == nullptr) return;
  auto* impl = static_cast<Impl*>(udata);
  auto* header = static_cast<AllocationHeader*>(pointer) - 1;
  impl->mHeapUsed -= header->size;
  std::free(header);
}

void ScriptEngine::Impl::Fatal(void*, const char* message) {
  std::fprintf(stderr, "zorvscripting: fatal script-engine error: %s\n", message != nullptr ? message : "(none)");
  ZORV_ASSERT_MSG(false, "fatal script-engine error: " << (message != nullptr ? message : "(none)"));
  std::abort();
}

std::optional<int> ScriptEngine::Impl::ClassIndexOf(const std::string& className) const {
  for (std::size_t i = 0; i < mClasses.size(); ++i) {
    if (mClasses[i].definition->GetName() == className) return static_cast<int>(i);
  }
  return std::nullopt;
}

void ScriptEngine::Impl::AddWrapper(ScriptObject* object, int classIndex) {
  auto [entry, added] = mLive.try_emplace(object, LiveEntry{classIndex, 0});
  ++entry->second.wrappers;
  object->AddRef();
}

void ScriptEngine::Impl::ForgetWrapper(ScriptObject* object) {
  const auto entry = mLive.find(object);
  if (entry == mLive.end()) return;
  if (--entry->second.wrappers == 0) mLive.erase(entry);
  object->Release();
}

ScriptObjectPtr ScriptEngine::Impl::LiveObject(void* native, int classIndex) const {
  const auto entry = mLive.find(static_cast<ScriptObject*>(native));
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
    return PushError(ctx, code, (prefix + what).c_str());
  } catch (...) {
    return PushError(ctx, code, what);
  }
}

Outcome ScriptEngine::Impl::PushResult(duk_context* ctx, const ScriptValue& value) noexcept {
  try {
    PushValue push;
    std::string encoded;
    ScriptObjectPtr object;
    if (std::holds_alternative<std::nullptr_t>(value)) {
      push.type = DUK_TYPE_NULL;
    } else if (const bool* boolean = std::get_if<bool>(&value)) {
      push.type = DUK_TYPE_BOOLEAN;
      push.boolean = *boolean;
    } else if (const auto* integer = std::get_if<std::int64_t>(&value)) {
      push.type = DUK_TYPE_NUMBER;
      push.number = static_cast<double>(*integer);
    } else if (const double* number = std::get_if<double>(&value)) {
      push.type = DUK_TYPE_NUMBER;
      push.number = *number;
    } else if (const auto* text = std::get_if<zorvcore::UTF16String>(&value)) {
      encoded = text::EncodeEngineString(*text);
      push.type = DUK_TYPE_STRING;
      push.text = encoded.data();
      push.length = encoded.size();
    } else if (const auto* returned = std::get_if<ScriptObjectPtr>(&value); returned != nullptr && *returned) {
      const auto classIndex = ClassIndexOf((*returned)->GetClassName());
      if (!classIndex) return PushError(ctx, DUK_ERR_TYPE_ERROR, "a native object of an unknown script class");
      object = *returned;
      push.type = DUK_TYPE_OBJECT;
      push.classIndex = *classIndex;
      push.native = object.get();
      AddWrapper(object.get(), *classIndex);
    } else if (std::holds_alternative<ScriptObjectPtr>(value)) {
      push.type = DUK_TYPE_NULL;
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

Outcome ScriptEngine::Impl::RunMember(duk_context* ctx) noexcept {
  const int magic = duk_get_current_magic(ctx);
  if (magic < 0 || static_cast<std::size_t>(magic) >= mMembers.size()) {
    return PushError(ctx, DUK_ERR_ERROR, "unknown native member");
  }
  const MemberBinding binding = mMembers[static_cast<std::size_t>(magic)];
  const MemberDefinition& member = *binding.member;
  const ScriptObjectDefinitionBase& definition = *mClasses[static_cast<std::size_t>(binding.classIndex)].definition;
  const bool construct = member.kind == MemberDefinition::Kind::kConstructor;
  try {
    if (construct && !duk_is_constructor_call(ctx)) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR, (member.QualifiedName() + " must be called with new").c_str());
    }
    CallFrame frame;
    frame.argumentCount = duk_get_top(ctx);
    std::vector<RawValue> raw(static_cast<std::size_t>(frame.argumentCount));
    frame.arguments = raw.data();
    frame.readThis = !construct && member.modifier == kInstanceMember;
    if (duk_safe_call(ctx, ReadFrameStep, &frame, 0, 1) != DUK_EXEC_SUCCESS) return Outcome::kThrowTop;
    duk_pop(ctx);

    std::vector<ScriptValue> arguments;
    arguments.reserve(raw.size());
    for (const RawValue& value : raw) arguments.push_back(ToScriptValue(value));

    if (construct) {
      ScriptObjectPtr created = mOwner.Adopt(definition.CreateObject());
      if (!created) return PushError(ctx, DUK_ERR_TYPE_ERROR, (definition.GetName() + " has no native objects").c_str());
      ScriptContext::InvokeMember(member, created.get(), arguments);
      AddWrapper(created.get(), binding.classIndex);
      if (duk_safe_call(ctx, AttachThisStep, created.get(), 0, 1) != DUK_EXEC_SUCCESS) {
        ForgetWrapper(created.get());
        return Outcome::kThrowTop;
      }
      duk_pop(ctx);
      return Outcome::kReturnNothing;
    }
    if (member.modifier == kClassMember) {
      return PushResult(ctx, mOwner.InvokeClassMember(definition, member, arguments));
    }
    const ScriptObjectPtr self = LiveObject(frame.thisNative, binding.classIndex);
    if (!self) {
      return PushError(ctx, DUK_ERR_TYPE_ERROR,
                       (member.QualifiedName() + " called on an object that is not a " + definition.GetName()).c_str());
    }
    return PushResult(ctx, ScriptContext::InvokeMember(member, self.get(), arguments));
  } catch (const ScriptError& error) {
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

void ScriptEngine::Impl::ReleaseWrapper(duk_context* ctx) noexcept {
  void* native = nullptr;
  duk_safe_call(ctx, TakeNativeStep, &native, 0, 1);
  duk_pop(ctx);
  if (native != nullptr && mLive.contains(static_cast<ScriptObject*>(native))) {
    ForgetWrapper(static_cast<ScriptObject*>(native));
  }
}

namespace {

duk_ret_t InstallClassStep(duk_context* ctx, void* udata) {
  const auto* plan = static_cast<const ClassPlan*>(udata);
  const duk_idx_t prototype = duk_push_object(ctx);
  duk_push_c_function(ctx, FinalizerEntry, 1);
  duk_set_finalizer(ctx, prototype);

  duk_idx_t cls;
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
  for (const MemberPlan& entry : plan->members) {
    const MemberDefinition& member = *entry.member;
    const duk_idx_t target = member.modifier == kClassMember ? cls : prototype;
    duk_push_string(ctx, member.name.c_str());
    if (member.kind == MemberDefinition::Kind::kConstant) {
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
      duk_def_prop(ctx, target,
                   DUK_DEFPROP_HAVE_VALUE | DUK_DEFPROP_HAVE_WRITABLE | DUK_DEFPROP_HAVE_CONFIGURABLE |
                       DUK_DEFPROP_SET_ENUMERABLE);
    } else {
      duk_push_c_function(ctx, MemberEntry, DUK_VARARGS);
      duk_set_magic(ctx, -1, entry.magic);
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
  for (std::size_t i = 0; i + 1 < plan->path.size(); ++i) {
    const char* level = plan->path[i].c_str();
    duk_get_prop_string(ctx, -1, level);
    if (!duk_is_object(ctx, -1)) {
      duk_pop(ctx);
      duk_push_object(ctx);
      duk_dup_top(ctx);
      duk_put_prop_string(ctx, -3, level);
    }
    duk_remove(ctx, -2);
  }
  duk_dup(ctx, cls);
  duk_put_prop_string(ctx, -2, plan->path.back().c_str());
  return 0;
}

duk_ret_t MemberEntry(duk_context* ctx) {
  switch (ScriptEngine::Impl::Of(ctx).RunMember(ctx)) {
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

}  // namespace

std::optional<ScriptRunResult> ScriptEngine::Impl::InstallNewDefinitions() {
  auto& definitions = definition::ScriptDefinitions::Instance();
  const std::uint64_t changeCount = definitions.GetChangeCount();
  if (changeCount == mInstalledChangeCount) return std::nullopt;
  for (auto& installing : definitions.GetObjectDefinitions()) {
    if (mInstalledNames.contains(installing->GetName())) continue;
    ClassPlan plan;
    plan.classIndex = static_cast<int>(mClasses.size());
    plan.path = installing->GetScriptPath();
    for (const MemberDefinition& member : installing->GetMembers()) {
      MemberPlan entry{&member, -1, {}};
      if (member.kind != MemberDefinition::Kind::kConstant) {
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
    mClasses.push_back({installing});
    mInstalledNames.insert(installing->GetName());
    if (duk_safe_call(mContext, InstallClassStep, &plan, 0, 1) != DUK_EXEC_SUCCESS) {
      duk_pop(mContext);
      return ScriptRunResult{false, "the script class " + installing->GetName() + " could not be installed", {}, 0};
    }
    duk_pop(mContext);
  }
  mInstalledChangeCount = changeCount;
  return std::nullopt;
}

ScriptRunResult ScriptEngine::Impl::Run(std::string_view source, const std::string& name) {
  if (!OnOwnThread()) return {false, "the script engine belongs to another thread", name, 0};
  if (!text::IsValidUTF8(source)) return {false, "the script is not UTF-8 text", name, 0};
  if (auto failed = InstallNewDefinitions()) return *failed;
  const duk_idx_t top = duk_get_top(mContext);
  Program program{source.data(), source.size(), name.c_str()};
  if (duk_safe_call(mContext, CompileAndRunStep, &program, 0, 1) == DUK_EXEC_SUCCESS) {
    duk_set_top(mContext, top);
    return {true, {}, {}, 0};
  }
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
  duk_set_top(mContext, top);
  return result;
}

ScriptEngine::ScriptEngine() : ScriptEngine(Options{}) {}

ScriptEngine::ScriptEngine(Options options) : mImpl(std::make_unique<Impl>(*this, std::move(options))) {}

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
  if (!file && !file.eof()) return {false, "the script file cannot be read", name, 0};
  if (source.size() > kMaxScriptFileBytes) return {false, "the script file is larger than 16 MiB", name, 0};
  return mImpl->Run(source, name);
}

ScriptRunResult ScriptEngine::RunText(std::string_view source, std::string_view name) {
  return mImpl->Run(source, std::string(name));
}

std::size_t ScriptEngine::LiveObjectCount() const { return mImpl->LiveObjectCount(); }
std::size_t ScriptEngine::HeapBytesInUse() const { return mImpl->HeapBytesInUse(); }

void ScriptEngine::CollectGarbage() {
  if (mImpl->OnOwnThread()) mImpl->CollectGarbage();
}

}  // namespace zorvscripting
