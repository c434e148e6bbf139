// The values of the virtual machine: a tag and a payload in 16 bytes, and
// the header every collectable object starts with. Strings are interned,
// immutable and 8-bit clean; their hash is the one the table order depends
// on, so it is computed once, when the string is made.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lua::vm {

// The type numbers of Lua 5.0's interface; their names are type_name's.
enum class Type : uint8_t {
  nil = 0,
  boolean = 1,
  light_userdata = 2,
  number = 3,
  string = 4,
  table = 5,
  function = 6,
  userdata = 7,
  thread = 8,
  // internal: never the type of a value
  upvalue = 9,
  prototype = 10,
  prototype_text = 11,
};

// "nil", "boolean", "userdata", "number", ... as type() returns them.
const char* type_name(Type t);

// Every object the collector manages starts with this header.
struct GcObject {
  GcObject* gc_next = nullptr;  // the collector's list of all objects
  Type type;
  uint8_t marked = 0;
  explicit GcObject(Type t) : type(t) {}
};

// Strings are not on the collector's list of objects (the string table
// holds them), so their gc_next links the strings of one bucket instead.
struct String : GcObject {
  // A digest of the bytes for the string table alone (machine.cpp): it picks
  // the bucket together with `hash`, and tells apart strings whose `hash`
  // is the same. It lies in the header's padding, so costs no room.
  uint16_t intern_tag = 0;
  uint32_t hash;  // the hash that decides a string key's place in a table
  uint32_t len;
  String() : GcObject(Type::string) {}
  String* chain() const { return static_cast<String*>(gc_next); }
  void set_chain(String* next) { gc_next = next; }
  // The bytes follow the record and end with a zero byte (the text may hold more).
  const char* data() const { return reinterpret_cast<const char*>(this + 1); }
  std::string_view view() const { return {data(), len}; }
};

class Table;
struct Closure;
struct Userdata;
struct Thread;

struct Value {
  union {
    double n;
    GcObject* gc;
    void* p;
    bool b;
  } u;
  Type type;

  constexpr Value() : u{.n = 0}, type(Type::nil) {}
  static Value number(double n) {
    Value v;
    v.type = Type::number;
    v.u.n = n;
    return v;
  }
  static Value boolean(bool b) {
    Value v;
    v.type = Type::boolean;
    v.u.p = nullptr;
    v.u.b = b;
    return v;
  }
  static Value light(void* p) {
    Value v;
    v.type = Type::light_userdata;
    v.u.p = p;
    return v;
  }
  static Value object(GcObject* o) {
    Value v;
    v.type = o->type;
    v.u.gc = o;
    return v;
  }
  Value(String* s) : u{.gc = s}, type(Type::string) {}
  Value(Table* t);
  Value(Closure* c);
  Value(Userdata* d);
  Value(Thread* th);

  bool is_nil() const { return type == Type::nil; }
  // nil and false: the two values a condition takes as false.
  bool is_false() const { return type == Type::nil || (type == Type::boolean && !u.b); }
  bool is_number() const { return type == Type::number; }
  bool is_string() const { return type == Type::string; }
  bool is_table() const { return type == Type::table; }
  bool is_function() const { return type == Type::function; }
  bool is_collectable() const { return type >= Type::string; }
  double number_value() const { return u.n; }
  String* string() const { return static_cast<String*>(u.gc); }
  Table* table() const { return reinterpret_cast<Table*>(u.gc); }
  Closure* closure() const { return reinterpret_cast<Closure*>(u.gc); }
  Userdata* userdata() const { return reinterpret_cast<Userdata*>(u.gc); }
  Thread* thread() const { return reinterpret_cast<Thread*>(u.gc); }
};

// Raw equality: the same type and the same number, boolean or object.
inline bool raw_equal(const Value& a, const Value& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Type::nil:
      return true;
    case Type::number:
      return a.u.n == b.u.n;
    case Type::boolean:
      return a.u.b == b.u.b;
    default:
      return a.u.p == b.u.p;
  }
}

}  // namespace lua::vm
