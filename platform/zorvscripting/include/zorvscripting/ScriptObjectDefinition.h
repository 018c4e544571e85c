#pragma once
// Script-object definitions: what a script sees of a native class (its namespace path, constructor, methods
// and constants), built once per class and shared by every script context and engine.
//
// How a class is defined:
// - A static factory::ScriptObjectDefinitionRegistrar hands an initiator to the library while the library
//   that holds the class loads. When the definitions are first needed (ScriptDefinitions::Instance), each
//   initiator, in registration order, makes its ScriptObjectDefinitionBase, adds the component groups kept for
//   the class's type name, and adds the definition (AddObjectDefinition); then the class's definition body
//   runs with that definition current and registers the members through the free functions below.
// - Every registration function asserts and does nothing when no definition is current.
// - Once its body has run a definition never changes; definitions may be read from any thread.
//
// Rules of the values passed:
// - ScriptObjectPropertyModifier 1 makes a class member (reached on the class: `SDMEvent.NOT_OBFUSCATED`),
//   0 an instance member (on objects: `event.addValue(...)`). A class member registered with a member
//   function runs on a fresh object of the class made for that call.
// - ItemThreadOption is recorded as given; every member runs on the thread that calls it. A member that
//   needs the main thread checks it (or posts with threads::CallFunctionOnUIThread).
// - ScriptItemFlag and the object flags are recorded as given.
// - Namespace entries: the entries with flags 0, in order, are the path at which scripts reach the class; the
//   path ends with the class name unless its last entry already is it. An entry with kNamespaceAddsNoLevel
//   adds no level. Entries "zorvappsupport" (0) give `zorvappsupport.BetaFeature`; "sDMEvent" (0x10000) then
//   "SDMEvent" (0) give the global `SDMEvent`.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "zorvscripting/ScriptErrors.h"
#include "zorvscripting/ScriptObject.h"
#include "zorvscripting/ScriptValue.h"

namespace zorvscripting {

using ScriptObjectPropertyModifier = std::uint32_t;
using ItemThreadOption = std::uint32_t;
using ScriptItemFlag = std::uint32_t;

constexpr ScriptObjectPropertyModifier kInstanceMember = 0;
constexpr ScriptObjectPropertyModifier kClassMember = 1;
constexpr std::uint32_t kNamespaceAddsNoLevel = 0x10000;

namespace definition {

struct ParameterDefinition {
  std::string name;
  ValueKind kind;
  bool optional;  // may be left out, or given as undefined or null
  friend bool operator==(const ParameterDefinition&, const ParameterDefinition&) = default;
};

struct MemberDefinition;
// Runs a member with its arguments, which the caller has checked for number (not for type). `self` is the
// object (null for a class member without one). Raises ScriptError(kArgument) for a wrong-typed argument.
using MemberInvoker = std::function<ScriptValue(ScriptObject* self, const MemberDefinition& member,
                                                std::span<const ScriptValue> arguments)>;

struct MemberDefinition {
  enum class Kind { kConstructor, kMethod, kConstant };

  Kind kind = Kind::kMethod;
  std::string className;
  std::string name;  // the class name for the constructor
  std::vector<ParameterDefinition> parameters;
  ValueKind resultKind = ValueKind::kVoid;
  ScriptObjectPropertyModifier modifier = kInstanceMember;
  ItemThreadOption threadOption = 0;
  std::string help;
  ScriptItemFlag itemFlags = 0;
  ScriptValue constantValue;  // constants only
  bool needsObject = false;   // a class member that runs on a fresh object
  MemberInvoker invoke;

  // The smallest number of arguments (trailing optional parameters may be left out).
  std::size_t RequiredArgumentCount() const;
  // "SDMEvent.addValue", or "SDMEvent" for the constructor.
  std::string QualifiedName() const;
};

struct NamespaceEntry {
  std::string name;
  std::uint32_t flags;
  friend bool operator==(const NamespaceEntry&, const NamespaceEntry&) = default;
};

class ScriptObjectDefinitionBase {
 public:
  using Factory = std::function<ScriptObject*()>;
  using Body = void (*)();

