// The ordering of table.sort: a quicksort on positions l..u of an array,
// pivot chosen as the median of the first, middle and last elements, and the
// smaller part sorted first by recursion, so the depth stays logarithmic.
//
// Programs depend on the exact sequence of comparisons and moves: with equal
// or inconsistent comparisons the result is whatever this sequence leaves,
// and a comparison that runs a scan past either end of the range raises
// "invalid order function for sorting". So the reads, comparisons and writes
// below happen in a fixed order, and each value is read into a slot at the
// moment the array's contents are taken (a comparator may change the array).
//
// An Access offers three slots for values, which it keeps where the
// collector sees them:
//   void load(int slot, int index)         slot <- a[index]
//   void store(int index, int slot)        a[index] <- slot
//   bool less(int slot_a, int slot_b)      the order function on two slots
//   [[noreturn]] void invalid_order()      raises the error above
#pragma once

namespace lua::lib {

enum SortSlot : int { sort_pivot = 0, sort_low = 1, sort_high = 2 };

template <class Access>
class Sorter {
 public:
  explicit Sorter(Access& access) : a_(access) {}

  void sort(int l, int u) {
    while (l < u) {
      order_ends(l, u);
      if (u - l == 1) return;
      int middle = l + (u - l) / 2;
      order_middle(l, middle, u);
      if (u - l == 2) return;
      int split = partition(l, middle, u);
      // Recurse on the smaller side, loop on the larger one.
      if (split - l < u - split) {
        sort(l, split - 1);
        l = split + 1;
      } else {
        sort(split + 1, u);
        u = split - 1;
      }
    }
  }

 private:
  // Swaps a[i] and a[j] through the slots low and high, which hold a[i] and
  // a[j] already.
  void exchange(int i, int j) {
    a_.store(i, sort_high);
    a_.store(j, sort_low);
  }

  void order_ends(int l, int u) {
    a_.load(sort_low, l);
    a_.load(sort_high, u);
    if (a_.less(sort_high, sort_low)) exchange(l, u);
  }

  void order_middle(int l, int m, int u) {
    a_.load(sort_low, m);
    a_.load(sort_high, l);
    if (a_.less(sort_low, sort_high)) {
      exchange(m, l);
      return;
    }
    a_.load(sort_high, u);
    if (a_.less(sort_high, sort_low)) exchange(m, u);
  }

  // With a[l] <= a[m] <= a[u], moves the pivot a[m] to u-1 and splits
  // l+1..u-2 around it; returns the pivot's final position.
  int partition(int l, int m, int u) {
    a_.load(sort_pivot, m);
    a_.load(sort_low, m);
    a_.load(sort_high, u - 1);
    exchange(m, u - 1);
    int i = l;
    int j = u - 1;
    for (;;) {
      // Up from the left while a[i] < pivot.
      for (;;) {
        a_.load(sort_low, ++i);
        if (!a_.less(sort_low, sort_pivot)) break;
        if (i > u) a_.invalid_order();
      }
      // Down from the right while pivot < a[j].
      for (;;) {
        a_.load(sort_high, --j);
        if (!a_.less(sort_pivot, sort_high)) break;
        if (j < l) a_.invalid_order();
      }
      if (j < i) break;
      a_.store(i, sort_high);
      a_.store(j, sort_low);
    }
    a_.load(sort_low, u - 1);
    a_.load(sort_high, i);
    exchange(u - 1, i);
    return i;
  }

  Access& a_;
};

template <class Access>
void sort_positions(Access& access, int l, int u) {
  Sorter<Access>(access).sort(l, u);
}

}  // namespace lua::lib
