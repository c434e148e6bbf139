// The collector: a full mark and sweep at safe points (see native.h). It
// marks from the registry, the main thread and the running one (closures
// mark their prototypes, and prototypes their constants, the functions
// nested in them and the strings they share), clears the
// entries of weak tables whose keys or values died, keeps unreachable
// userdata with __gc one more cycle to run it (newest first, as 5.0), and
// frees the rest. The next collection comes when the memory in use has
// doubled.
#include <cstring>
#include <vector>

#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

// Frees what can't be reached, keeping its state in the bits of each object's marked byte. Marker
// sets MARKED and queues the object on gray, propagate works that list off, and the two sweeps
// free what has no mark and take the bit off the rest for the next cycle. Weak tables are cleared
// after marking and before the sweep, while the dead objects they refer to can still be examined.
// Finalizers wait until the sweep is over and collecting is off, so they can allocate and even
// start another collection.
constexpr uint8_t MARKED = 1;
constexpr uint8_t FIXED = 4;      // a string the machine keeps for ever
constexpr uint8_t FINALIZED = 8;  // a userdata whose __gc has run

bool is_marked(const GcObject* o) { return o->marked & (MARKED | FIXED); }

struct Marker {
  Machine& m;
  std::vector<GcObject*> gray;
  std::vector<Table*> weak_keys, weak_values;

  void mark(GcObject* o) {
    if (!o || is_marked(o)) return;
    // The bit is set before the object is queued, so cycles end and nothing is queued twice. The
    // list stands in for recursion, so deep nesting does not use up the C stack; strings refer to
    // nothing and need no visit.
    o->marked |= MARKED;
    if (o->type != Type::string) gray.push_back(o);
  }
  void mark(const Value& v) {
    if (v.is_collectable()) mark(v.u.gc);
  }

  void traverse_table(Table* t) {
    mark(t->metatable);
    bool weak_k = false, weak_v = false;
    if (t->metatable) {
      const Value mode = t->metatable->get_str(m.event_names[EV_MODE]);
      if (mode.is_string()) {
        weak_k = std::memchr(mode.string()->data(), 'k', mode.string()->len) != nullptr;
        weak_v = std::memchr(mode.string()->data(), 'v', mode.string()->len) != nullptr;
      }
    }
    if (weak_k) weak_keys.push_back(t);
    if (weak_v) weak_values.push_back(t);
    if (!weak_v)
      for (int i = 0; i < t->array_size(); ++i) mark(t->array()[i]);
    if (t->nodes() == &Table::empty_node) return;
    for (int i = 0; i < t->node_count(); ++i) {
      Table::Node& n = t->nodes()[i];
      if (n.value.is_nil()) continue;
      // Strings are values, never weak.
      if (!weak_k || n.key.is_string()) mark(n.key);
      if (!weak_v || n.value.is_string()) mark(n.value);
    }
  }

  void traverse_thread(Thread* th) {
    mark(th->env);
    int limit = th->top;
    for (size_t f = 0; f < th->frames.size(); ++f)
      if (th->frames[f].top > limit) limit = th->frames[f].top;
    for (int i = 0; i < th->top; ++i) mark(th->stack[i]);
    // Slots from top up may hold values long dead, so they are set to nil instead of marked: with
    // top 20 and a frame top of 35, slots 0 to 19 are marked and 20 to 34 cleared. Code that
    // collects must first raise top over its live registers, as CHECK_GC in the loop does.
    for (int i = th->top; i < limit && i < th->stack_size; ++i) th->stack[i] = Value();
    for (Upvalue* u = th->open_upvalues; u; u = u->next_open) mark(u);
  }

