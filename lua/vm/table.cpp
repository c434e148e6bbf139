// Tables with 5.0's layout and resizing rules. A key's main position in the
// node array follows 5.0's hashes (strings by their String::hash, numbers
// by the two halves of the double after adding 1, booleans by their value,
// objects by their address); a collision moves the node that is not in its
// own main position to the free slot, which is searched downwards from the
// end. When no free slot is left, the table counts its keys and picks the
// array size that keeps more than half of 1..n in use, and a node array of
// the next power of two above the rest.
#include "lua/vm/table.h"

#include <cmath>
#include <cstring>
#include <new>

#include "lua/vm/machine.h"

namespace lua::vm {

// The one node of every table without a hash part; never written.
Table::Node Table::empty_node;

namespace {

// Array parts hold at most 2^MAX_BITS slots, node arrays as many nodes.
constexpr int MAX_BITS = 24;
constexpr int MAX_ARRAY_SIZE = 1 << MAX_BITS;


[[noreturn]] void throw_error_text(Machine& m, const char* text) {
  runtime_error(m, m.running, "%s", text);
}

int ceil_log2_floor(unsigned x) {  // floor(log2(x)) for x >= 1, -1 for 0
  return x == 0 ? -1 : 31 - __builtin_clz(x);
}

// The key as an index of the array part (1 .. 2^MAX_BITS), or -1.
int array_index(const Value& key) {
  if (!key.is_number()) return -1;
  const double n = key.number_value();
  if (!(n >= 1 && n <= MAX_ARRAY_SIZE)) return -1;
  const int k = static_cast<int>(n);
  return static_cast<double>(k) == n ? k : -1;
}

// As C converts a double to int on the machines 5.0 ran on: out of range
// gives INT_MIN.
int double_to_int(double n) {
  if (!(n >= -2147483648.0 && n < 2147483648.0)) return INT32_MIN;
  return static_cast<int>(n);
}

}  // namespace

Table::~Table() = default;

size_t Table::bytes() const {
  return sizeof(Table) + sizeof(Value) * static_cast<size_t>(array_size_) +
         (nodes_ == &empty_node ? 0 : sizeof(Node) * static_cast<size_t>(node_count()));
}

Table::Node* Table::number_position(double n) const {
  n += 1;  // -0 and 0 hash alike
  uint32_t halves[2];
  std::memcpy(halves, &n, sizeof halves);
  const uint32_t h = halves[0] + halves[1];
  return &nodes_[h % ((static_cast<uint32_t>(node_count()) - 1) | 1)];
}

Table::Node* Table::main_position(const Value& key) const {
  const uint32_t mask = static_cast<uint32_t>(node_count()) - 1;
  switch (key.type) {
    case Type::number:
      return number_position(key.number_value());
    case Type::string:
      return &nodes_[key.string()->hash & mask];
    case Type::boolean:
      return &nodes_[static_cast<uint32_t>(key.u.b) & mask];
    default: {
      const auto h = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key.u.p));
      return &nodes_[h % (mask | 1)];
    }
  }
}

const Value* Table::lookup_str(const String* key) const {
  for (const Node* n = &nodes_[key->hash & (static_cast<uint32_t>(node_count()) - 1)]; n;
       n = n->next)
    if (n->key.type == Type::string && n->key.string() == key) return &n->value;
  return nullptr;
}

const Value* Table::lookup_number(double key) const {
  for (const Node* n = number_position(key); n; n = n->next)
    if (n->key.type == Type::number && n->key.number_value() == key) return &n->value;
  return nullptr;
}

const Value* Table::lookup_int(int key) const {
  if (static_cast<unsigned>(key) - 1 < static_cast<unsigned>(array_size_)) return &array_[key - 1];
  return lookup_number(key);
}

const Value* Table::lookup(const Value& key) const {
  switch (key.type) {
    case Type::nil:
      return nullptr;
    case Type::string:
      return lookup_str(key.string());
    case Type::number: {
      const double n = key.number_value();
      const int k = double_to_int(n);
      if (static_cast<double>(k) == n) return lookup_int(k);
      return lookup_number(n);
    }
    default:
      for (const Node* n = main_position(key); n; n = n->next)
        if (raw_equal(n->key, key)) return &n->value;
      return nullptr;
  }
}

Value Table::get(const Value& key) const {
  const Value* v = lookup(key);
  return v ? *v : Value();
}

