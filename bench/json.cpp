// Parse and print of a realistic document of about 10 KiB: a page of search hits as a service returns it.

#include <benchmark/benchmark.h>

#include <string>

#include <zorvcore/Json.h>

namespace {

using namespace zorvcore;
using namespace zorvcore::serialization;

// Each std::any starts empty and becomes an object or an array through the first helper called on
// it.
UTF8String MakeSearchPage() {
  std::any files;
  for (int i = 0; i < 22; ++i) {
    std::any hit;
    AddToObject(hit, "id", 400000000 + i);
    // The quotes must be escaped when printed and unescaped when parsed.
    AddToObject(hit, "title", "Sunset over the harbour, \"golden hour\" #" + std::to_string(i));
    AddToObject(hit, "premium_level_id", i % 3);
    AddToObject(hit, "is_licensed", i % 2 ? "Standard" : "");
    AddToObject(hit, "width", 6000 + i);
    AddToObject(hit, "height", 4000.5 - i);
    // Gives 0 for the first hit and long fractions after it, about 259.26 for i = 21.
    AddToObject(hit, "duration", 12.345678901234 * i);
    AddToObject(hit, "is_instrumental", i % 2 == 0);
    AddToObject(hit, "thumbnail_url", "https://images.example.test/thumbs/" + std::to_string(i) + "/large.jpg");
    AddToObject(hit, "creator_name", "Photographer Nr. \xC3\xA9" + std::to_string(i));
    std::any keywords;
    for (const char* word : {"sea", "boat", "evening", "sky", "orange", "water", "coast"}) {
      std::any keyword;
      AddToObject(keyword, "name", word);
      AppendToArray(keywords, keyword);
    }
    AddToObject(hit, "keywords", keywords);
    std::any categories;
    // Hit 5 gets 5, 1005, 2005 and 3005.
    for (int c = 0; c < 4; ++c) AppendToArray(categories, c * 1000 + i);
    AddToObject(hit, "template_category_ids", categories);
    AppendToArray(files, hit);
  }
  std::any page;
  AddToObject(page, "nb_results", 123456);
  AddToObject(page, "files", files);
  return GetJSONUTF8String(page, false);
}

const UTF8String& Page() {
  // Built on first use and then shared, so both benchmarks work on identical text.
  static const UTF8String page = MakeSearchPage();
  return page;
}

void BM_ParseSearchPage(benchmark::State& state) {
  // Fetched ahead of the loop, which keeps building the page out of the timing.
  const UTF8String& text = Page();
  for (auto _ : state) benchmark::DoNotOptimize(JSONParse(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseSearchPage);

void BM_PrintSearchPage(benchmark::State& state) {
  // The tree comes from the parser, so printing sees the value types that JSONParse produces, not
  // those MakeSearchPage put in.
  const auto tree = JSONParse(Page());
  for (auto _ : state) benchmark::DoNotOptimize(GetJSONUTF8String(tree, false));
  // Counts the length of the source page for each print, the same base as the parse benchmark.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * Page().size()));
}
BENCHMARK(BM_PrintSearchPage);

}  // namespace
