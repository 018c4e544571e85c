// Owned, copied and attached blocks of RecycledMemory.
#include <gtest/gtest.h>

#include <zorvcore/RecycledMemory.h>

#include <string>

namespace {

using namespace zorvcore;
using namespace zorvcore::utility;

TEST(RecycledMemory, CopyHoldsExactlyTheBytes) {
  std::string text = "{\"a\":1}";
  const std::shared_ptr<const RecycledMemory> block = RecycledMemory::CreateCopy(text);
  text[0] = 'X';  // the block holds its own copy
  // The seven bytes are the characters of the text alone. No terminating null is counted.
  EXPECT_EQ(block->GetSize(), 7u);
  EXPECT_EQ(block->AsStringView(), "{\"a\":1}");
  EXPECT_EQ(block->ToUTF8String(), "{\"a\":1}"_u8);
}

TEST(RecycledMemory, EmptyBlockGivesEmptyTexts) {
  const std::shared_ptr<const RecycledMemory> block = RecycledMemory::Create();
  EXPECT_TRUE(block->IsEmpty());
  EXPECT_TRUE(block->ToUTF8String().empty());
  EXPECT_TRUE(std::string(block->AsStringView()).empty());
}

TEST(RecycledMemory, SizedBlockIsZeroedAndWritable) {
  auto block = RecycledMemory::Create(4);
  ASSERT_NE(block->GetMutableData(), nullptr);
  // The explicit length is needed: a view made from the literal alone would end at its first null
  // and be empty.
  EXPECT_EQ(block->AsStringView(), std::string_view("\0\0\0\0", 4));
  block->GetMutableData()[1] = 'x';
  // The escape ends before the x, which is no octal digit, so the expected bytes are 0, 'x', 0, 0.
  EXPECT_EQ(block->AsStringView(), std::string_view("\0x\0\0", 4));
  EXPECT_TRUE(RecycledMemory::Create()->IsEmpty());
  // A null source pointer is accepted when the count is zero.
  EXPECT_TRUE(RecycledMemory::CreateCopy(nullptr, 0)->IsEmpty());
}

TEST(RecycledMemory, AttachedBlockSharesTheBufferAndKeepsItAlive) {
  auto owner = std::make_shared<std::string>("payload text");
  const char* bytes = owner->data();
  auto block = RecycledMemory::Create();
  // The third argument is what ties the buffer's life to the block: once the local owner is reset,
  // the block holds the only reference to the string.
  block->AttachToExternalBuffer(bytes, owner->size(), owner);
  const std::weak_ptr<std::string> watch = owner;
  owner.reset();
  EXPECT_FALSE(watch.expired());
  EXPECT_EQ(static_cast<const void*>(block->GetData()), static_cast<const void*>(bytes));  // no copy
  EXPECT_EQ(block->AsStringView(), "payload text");
  // An attached block gives no writable pointer, unlike one created with a size.
  EXPECT_EQ(block->GetMutableData(), nullptr);
  // Dropping the block releases the last owner, so the string has to be gone right after.
  block.reset();
  EXPECT_TRUE(watch.expired());
}

TEST(RecycledMemory, CreateAttachedTakesOverAString) {
  // The length matters: moving a string that fits the small-string buffer copies its characters to
  // a new address, and the pointer comparison below would fail.
  UTF8String text = "a request body longer than the small-string buffer"_u8;
  const UTF8Char* bytes = text.data();
  const auto block = RecycledMemory::CreateAttached(std::move(text));
  EXPECT_EQ(block->GetData(), bytes);
  EXPECT_EQ(block->AsUTF8View(), "a request body longer than the small-string buffer"_u8);
}

}  // namespace
