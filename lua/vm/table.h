// Tables: an array part for the keys 1..n and a hash part of nodes with
// chained collisions, laid out and resized exactly as Lua 5.0 does, so that
// next (and so pairs) visits keys in 5.0's order. The order is observable:
// programs print tables by iterating them, and the hand-held shows that order.
#pragma once

#include <cstdint>

#include "lua/vm/value.h"

namespace lua::vm {

class Machine;

class Table : public GcObject {
 public:
  struct Node {
    Value key;
    Value value;
    Node* next = nullptr;
  };

  Table() : GcObject(Type::table) {}
  ~Table();
  Table(const Table&) = delete;
  Table& operator=(const Table&) = delete;

  // Raw reads: nil where the key is absent.
  Value get(const Value& key) const;
  Value get_int(int key) const;
  Value get_str(const String* key) const;
  // Raw writes. A nil key is the error "table index is nil", a NaN key
  // "table index is NaN"; storing nil leaves the key in place as a dead one,
  // as 5.0 does, so that next can go on from it.
  void set(Machine& m, const Value& key, const Value& value);
  void set_int(Machine& m, int key, const Value& value);
  void set_str(Machine& m, String* key, const Value& value);
  // The slot of a present key, or null: for updates in place without a
  // second lookup (the slot stays valid until the next insertion).
  Value* find_slot(const Value& key);
  // The slot of the key, made (holding nil) when absent, with the errors of
  // set: 5.0's luaH_set, which assignments use before they look for
  // __newindex.
  Value* slot(Machine& m, const Value& key);

  // The key after `key` in 5.0's order (nil starts; false at the end, key
  // and value untouched). A key that is not in the table is the error
  // "invalid key to `next'".
  bool next(Machine& m, Value& key, Value& value) const;

  // The sizes a table constructor asks for (array slots, log2 of nodes).
  void presize(Machine& m, int array_size, int log_node_size);

  Table* metatable = nullptr;
  // Bits of metamethods known to be absent from this table when it is a
  // metatable (see metamethods.h); cleared by every raw write.
  uint8_t absent_events = 0;

  // The layout, read by the collector and the length rules.
  Value* array() const { return array_; }
  int array_size() const { return array_size_; }
  Node* nodes() const { return nodes_; }
  int node_count() const { return 1 << log_node_size_; }
  // The one node of every table without a hash part; never written.
  static Node empty_node;
  bool has_nodes() const { return nodes_ != &empty_node; }
  size_t bytes() const;
  // Gives both parts back (the collector, before freeing the table).
  void free_parts(Machine& m);

 private:
  Value* slot_for_new_key(Machine& m, const Value& key);
  Node* main_position(const Value& key) const;
  Node* number_position(double n) const;
  const Value* lookup(const Value& key) const;
  const Value* lookup_int(int key) const;
  const Value* lookup_str(const String* key) const;
  const Value* lookup_number(double key) const;
  void rehash_with(Machine& m, const Value& extra);
  void resize(Machine& m, int array_size, int log_node_size, const Value& extra);
  void set_array_size(Machine& m, int size);
  void set_node_vector(Machine& m, int log_size);
  int key_index(Machine& m, const Value& key) const;

  Value* array_ = nullptr;
  int array_size_ = 0;
  Node* nodes_ = &empty_node;
  Node* first_free_ = &empty_node;
  uint8_t log_node_size_ = 0;
};

}  // namespace lua::vm
