// The launcher's ordered name = value settings: read from properties files,
// from text in memory and from the command line, and finally handed to the
// Java program as system properties.
#ifndef NEB_PROPERTIES_H
#define NEB_PROPERTIES_H

#include <cstdio>
#include <memory>
#include <vector>

// A new copy of s allocated with new[]; the caller owns it (delete[]).
char* StrDup(const char* s);

// Ordered settings. Each entry is stored as one text "name=value"; the name
// never contains '=', the value may. A name keeps the slot of its first
// addition for good: a later addProp replaces the value in place. There is
// no removal. Not thread-safe.
class Properties {
 public:
  Properties();
  // Empty set, then parse(path). Throws NebError as parse does, and for a
  // path longer than the launcher's path buffers.
  explicit Properties(const char* path);
  // Empty set, then parseBytes(text). `text` must be NUL-terminated and is
  // written to; `length` is not consulted.
  Properties(char* text, int length);
  virtual ~Properties();

  Properties(const Properties&) = delete;
  Properties& operator=(const Properties&) = delete;

  // Reads a properties file: one name=value per line, '#' in the first
  // column starts a comment, white space around the line is dropped.
  // Throws NebError("Cannot open properties file: <path>") (after printing a
  // FAILURE report), "File Read Error" or "Prop file entry too long".
  // Entries read before a failure stay.
  void parse(const char* path);
  // The same line format read from an open stream, up to its end. The
  // stream stays open and belongs to the caller.
  void parse(FILE* stream);

  // Reads name=value lines from NUL-terminated text in memory. Writes NUL
  // characters into `text`. Never fails.
  void parseBytes(char* text);

  void addProp(const char* name, const char* value);

  // The value of `name`, or nullptr. The pointer stays valid until the
  // entry is replaced.
  char* getProp(const char* name);
  const char* getProp(const char* name, const char* fallback);
  // The whole entry text "name=value" at `index`, or nullptr when index is
  // outside the capacity or the slot is empty.
  char* getProp(int index);
  // atoi of the value, or fallback when unset.
  int getInt(const char* name, int fallback);
  int getCount() const;
  // Capacity of the slot array: 10 at first, doubling when full.
  int getCapacity() const { return static_cast<int>(props.size()); }

  // Writes every entry in slot order as "%s\n".
  void save(FILE* file);

 private:
  int find(const char* name) const;
  void parseLine(char* line);

  std::vector<std::unique_ptr<char[]>> props;
};

#endif  // NEB_PROPERTIES_H
