// The frames of one thread's calls: a record per call in progress, the
// innermost last, kept in blocks that never move.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lua/object.h"

namespace lua::vm {

// One call in progress on a thread: stack positions are indices into the
// thread's stack, which may move when it grows.
struct CallInfo {
  int func;                             // the function's slot
  int base;                             // its first register or argument
  int top;                              // one past its last register (a Lua frame) or its limit
  const Instruction* pc = nullptr;      // a Lua frame's next instruction
  const Instruction* traced = nullptr;  // line hook: after the instruction last traced
  int wanted;                           // results the caller wants (-1: all)
  int tail_calls = 0;                   // tail calls this frame stands for
  bool is_lua;
  // The frame was entered from native code or a metamethod (a nested run of
  // the loop), which returns to its caller when this frame returns.
  bool entry = false;
};

// A stack of CallInfo records. A record stays at its address for as long as
// it is on the stack: more frames pushed above it go into other blocks, and
// a block, once made, stays until the thread goes. So a CallInfo& held by a
// caller stays valid across the calls it makes (test: vm_frames_test).
// Pushing and popping touch the block list only at a block's edge.
class FrameStack {
 public:
  static constexpr size_t BLOCK_FRAMES = 16;  // a power of two

  FrameStack() = default;
  ~FrameStack() {
    for (CallInfo* b : blocks_) delete[] b;
  }
  FrameStack(const FrameStack&) = delete;
  FrameStack& operator=(const FrameStack&) = delete;

  size_t size() const { return count_; }
  CallInfo& back() { return *top_; }
  const CallInfo& back() const { return *top_; }
  CallInfo& operator[](size_t i) { return blocks_[i / BLOCK_FRAMES][i % BLOCK_FRAMES]; }
  const CallInfo& operator[](size_t i) const { return blocks_[i / BLOCK_FRAMES][i % BLOCK_FRAMES]; }

  // A new innermost record with the defaults of CallInfo; the caller fills
  // in the rest.
  CallInfo& push() {
    if (count_ % BLOCK_FRAMES != 0) [[likely]] {
      ++top_;
    } else {
      top_ = first_of_block(count_ / BLOCK_FRAMES);
    }
    ++count_;
    top_->pc = nullptr;
    top_->traced = nullptr;
    top_->tail_calls = 0;
    top_->entry = false;
    return *top_;
  }
  void push(const CallInfo& ci) { push() = ci; }

  void pop() {
    --count_;
    if (count_ % BLOCK_FRAMES != 0) [[likely]] {
      --top_;
    } else if (count_ > 0) {
      top_ = blocks_[count_ / BLOCK_FRAMES - 1] + (BLOCK_FRAMES - 1);
    } else {
      top_ = nullptr;
    }
  }
  // Drops the innermost records until n are left.
  void pop_to(size_t n) {
    while (count_ > n) pop();
  }

 private:
  CallInfo* first_of_block(size_t block) {
    if (block == blocks_.size()) blocks_.push_back(new CallInfo[BLOCK_FRAMES]);
    return blocks_[block];
  }

  std::vector<CallInfo*> blocks_;
  CallInfo* top_ = nullptr;
  size_t count_ = 0;
};

}  // namespace lua::vm