  ScriptObjectDefinitionBase(std::string name, std::string description, std::uint32_t objectFlags);

  // Adds a namespace entry, or changes the flags of the entry of that name.
  void AddOrModifyNamespace(const std::string& name, std::uint32_t flags);
  void AddComponent(std::shared_ptr<const ScriptObjectDefinitionBase> component);
  void AddObjectFlag(std::uint32_t flag);
  void AddMember(MemberDefinition member);
  // What makes a new object of the class (with no reference taken) and the body that registers the members.
  void SetFactory(Factory factory) { mFactory = std::move(factory); }
  void SetBody(Body body) { mBody = body; }

  const std::string& GetName() const { return mName; }
  const std::string& GetDescription() const { return mDescription; }
  std::uint32_t GetObjectFlags() const { return mObjectFlags; }
  const std::vector<NamespaceEntry>& GetNamespaces() const { return mNamespaces; }
  const std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>>& GetComponents() const { return mComponents; }
  // Every member in registration order.
  const std::vector<MemberDefinition>& GetMembers() const { return mMembers; }
  // The path at which scripts reach the class (see the namespace rule above).
  std::vector<std::string> GetScriptPath() const;

  const MemberDefinition* FindConstructor() const;
  const MemberDefinition* FindMember(std::string_view name, ScriptObjectPropertyModifier modifier) const;
  // A new object of the class with no reference taken, or null when the class has no factory.
  ScriptObject* CreateObject() const { return mFactory ? mFactory() : nullptr; }

  // Runs the body with this definition current (once).
  void Define();

 private:
  const std::string mName;
  const std::string mDescription;
  std::uint32_t mObjectFlags;
  std::vector<NamespaceEntry> mNamespaces;
  std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>> mComponents;
  std::vector<MemberDefinition> mMembers;
  Factory mFactory;
  Body mBody = nullptr;
  bool mDefined = false;
};

using ScriptObjectDefinition = ScriptObjectDefinitionBase;

// The definition whose body is running on this thread, or null.
ScriptObjectDefinitionBase* GetCurrentDefinition();

// The process-wide set of definitions. Thread-safe.
class ScriptDefinitions {
 public:
  // The definitions, built first from every initiator registered so far (and from those registered since).
  static ScriptDefinitions& Instance();

  // Adds `definition` under `name` and runs its body; a second definition of a name is reported and dropped.
  void AddObjectDefinition(const std::string& name, std::shared_ptr<ScriptObjectDefinitionBase> definition);
  // Component groups kept for a native type name (zorvcore::debug::GetTypeName), in the order added.
  std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>> GetScriptComponentGroupDefinitions(
      const std::string& typeName) const;
  void AddScriptComponentGroupDefinition(const std::string& typeName,
                                         std::shared_ptr<const ScriptObjectDefinitionBase> component);

  std::shared_ptr<const ScriptObjectDefinitionBase> Find(std::string_view name) const;
  // In the order added.
  std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>> GetObjectDefinitions() const;
  // Moves whenever a definition is added or withdrawn; engines compare it to notice new classes.
  std::uint64_t GetChangeCount() const;
  void MarkChanged();
  // Withdraws the definition of `name` (its registrar is going away).
  void RemoveObjectDefinition(const std::string& name);

 private:
  ScriptDefinitions() = default;
  void BuildPending();

