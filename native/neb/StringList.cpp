// Ordered list of owned strings.
#include "StringList.h"

#include <cstring>

#include "Properties.h"

StringList::StringList() : list(4) {}

StringList::~StringList() = default;

void StringList::addElement(const char* s) {
  int count = getCount();
  // Items fill slots from the front, so a count equal to the capacity means the array is full;
  // resize adds empty slots behind the items.
  if (count == getCapacity()) list.resize(list.size() * 2);
  list[count].reset(StrDup(s));
}

int StringList::getCount() const {
  int n = 0;
  while (n < getCapacity() && list[n]) ++n;
  return n;
}

const char* StringList::getElement(int index) const {
  if (index < 0 || index >= getCapacity()) return nullptr;
  return list[index].get();
}

void StringList::removeAllElements() {
  // After this every slot is empty, so getCount returns 0.
  for (auto& item : list) item.reset();
}

int StringList::contains(const char* s) const {
  for (int i = 0; i < getCount(); ++i)
    if (strcmp(list[i].get(), s) == 0) return 1;
  return 0;
}
