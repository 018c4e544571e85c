// Class references: sharing, conversions, the null-reference error and interface queries.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include <zorvcore/Errors.h>
#include <zorvcore/InterfaceRef.h>

namespace {

using zorvcore::InterfaceRef;
using zorvcore::classref::QueryInterface;
using zorvcore::classref::UnknownBase;

// Abstract shape between UnknownBase and Square. It declares no QueryMap of its own, so the
// IShape::QueryMap call in Square reaches the inherited one.
class IShape : public UnknownBase {
 public:
  virtual int Corners() const = 0;
};

class Square : public IShape {
 public:
  int Corners() const override { return 4; }

 protected:
  // The result is a void pointer, so each branch has to return the address of exactly the type its
  // key names: the cast to IShape comes before the type is lost. Keys match by exact text, and one
  // that is not known here goes on to the base.
  void* QueryMap(std::string_view typeKey) override {
    if (typeKey == "Square>(void)") return this;
    if (typeKey == "IShape>(void)") return static_cast<IShape*>(this);
    return IShape::QueryMap(typeKey);
  }
};

TEST(InterfaceRef, SharesLikeTheSharedPointerItConvertsFrom) {
  const auto square = std::make_shared<Square>();
  const InterfaceRef<IShape> shape = square;
  const InterfaceRef<UnknownBase> unknown = shape;
  EXPECT_EQ(shape->Corners(), 4);
  // The three owners are square, shape and unknown. The shared pointer made on the next line would
  // raise the count to 4, so the check has to stay before it.
  EXPECT_EQ(square.use_count(), 3);
  const std::shared_ptr<IShape> back = shape;
  EXPECT_EQ(back.get(), square.get());
  EXPECT_TRUE(shape == square);
  EXPECT_FALSE(shape == InterfaceRef<IShape>());
}

TEST(InterfaceRef, AnEmptyReferenceRaisesTheNullPointerErrorNamingItsType) {
  const InterfaceRef<IShape> empty;
  EXPECT_FALSE(empty);
  EXPECT_EQ(empty.get(), nullptr);
  // The arrow operator throws before Corners can run, so FAIL is reached only when an empty
  // reference goes unnoticed.
  try {
    (void)empty->Corners();
    FAIL() << "no exception";
  } catch (const zorvcore::null_pointer_exception& error) {
    // The expected name includes the enclosing unnamed namespace, so moving IShape elsewhere
    // changes this text.
    EXPECT_EQ(error.GetTypeName(), "(anonymous namespace)::IShape");
    EXPECT_EQ(error.GetResult(), zorvcore::kResultNullPointer);
  }
  // Dereferencing with the star is checked as well, on a temporary built from nullptr.
  EXPECT_THROW((void)*InterfaceRef<Square>(nullptr), zorvcore::null_pointer_exception);
}

TEST(InterfaceRef, QueryInterfaceAnswersTheObjectsKeysAndSharesItsOwnership) {
  auto square = std::make_shared<Square>();
  InterfaceRef<UnknownBase> unknown = square;
  const InterfaceRef<IShape> shape = QueryInterface<IShape>(unknown, "IShape>(void)");
  ASSERT_TRUE(shape);
  EXPECT_EQ(shape.get(), static_cast<IShape*>(square.get()));
  EXPECT_EQ(QueryInterface<Square>(unknown, "Square>(void)").get(), square.get());
  // A key the object does not know gives an empty reference, and so does a query on an empty
  // reference. Neither case throws.
  EXPECT_FALSE(QueryInterface<IShape>(unknown, "Circle>(void)"));
  EXPECT_FALSE(QueryInterface<IShape>(InterfaceRef<UnknownBase>(), "IShape>(void)"));
  // A weak pointer watches the object without owning it, so it cannot be what keeps the square
  // alive after the two resets.
  const std::weak_ptr<Square> weak = square;
  square.reset();
  unknown.reset();
  EXPECT_FALSE(weak.expired());  // the queried reference alone holds it now
  EXPECT_EQ(shape->Corners(), 4);
}

TEST(InterfaceRef, AllocateClassInstanceMakesTheObjectInARecycledBlock) {
  auto& recycler = zorvcore::allocator::SmallBlockAllocator::Get();
  // Making and dropping one Square first leaves a block free for the next. The counter is read
  // only after that, so the increase checked below belongs to the second allocation.
  zorvcore::classref::AllocateClassInstance<Square>().reset();
  const std::uint64_t reusedBefore = recycler.ReuseCount();
  const std::shared_ptr<Square> square = zorvcore::classref::AllocateClassInstance<Square>();
  ASSERT_TRUE(square);
  EXPECT_EQ(square->Corners(), 4);
  EXPECT_GT(recycler.ReuseCount(), reusedBefore);  // the block the first one gave back
}

}  // namespace
