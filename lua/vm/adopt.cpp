// Taking over a compiled function: the compiler's prototype tree copied
// into the machine's own collectable prototypes, one block each (the
// record, its arrays, its constants as machine values, its line numbers
// decoded), and one block of the strings the whole tree shares. The
// compiler's state owes the machine nothing afterwards, so a run's
// loadstring, loadfile and require compile in a state that goes with the
// load, and a chunk nobody refers to any more is freed like any object.
// The memory of both blocks is the machine's, so gcinfo counts it.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "lua/line_info.h"
#include "lua/vm/machine.h"

namespace lua::vm {

namespace {

// Sizes rounded up so that the array after starts aligned for any field.
constexpr size_t ALIGN = alignof(std::max_align_t);
constexpr size_t aligned(size_t n) { return (n + ALIGN - 1) & ~(ALIGN - 1); }

template <typename T>
size_t array_bytes(int count) {
  return aligned(sizeof(T) * static_cast<size_t>(count));
}

// The bytes of count line steps (line_info.h).
size_t line_steps_bytes(const uint8_t* steps, int count) {
  size_t at = 0;
  for (int i = 0; i < count; ++i) at += steps[at] != 0 ? 1 : LINE_STEP_MAX;
  return at;
}

// Where each array of one prototype lies in its block.
struct Layout {
  size_t code, k, constants, children, nested, lines, lineinfo, locvars, upvalues, total;
  size_t lineinfo_bytes;
};

Layout layout_of(const Proto* f) {
  Layout l{};
  size_t at = aligned(sizeof(Prototype));
  const auto place = [&at](size_t bytes) {
    const size_t here = at;
    at += bytes;
    return here;
  };
  l.code = place(array_bytes<Instruction>(f->sizecode));
  l.k = place(array_bytes<TObject>(f->sizek));
  l.constants = place(array_bytes<Value>(f->sizek));
  l.children = place(array_bytes<Prototype*>(f->sizep));
  l.nested = place(array_bytes<Proto*>(f->sizep));
  l.lines = place(array_bytes<int>(f->lineinfo ? f->sizelineinfo : 0));
  l.lineinfo_bytes = f->lineinfo ? line_steps_bytes(f->lineinfo, f->sizelineinfo) : 0;
  l.lineinfo = place(aligned(l.lineinfo_bytes));
  l.locvars = place(array_bytes<LocVar>(f->sizelocvars));
  l.upvalues = place(array_bytes<TString*>(f->sizeupvalues));
  l.total = at;
  return l;
}

// The tree's prototypes, parents before children, each one's children
// side by side from its first_child on, and the copy made of each.
struct TreeNode {
  const Proto* f;
  size_t first_child;
  Prototype* made;
};

std::vector<TreeNode> tree_of(const Proto* root) {
  std::vector<TreeNode> tree{{root, 0, nullptr}};
  for (size_t i = 0; i < tree.size(); ++i) {
    tree[i].first_child = tree.size();
    const Proto* f = tree[i].f;
    for (int j = 0; j < f->sizep; ++j) tree.push_back({f->p[j], 0, nullptr});
  }
  return tree;
}

// The tree's strings copied once each into one PrototypeText.
class TextCopy {
 public:
  TextCopy(Machine& m, const std::vector<TreeNode>& tree) {
    for (const TreeNode& node : tree) {
      const Proto* f = node.f;
      note(f->source);
      for (int i = 0; i < f->sizek; ++i)
        if (f->k[i].tt == LUA_TSTRING) note(f->k[i].value.s);
      for (int i = 0; i < f->sizelocvars; ++i) note(f->locvars[i].varname);
      for (int i = 0; i < f->sizeupvalues; ++i) note(f->upvalues[i]);
    }
    std::sort(copies_.begin(), copies_.end(), by_original);
    copies_.erase(
        std::unique(copies_.begin(), copies_.end(),
                    [](const Copy& a, const Copy& b) { return a.original == b.original; }),
        copies_.end());
    size_t bytes = aligned(sizeof(PrototypeText));
    for (const Copy& c : copies_) bytes += aligned(sizeof(TString) + c.original->len + 1);
    text = new (m.allocate(bytes)) PrototypeText(bytes);
    m.link(text);
    char* at = reinterpret_cast<char*>(text) + aligned(sizeof(PrototypeText));
    for (Copy& c : copies_) {
      const TString* s = c.original;
      c.copy = new (at) TString{s->len, s->hash, 0, 0};
      std::memcpy(c.copy + 1, s + 1, s->len + 1);
      at += aligned(sizeof(TString) + s->len + 1);
    }
  }
  TString* operator()(const TString* s) const {
    if (!s) return nullptr;
    return std::lower_bound(copies_.begin(), copies_.end(), Copy{s, nullptr}, by_original)->copy;
  }

