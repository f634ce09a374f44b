// An ordered list of owned strings: the Java program's arguments, the
// package URLs already resolved, and (as Classpath) class path entries.
#ifndef NEB_STRINGLIST_H
#define NEB_STRINGLIST_H

#include <memory>
#include <vector>

// Items fill slots 0 .. count-1; the slots behind them are empty. The slot
// array starts with 4 and doubles when an item is added to a full array.
// Not thread-safe.
class StringList {
 public:
  StringList();
  virtual ~StringList();

  StringList(const StringList&) = delete;
  StringList& operator=(const StringList&) = delete;

  // Appends a copy of s.
  void addElement(const char* s);
  // Index of the first empty slot, or the capacity when none is empty.
  int getCount() const;
  // The item, or nullptr for an index outside the capacity or an empty slot.
  const char* getElement(int index) const;
  // Frees every item; the capacity stays.
  void removeAllElements();
  // 1 when an item equals s exactly, else 0.
  int contains(const char* s) const;
  int getCapacity() const { return static_cast<int>(list.size()); }

 private:
  std::vector<std::unique_ptr<char[]>> list;
};

#endif  // NEB_STRINGLIST_H