  void traverse(GcObject* o) {
    switch (o->type) {
      case Type::table:
        traverse_table(static_cast<Table*>(o));
        break;
      case Type::function: {
        auto* c = static_cast<Closure*>(o);
        mark(c->env);
        if (c->is_native) {
          auto* n = static_cast<NativeClosure*>(c);
          for (int i = 0; i < n->upvalue_count; ++i) mark(n->upvalues()[i]);
        } else {
          auto* l = static_cast<LuaClosure*>(c);
          mark(l->p);
          for (int i = 0; i < l->upvalue_count; ++i) mark(l->upvalues()[i]);
        }
        break;
      }
      case Type::prototype: {
        auto* p = static_cast<Prototype*>(o);
        for (const Value& k : p->constants) mark(k);
        for (Prototype* child : p->children) mark(child);
        mark(p->text);
        break;
      }
      case Type::userdata: {
        auto* u = static_cast<Userdata*>(o);
        mark(u->metatable);
        mark(u->env);
        break;
      }
      case Type::thread:
        traverse_thread(static_cast<Thread*>(o));
        break;
      case Type::upvalue:
        // v points at a stack slot while the upvalue is open and at its own closed value
        // afterwards, so this serves both.
        mark(*static_cast<Upvalue*>(o)->v);
        break;
      default:
        break;
    }
  }

  void propagate() {
    while (!gray.empty()) {
      GcObject* o = gray.back();
      gray.pop_back();
      traverse(o);
    }
  }
};

// Whether a weak entry's key or value has died. A userdata that waits for
// its __gc is dead as a value but alive as a key, as in 5.0.
bool is_cleared(const Value& v, bool is_key) {
  if (!v.is_collectable() || v.is_string()) return false;
  if (!is_marked(v.u.gc)) return true;
  // The second marking gives such a userdata its mark back, so the mark alone can't tell.
  // FINALIZED stays set, so later collections drop it as a weak value too.
  return v.type == Type::userdata && !is_key && (v.u.gc->marked & FINALIZED);
}

void clear_weak(const std::vector<Table*>& tables, bool keys) {
  for (Table* t : tables) {
    if (!keys)
      for (int i = 0; i < t->array_size(); ++i)
        if (is_cleared(t->array()[i], false)) t->array()[i] = Value();
    if (t->nodes() == &Table::empty_node) continue;
    for (int i = 0; i < t->node_count(); ++i) {
      Table::Node& n = t->nodes()[i];
      if (n.value.is_nil()) continue;
      if (keys ? is_cleared(n.key, true) : is_cleared(n.value, false)) n.value = Value();
    }
  }
}

}  // namespace

// The object must be unlinked from all_objects first, since its own link goes with it. The sizes
// include what lies behind the object: a native closure with 3 upvalues gives back
// sizeof(NativeClosure) plus 3 Values. Strings are not freed here but in sweep_strings.
size_t free_object(Machine& m, GcObject* o) {
  switch (o->type) {
    case Type::table: {
      auto* t = static_cast<Table*>(o);
      t->free_parts(m);
      t->~Table();
      m.release(t, sizeof(Table));
      break;
    }
    case Type::function: {
      auto* c = static_cast<Closure*>(o);
      if (c->is_native) m.release(c, sizeof(NativeClosure) + sizeof(Value) * c->upvalue_count);
      else
        m.release(c, sizeof(LuaClosure) + sizeof(Upvalue*) * c->upvalue_count);
      break;
    }
    case Type::userdata: {
      auto* u = static_cast<Userdata*>(o);
      m.release(u, sizeof(Userdata) + u->size);
      break;
    }
    case Type::thread: {
      auto* th = static_cast<Thread*>(o);
      m.release(th->stack, sizeof(Value) * static_cast<size_t>(th->stack_size));
      th->~Thread();
      m.release(th, sizeof(Thread));
      break;
    }
    case Type::upvalue:
      m.release(o, sizeof(Upvalue));
      break;
    case Type::prototype:
      m.release(o, static_cast<Prototype*>(o)->bytes);
      break;
    case Type::prototype_text:
      m.release(o, static_cast<PrototypeText*>(o)->bytes);
      break;
    default:
      break;
  }
  return 0;
}