  PrototypeText* text;

 private:
  struct Copy {
    const TString* original;
    TString* copy;
  };
  static bool by_original(const Copy& a, const Copy& b) { return a.original < b.original; }
  void note(const TString* s) {
    if (s) copies_.push_back({s, nullptr});
  }
  std::vector<Copy> copies_;  // sorted and each once after the constructor
};

template <typename T>
T* array_at(char* block, size_t offset, int count) {
  return count > 0 ? reinterpret_cast<T*>(block + offset) : nullptr;
}

// One prototype's block, filled but for its children.
Prototype* copy_prototype(Machine& m, const Proto* f, const TextCopy& strings) {
  const Layout l = layout_of(f);
  auto* p = new (m.allocate(l.total)) Prototype(l.total);
  m.link(p);
  char* block = reinterpret_cast<char*>(p);
  Proto& to = p->proto;
  to = *f;
  to.arrays_block = nullptr;
  to.arrays_block_size = 0;
  to.source = strings(f->source);
  to.code = array_at<Instruction>(block, l.code, f->sizecode);
  if (to.code)
    std::memcpy(to.code, f->code, sizeof(Instruction) * static_cast<size_t>(f->sizecode));
  to.k = array_at<TObject>(block, l.k, f->sizek);
  Value* constants = array_at<Value>(block, l.constants, f->sizek);
  for (int i = 0; i < f->sizek; ++i) {
    const TObject& k = f->k[i];
    new (&to.k[i]) TObject(k);
    switch (k.tt) {
      case LUA_TNUMBER:
        new (&constants[i]) Value(Value::number(k.value.n));
        break;
      case LUA_TSTRING:
        to.k[i].value.s = strings(k.value.s);
        new (&constants[i]) Value(m.intern(std::string_view(getstr(k.value.s), k.value.s->len)));
        break;
      case LUA_TBOOLEAN:
        new (&constants[i]) Value(Value::boolean(k.value.n != 0));
        break;
      default:
        new (&constants[i]) Value();
        break;
    }
  }
  p->constants = {constants, static_cast<size_t>(f->sizek)};
  Prototype** children = array_at<Prototype*>(block, l.children, f->sizep);
  for (int i = 0; i < f->sizep; ++i) children[i] = nullptr;
  p->children = {children, static_cast<size_t>(f->sizep)};
  to.p = array_at<Proto*>(block, l.nested, f->sizep);
  if (f->lineinfo) {
    int* lines = array_at<int>(block, l.lines, f->sizelineinfo);
    LineReader reader(f->lineinfo);
    for (int i = 0; i < f->sizelineinfo; ++i) lines[i] = reader.next();
    p->lines = {lines, static_cast<size_t>(f->sizelineinfo)};
    to.lineinfo = reinterpret_cast<uint8_t*>(block + l.lineinfo);
    std::memcpy(to.lineinfo, f->lineinfo, l.lineinfo_bytes);
  }
  to.locvars = array_at<LocVar>(block, l.locvars, f->sizelocvars);
  for (int i = 0; i < f->sizelocvars; ++i)
    new (&to.locvars[i])
        LocVar{strings(f->locvars[i].varname), f->locvars[i].startpc, f->locvars[i].endpc};
  to.upvalues = array_at<TString*>(block, l.upvalues, f->sizeupvalues);
  for (int i = 0; i < f->sizeupvalues; ++i) to.upvalues[i] = strings(f->upvalues[i]);
  p->text = strings.text;
  return p;
}

}  // namespace

// Every block is on the collector's list as soon as it exists and whole
// enough to be freed, so that memory running out half way loses nothing:
// the unreachable part goes with the next collection.
Prototype* Machine::adopt(const Proto* root) {
  std::vector<TreeNode> tree = tree_of(root);
  const TextCopy strings(*this, tree);
  for (TreeNode& node : tree) node.made = copy_prototype(*this, node.f, strings);
  for (const TreeNode& node : tree) {
    Prototype* p = node.made;
    for (size_t j = 0; j < p->children.size(); ++j) {
      p->children[j] = tree[node.first_child + j].made;
      p->proto.p[j] = &p->children[j]->proto;
    }
  }
  return tree[0].made;
}

}  // namespace lua::vm