  mutable std::recursive_mutex mMutex;
  std::vector<std::pair<std::string, std::shared_ptr<const ScriptObjectDefinitionBase>>> mDefinitions;
  std::map<std::string, std::vector<std::shared_ptr<const ScriptObjectDefinitionBase>>, std::less<>> mComponents;
  std::uint64_t mChangeCount = 0;
};

namespace detail {

std::string ArgumentTypeMessage(const MemberDefinition& member, std::size_t index);

template <typename T>
T ConvertArgument(const MemberDefinition& member, std::span<const ScriptValue> arguments, std::size_t index) {
  T value{};
  static const ScriptValue kAbsent = Undefined{};
  const ScriptValue& argument = index < arguments.size() ? arguments[index] : kAbsent;
  if (!ValueTraits<T>::FromScript(argument, value)) throw ScriptError(ScriptError::Kind::kArgument, ArgumentTypeMessage(member, index));
  return value;
}

template <typename R>
constexpr ValueKind ResultKind() {
  if constexpr (std::is_void_v<R>) {
    return ValueKind::kVoid;
  } else {
    return ValueTraits<R>::kKind;
  }
}

template <typename... P>
std::vector<ParameterDefinition> DescribeParameters(const std::tuple<P...>& parameters) {
  std::vector<ParameterDefinition> described;
  std::apply(
      [&](const auto&... parameter) {
        (described.push_back(ParameterDefinition{
             parameter.name, ValueTraits<typename std::decay_t<decltype(parameter)>::Type>::kKind,
             std::is_same_v<typename std::decay_t<decltype(parameter)>::Type, std::optional<zorvcore::UTF16String>>}),
         ...);
      },
      parameters);
  return described;
}

template <typename R, typename Call>
ScriptValue ResultOf(Call&& call) {
  if constexpr (std::is_void_v<R>) {
    call();
    return Undefined{};
  } else {
    return ValueTraits<R>::ToScript(call());
  }
}

template <typename T>
T& SelfAs(ScriptObject* self, const MemberDefinition& member) {
  auto* object = dynamic_cast<T*>(self);
  if (object == nullptr) {
    throw ScriptError(ScriptError::Kind::kArgument, member.QualifiedName() + " called on an object of another class");
  }
  return *object;
}

// Checks that the declared parameter types match the function's, in order.
template <typename... P, typename... A>
constexpr void CheckSignature(std::tuple<P...>*, std::tuple<A...>*) {
  static_assert(sizeof...(P) == sizeof...(A), "parameter list and function differ in length");
  static_assert((std::is_same_v<typename P::Type, std::decay_t<A>> && ...),
                "parameter types differ from the function's");
}

template <typename Self, typename R, typename... A, std::size_t... I>
MemberInvoker MakeInvoker(std::function<R(Self*, A...)> call, std::index_sequence<I...>) {
  return [call = std::move(call)](ScriptObject* self, const MemberDefinition& member,
                                  std::span<const ScriptValue> arguments) -> ScriptValue {
    (void)arguments;
    // Arguments are converted in order, so the first wrong one is the one reported.
    std::tuple<std::decay_t<A>...> converted{ConvertArgument<std::decay_t<A>>(member, arguments, I)...};
    Self* object = nullptr;
    if constexpr (!std::is_void_v<Self>) object = &SelfAs<Self>(self, member);
    return ResultOf<R>([&] { return call(object, std::get<I>(converted)...); });
  };
}

void AddToCurrentDefinition(MemberDefinition member);

template <typename... P, typename R, typename Self, typename... A>
void RegisterCallable(MemberDefinition::Kind kind, std::string name, const std::tuple<P...>& parameters,
                      std::function<R(Self*, A...)> call, ScriptObjectPropertyModifier modifier,
                      ItemThreadOption threadOption, std::string help, ScriptItemFlag itemFlags) {
  MemberDefinition member;
  member.kind = kind;
  member.name = std::move(name);
  member.parameters = DescribeParameters(parameters);
  member.resultKind = ResultKind<R>();
  member.modifier = modifier;
  member.threadOption = threadOption;
  member.help = std::move(help);
  member.itemFlags = itemFlags;
  member.needsObject = !std::is_void_v<Self> && modifier == kClassMember;
  member.invoke = MakeInvoker<Self, R, A...>(std::move(call), std::index_sequence_for<A...>{});
  AddToCurrentDefinition(std::move(member));
}

}  // namespace detail

// The parameter list of a member, in order: Parameters(ParameterType<UTF16String>("scope"), ...).
template <typename... P>
std::tuple<P...> Parameters(P... parameters) {
  return std::tuple<P...>(std::move(parameters)...);
}

// Adds a namespace entry to the current definition.
void SetNamespace(const std::string& name, std::uint32_t flags);

// A read-only constant.
template <typename T>
void RegisterPropertyConst(std::string name, PropertyType<T>, const T& value, ScriptObjectPropertyModifier modifier,
                           std::string help, ScriptItemFlag itemFlags) {
  MemberDefinition member;
  member.kind = MemberDefinition::Kind::kConstant;
  member.name = std::move(name);
  member.resultKind = ValueTraits<T>::kKind;
  member.modifier = modifier;
  member.help = std::move(help);
  member.itemFlags = itemFlags;
  member.constantValue = ValueTraits<T>::ToScript(value);
  detail::AddToCurrentDefinition(std::move(member));
}

// The script constructor: runs `construct` on a new object of the class; the object reaches the script only
// when it returns (a raised error leaves no object behind).
template <typename... P, typename R, typename T, typename... A>
void RegisterConstructor(const std::tuple<P...>& parameters, PropertyType<R>, R (T::*construct)(A...),
                         std::string help, ScriptItemFlag itemFlags) {
  detail::CheckSignature(static_cast<std::tuple<P...>*>(nullptr), static_cast<std::tuple<A...>*>(nullptr));
  auto definition = GetCurrentDefinition();
  detail::RegisterCallable(MemberDefinition::Kind::kConstructor, definition ? definition->GetName() : "",
                           parameters, std::function<R(T*, A...)>([construct](T* self, A... arguments) {
                             return (self->*construct)(std::forward<A>(arguments)...);
                           }),
                           kInstanceMember, 0, std::move(help), itemFlags);
}

// A method implemented by a member function of the class.
template <typename... P, typename R, typename T, typename... A>
void RegisterMethod(std::string name, const std::tuple<P...>& parameters, PropertyType<R>, R (T::*method)(A...),
                    ScriptObjectPropertyModifier modifier, ItemThreadOption threadOption, std::string help,
                    ScriptItemFlag itemFlags) {
  detail::CheckSignature(static_cast<std::tuple<P...>*>(nullptr), static_cast<std::tuple<A...>*>(nullptr));
  detail::RegisterCallable(MemberDefinition::Kind::kMethod, std::move(name), parameters,
                           std::function<R(T*, A...)>([method](T* self, A... arguments) {
                             return (self->*method)(std::forward<A>(arguments)...);
                           }),
                           modifier, threadOption, std::move(help), itemFlags);
}

template <typename... P, typename R, typename T, typename... A>
void RegisterMethod(std::string name, const std::tuple<P...>& parameters, PropertyType<R>,
                    R (T::*method)(A...) const, ScriptObjectPropertyModifier modifier, ItemThreadOption threadOption,
                    std::string help, ScriptItemFlag itemFlags) {
  detail::CheckSignature(static_cast<std::tuple<P...>*>(nullptr), static_cast<std::tuple<A...>*>(nullptr));
  detail::RegisterCallable(MemberDefinition::Kind::kMethod, std::move(name), parameters,
                           std::function<R(T*, A...)>([method](T* self, A... arguments) {
                             return (self->*method)(std::forward<A>(arguments)...);
                           }),
                           modifier, threadOption, std::move(help), itemFlags);
}

// A method implemented by a free (or static) function; it needs no object.
template <typename... P, typename R, typename... A>
void RegisterMethod(std::string name, const std::tuple<P...>& parameters, PropertyType<R>, R (*function)(A...),
                    ScriptObjectPropertyModifier modifier, ItemThreadOption threadOption, std::string help,
                    ScriptItemFlag itemFlags) {
  detail::CheckSignature(static_cast<std::tuple<P...>*>(nullptr), static_cast<std::tuple<A...>*>(nullptr));
  detail::RegisterCallable(MemberDefinition::Kind::kMethod, std::move(name), parameters,
                           std::function<R(void*, A...)>([function](void*, A... arguments) {
                             return function(std::forward<A>(arguments)...);
                           }),
                           modifier, threadOption, std::move(help), itemFlags);
}

}  // namespace definition
}  // namespace zorvscripting
