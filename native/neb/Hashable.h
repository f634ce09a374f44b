// The abstract key and value type of the launcher's hash table.
#ifndef NEB_HASHABLE_H
#define NEB_HASHABLE_H

class Hashable {
 public:
  virtual int hashCode() const = 0;
  // A number that tells the concrete class; equal objects share it.
  virtual int classID() const = 0;
  // Non-zero when this object equals other.
  virtual int isEqual(const Hashable& other) const = 0;
  // A printable form of the object, valid as long as the object lives.
  virtual operator const char*() const = 0;
  virtual ~Hashable() = default;
};

#endif  // NEB_HASHABLE_H