Value Table::get_int(int key) const {
  const Value* v = lookup_int(key);
  return v ? *v : Value();
}

Value Table::get_str(const String* key) const {
  const Value* v = lookup_str(key);
  return v ? *v : Value();
}

Value* Table::find_slot(const Value& key) { return const_cast<Value*>(lookup(key)); }

Value* Table::slot(Machine& m, const Value& key) {
  absent_events = 0;
  if (Value* v = const_cast<Value*>(lookup(key))) return v;
  if (key.is_nil()) throw_error_text(m, "table index is nil");
  if (key.is_number() && std::isnan(key.number_value())) throw_error_text(m, "table index is NaN");
  return slot_for_new_key(m, key);
}

void Table::set(Machine& m, const Value& key, const Value& value) { *slot(m, key) = value; }

void Table::set_int(Machine& m, int key, const Value& value) {
  absent_events = 0;
  if (Value* v = const_cast<Value*>(lookup_int(key))) {
    *v = value;
    return;
  }
  *slot_for_new_key(m, Value::number(key)) = value;
}

void Table::set_str(Machine& m, String* key, const Value& value) {
  absent_events = 0;
  if (Value* v = const_cast<Value*>(lookup_str(key))) {
    *v = value;
    return;
  }
  *slot_for_new_key(m, Value(key)) = value;
}

// The key goes to its main position when that is free; otherwise, of the
// two keys, the one away from its own main position moves to the free slot.
Value* Table::slot_for_new_key(Machine& m, const Value& key) {
  Node* mp = main_position(key);
  if (!mp->value.is_nil() || mp == &empty_node) {
    if (mp == &empty_node) {
      // No hash part yet: count the key with the others and grow.
      rehash_with(m, key);
      Value* v = const_cast<Value*>(lookup(key));
      *v = Value();
      return v;
    }
    Node* other = main_position(mp->key);
    Node* free_node = first_free_;
    if (other != mp) {
      while (other->next != mp) other = other->next;
      other->next = free_node;
      *free_node = *mp;
      mp->next = nullptr;
      mp->value = Value();
    } else {
      free_node->next = mp->next;
      mp->next = free_node;
      mp = free_node;
    }
  }
  mp->key = key;
  for (;;) {
    if (first_free_->key.is_nil()) return &mp->value;
    if (first_free_ == nodes_) break;
    --first_free_;
  }
  // No free slot is left: the new key is counted as in use while the
  // table is rebuilt, and its slot is found again afterwards.
  mp->value = Value::boolean(false);
  rehash_with(m, Value());
  Value* v = const_cast<Value*>(lookup(key));
  *v = Value();
  return v;
}

// Counts the keys in use (and `extra`, a key being added, unless nil) and
// resizes both parts to fit them.
void Table::rehash_with(Machine& m, const Value& extra) {
  int counts[MAX_BITS + 1] = {};  // counts[b]: integer keys k with 2^(b-1) < k <= 2^b
  int total = 0;
  int array_candidates = 0;
  for (int i = 0; i < array_size_; ++i) {
    if (array_[i].is_nil()) continue;
    ++counts[ceil_log2_floor(static_cast<unsigned>(i)) + 1];
    ++total;
    ++array_candidates;
  }
  const auto count_key = [&](const Value& key) {
    const int k = array_index(key);
    if (k >= 0) {
      ++counts[ceil_log2_floor(static_cast<unsigned>(k - 1)) + 1];
      ++array_candidates;
    }
    ++total;
  };
  if (nodes_ != &empty_node)
    for (int i = node_count() - 1; i >= 0; --i)
      if (!nodes_[i].value.is_nil()) count_key(nodes_[i].key);
  if (!extra.is_nil()) count_key(extra);

  // The largest power of two n such that more than half of 1..n are in use.
  int in_array = counts[0];
  int chosen_in_array = in_array;
  int log_array = in_array == 0 ? -1 : 0;
  for (int b = 1;
       in_array < array_candidates && array_candidates >= (1 << (b - 1)) && b <= MAX_BITS; ++b) {
    if (counts[b] == 0) continue;
    in_array += counts[b];
    if (in_array >= (1 << (b - 1))) {
      log_array = b;
      chosen_in_array = in_array;
    }
  }
  const int new_array_size = log_array < 0 ? 0 : 1 << log_array;
  const int in_hash = total - chosen_in_array;
  resize(m, new_array_size, ceil_log2_floor(static_cast<unsigned>(in_hash)) + 1, extra);
}

