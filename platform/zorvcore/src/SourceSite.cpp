#include <zorvcore/SourceSite.h>

#include <vector>

namespace zorvcore::debug {
namespace {

constexpr std::string_view kOperator = "operator";
constexpr std::string_view kCompilerAnonymous = "{anonymous}";
constexpr std::string_view kAnonymous = "`anonymous-namespace'";

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the keyword "operator" ends just before `at`.
bool AfterOperatorKeyword(std::string_view text, std::size_t at) {
  if (at < kOperator.size() || text.substr(at - kOperator.size(), kOperator.size()) != kOperator) return false;
  return at == kOperator.size() || !IsIdentifierChar(text[at - kOperator.size() - 1]);
}

// The length of an operator's symbol starting at `at` (after "operator"): "()" and "[]" as a pair, or a run of
// operator characters; 0 when none starts there.
std::size_t OperatorSymbolLength(std::string_view text, std::size_t at) {
  if (text.substr(at, 2) == "()" || text.substr(at, 2) == "[]") return 2;
  std::size_t end = at;
  while (end < text.size() && std::string_view("<>=!+-*/%^&|~,").find(text[end]) != std::string_view::npos) ++end;
  return end - at;
}

// One piece of a signature between blanks outside brackets, and whether it holds a parameter list.
struct Piece {
  std::string_view text;
  bool hasParameters = false;
};

// The signature cut at the blanks outside <>, () and [] (an operator's symbol counts as no bracket).
std::vector<Piece> SplitAtOuterBlanks(std::string_view signature) {
  std::vector<Piece> pieces;
  int depth = 0;
  std::size_t start = 0;
  bool hasParameters = false;
  for (std::size_t i = 0; i < signature.size(); ++i) {
    const char c = signature[i];
    if (AfterOperatorKeyword(signature, i)) {
      const std::size_t symbol = OperatorSymbolLength(signature, i);
      if (symbol > 0) {
        i += symbol - 1;
        continue;
      }
    }
    if (c == '(' && depth == 0) hasParameters = true;
    if (c == '<' || c == '(' || c == '[') ++depth;
    if ((c == '>' || c == ')' || c == ']') && depth > 0) --depth;
    if (c == ' ' && depth == 0) {
      if (i > start) pieces.push_back({signature.substr(start, i - start), hasParameters});
      start = i + 1;
      hasParameters = false;
    }
  }
  if (start < signature.size()) pieces.push_back({signature.substr(start), hasParameters});
  return pieces;
}

// `name` without its parameter lists (those outside <>), an operator's own "()" kept.
std::string WithoutParameterLists(std::string_view name) {
  std::string out;
  int angles = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (AfterOperatorKeyword(name, i)) {
      const std::size_t symbol = OperatorSymbolLength(name, i);
      out.append(name.substr(i, symbol));
      if (symbol > 0) {
        i += symbol - 1;
        continue;
      }
    }
    const char c = name[i];
    if (c == '(' && angles == 0) {
      int parentheses = 1;
      while (++i < name.size() && parentheses > 0) {
        if (name[i] == '(') ++parentheses;
        if (name[i] == ')') --parentheses;
      }
      --i;
      continue;
    }
    if (c == '<') ++angles;
    if (c == '>' && angles > 0) --angles;
    out.push_back(c);
  }
  return out;
}

std::string WithAnonymousNamespacesNamed(std::string text) {
  for (std::size_t at = 0; (at = text.find(kCompilerAnonymous, at)) != std::string::npos; at += kAnonymous.size()) {
    text.replace(at, kCompilerAnonymous.size(), kAnonymous);
  }
  return text;
}

}  // namespace

std::string QualifiedFunctionName(std::string_view signature) {
  if (signature.ends_with(']')) {
    if (const std::size_t with = signature.rfind(" [with "); with != std::string_view::npos) {
      signature = signature.substr(0, with);
    }
  }
  const std::vector<Piece> pieces = SplitAtOuterBlanks(signature);
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (!pieces[i].hasParameters) continue;
    std::string_view name = pieces[i].text;
    // A conversion operator: "operator" and its type are two pieces.
    if (i > 0 && AfterOperatorKeyword(pieces[i - 1].text, pieces[i - 1].text.size())) {
      name = signature.substr(static_cast<std::size_t>(pieces[i - 1].text.data() - signature.data()),
                              static_cast<std::size_t>(name.data() + name.size() - pieces[i - 1].text.data()));
    }
    std::string qualified = WithoutParameterLists(name);
    if (!qualified.empty()) return WithAnonymousNamespacesNamed(std::move(qualified));
    break;
  }
  return WithAnonymousNamespacesNamed(std::string(signature));
}

}  // namespace zorvcore::debug