void sweep_strings(Machine& m) {
  for (String*& head : m.string_buckets()) {
    String* kept = nullptr;  // the last string kept in this bucket
    String* s = head;
    while (s) {
      String* next = s->chain();
      if (s->marked & (MARKED | FIXED)) {
        s->marked &= static_cast<uint8_t>(~MARKED);
        kept = s;
      } else {
        // Unlinks s: in a chain a, b, c with b dead, a is linked to c; with a dead, head itself
        // moves on to b.
        if (kept) kept->set_chain(next);
        else
          head = next;
        --m.string_count();
        m.release(s, sizeof(String) + s->len + 1);
      }
      s = next;
    }
  }
}

void fix_string(String* s) { s->marked |= FIXED; }

void Machine::collect_garbage() {
  if (collecting) return;
  collecting = true;
  Marker marker{*this, {}, {}, {}};
  marker.mark(registry);
  marker.mark(sizes_table);
  marker.mark(main_thread);
  marker.mark(running);
  marker.mark(error_value);
  marker.mark(hook_function);
  // These are left from an earlier run, such as one that an error in a __gc cut short. They carry
  // FINALIZED, so the search below passes over them, and without this mark the sweep could free
  // them while queued.
  for (Userdata* u : to_finalize) marker.mark(u);
  marker.propagate();
  clear_weak(marker.weak_values, false);
  // Unreachable userdata with __gc live on until it has run.
  std::vector<Userdata*> found;
  for (GcObject* o = all_objects; o; o = o->gc_next) {
    if (o->type != Type::userdata || is_marked(o) || (o->marked & FINALIZED)) continue;
    auto* u = static_cast<Userdata*>(o);
    if (event_in(u->metatable, EV_GC).is_nil()) continue;
    // Set when the userdata is queued, not after its __gc has run, so no later cycle queues it
    // again.
    u->marked |= FINALIZED;
    found.push_back(u);
  }
  for (Userdata* u : found) marker.mark(u);
  marker.propagate();
  // Keys wait until after the second marking, so a __gc can still look up its userdata in a
  // weak-keyed table. The values are cleared again for the tables that only the second marking
  // reached.
  clear_weak(marker.weak_keys, true);
  clear_weak(marker.weak_values, false);

  GcObject** link = &all_objects;
  while (*link) {
    GcObject* o = *link;
    if (o->marked & MARKED) {
      o->marked &= static_cast<uint8_t>(~MARKED);
      link = &o->gc_next;
    } else {
      *link = o->gc_next;
      free_object(*this, o);
    }
  }
  sweep_strings(*this);
  gc_threshold = 2 * bytes_in_use();
  collecting = false;
  to_finalize.insert(to_finalize.end(), found.begin(), found.end());
  run_finalizers();
}

void Machine::run_finalizers() {
  while (!to_finalize.empty()) {
    Userdata* u = to_finalize.front();
    // Taken off the queue before the call, so an error or a nested collection in the __gc does not
    // run it twice; during the call its stack slot keeps it alive. An error passes on to the
    // caller with the others still queued.
    to_finalize.pop_front();
    const Value gc = event_in(u->metatable, EV_GC);
    if (gc.is_nil()) continue;
    Thread* L = running;
    ensure_stack(*this, L, 2);
    const int func = L->top;
    L->stack[func] = gc;
    L->stack[func + 1] = Value(u);
    L->top = func + 2;
    // No hooks while a __gc runs, as in 5.0.
    const bool was_blocked = L->hooks.blocked;
    L->hooks.blocked = true;
    try {
      call_value(*this, L, func, 0);
    } catch (...) {
      L->hooks.blocked = was_blocked;
      throw;
    }
    L->hooks.blocked = was_blocked;
    L->top = func;
  }
}

// Queues userdata whether it can be reached or not. The walk is over before the first __gc runs,
// so userdata made by one is not found by it.
void Machine::finalize_all() {
  for (GcObject* o = all_objects; o; o = o->gc_next) {
    if (o->type != Type::userdata || (o->marked & FINALIZED)) continue;
    auto* u = static_cast<Userdata*>(o);
    if (event_in(u->metatable, EV_GC).is_nil()) continue;
    u->marked |= FINALIZED;
    to_finalize.push_back(u);
  }
  run_finalizers();
}

}  // namespace lua::vm
