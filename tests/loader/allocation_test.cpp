// A declared count or length larger than the rest of the file must not turn
// into an allocation of that size: the loader lets arrays and strings grow
// only as their elements arrive. This test binary counts the largest single
// request made through operator new while a hostile chunk loads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "tests/loader/chunk_builder.h"
#include "tests/loader/load_support.h"

namespace {
size_t largest_request = 0;
}  // namespace

namespace {
void* counted_allocation(size_t size) noexcept {
  if (size > largest_request) largest_request = size;
  return std::malloc(size ? size : 1);
}
void* counted_allocation_or_throw(size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

// Every form, so that each block is freed the way it was allocated.
void* operator new(size_t size) { return counted_allocation_or_throw(size); }
void* operator new[](size_t size) { return counted_allocation_or_throw(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return counted_allocation(size);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

using namespace chunk_test;

TEST(LoaderAllocation, HugeCountsAllocateOnlyWhatArrives) {
  Function f;
  f.source = "@huge.lua";
  f.constants = {{4, 0, "k"}};
  f.locals = {{"v", 0, 1}};
  const Chunk chunk = build_chunk(f);
  for (const char* field : {"source", "lineinfo", "locals", "constants", "nested", "code"}) {
    for (uint32_t count : {0x7FFFFFFFu, 0x10000000u}) {
      const size_t at = chunk.main_field.at(field);
      std::string hostile = chunk.bytes.substr(0, at + 4);
      put_word(hostile, at, field == std::string("source") ? 0xFFFFFFFFu : count);
      lua::StateGuard state;
      largest_request = 0;
      const LoadOutcome outcome = load_bytes(state.get(), hostile);
      const size_t largest = largest_request;
      EXPECT_EQ(outcome.message, "unexpected end of file in case.lua") << field;
      EXPECT_LT(largest, size_t{1} << 20) << field << " declared as " << count;
    }
  }
}

}  // namespace