void Table::set_array_size(Machine& m, int size) {
  if (size == 0) {
    if (array_) m.release(array_, sizeof(Value) * static_cast<size_t>(array_size_));
    array_ = nullptr;
    array_size_ = 0;
    return;
  }
  // Values are plain bytes: the block may move as a whole.
  array_ =
      static_cast<Value*>(m.reallocate(array_, sizeof(Value) * static_cast<size_t>(array_size_),
                                       sizeof(Value) * static_cast<size_t>(size)));
  for (int i = array_size_; i < size; ++i) new (&array_[i]) Value();
  array_size_ = size;
}

void Table::set_node_vector(Machine& m, int log_size) {
  if (log_size == 0) {
    nodes_ = &empty_node;
    log_node_size_ = 0;
    first_free_ = nodes_;
    return;
  }
  if (log_size > MAX_BITS) throw_error_text(m, "table overflow");
  const int size = 1 << log_size;
  auto* fresh = static_cast<Node*>(m.allocate(sizeof(Node) * static_cast<size_t>(size)));
  for (int i = 0; i < size; ++i) new (&fresh[i]) Node();
  nodes_ = fresh;
  log_node_size_ = static_cast<uint8_t>(log_size);
  first_free_ = &nodes_[size - 1];
}

void Table::resize(Machine& m, int array_size, int log_node_size, const Value& extra) {
  const int old_array_size = array_size_;
  Node* old_nodes = nodes_;
  const int old_node_count = node_count();
  const bool old_dummy = old_nodes == &empty_node;
  if (array_size > old_array_size) set_array_size(m, array_size);
  set_node_vector(m, log_node_size);
  if (array_size < old_array_size) {
    // The slots that leave the array part move to the hash part.
    array_size_ = array_size;
    for (int i = array_size; i < old_array_size; ++i)
      if (!array_[i].is_nil()) set_int(m, i + 1, array_[i]);
    // array_size_ already says the smaller size; shrink the block to it.
    const int kept = array_size;
    array_size_ = old_array_size;
    set_array_size(m, kept);
  }
  if (old_dummy) {
    // A table without a hash part holds the key being added in its one
    // node, as if it were there: it is inserted where that node would be.
    if (!extra.is_nil()) *slot(m, extra) = Value::boolean(false);
  } else {
    for (int i = old_node_count - 1; i >= 0; --i)
      if (!old_nodes[i].value.is_nil()) set(m, old_nodes[i].key, old_nodes[i].value);
    m.release(old_nodes, sizeof(Node) * static_cast<size_t>(old_node_count));
  }
}

void Table::presize(Machine& m, int array_size, int log_node_size) {
  if (array_size > 0) set_array_size(m, array_size);
  set_node_vector(m, log_node_size);
}

void Table::free_parts(Machine& m) {
  if (array_) m.release(array_, sizeof(Value) * static_cast<size_t>(array_size_));
  if (nodes_ != &empty_node) m.release(nodes_, sizeof(Node) * static_cast<size_t>(node_count()));
  array_ = nullptr;
  array_size_ = 0;
  nodes_ = &empty_node;
}

int Table::key_index(Machine& m, const Value& key) const {
  if (key.is_nil()) return -1;
  const int k = array_index(key);
  if (k > 0 && k <= array_size_) return k - 1;
  const Value* v = lookup(key);
  if (!v || nodes_ == &empty_node) throw_error_text(m, "invalid key for `next'");
  const Node* n =
      reinterpret_cast<const Node*>(reinterpret_cast<const char*>(v) - offsetof(Node, value));
  return static_cast<int>(n - nodes_) + array_size_;
}

bool Table::next(Machine& m, Value& key, Value& value) const {
  int i = key_index(m, key) + 1;
  for (; i < array_size_; ++i) {
    if (!array_[i].is_nil()) {
      key = Value::number(i + 1);
      value = array_[i];
      return true;
    }
  }
  if (nodes_ == &empty_node) return false;
  for (i -= array_size_; i < node_count(); ++i) {
    if (!nodes_[i].value.is_nil()) {
      key = nodes_[i].key;
      value = nodes_[i].value;
      return true;
    }
  }
  return false;
}

}  // namespace lua::vm
