// Checks of a server's content index made before anything of an update is
// fetched: every entry must be well formed (so that none is silently
// dropped when the index is read into a table) and its path must be one
// this platform's file system stores under that very name.
#ifndef NEB_INDEXCHECK_H
#define NEB_INDEXCHECK_H

class Document;

// Throws NebError, naming url and the entry, when a FILE element of the
// INDEX lacks PATH, SIZE (a decimal number) or ID, or has an attribute name
// that is not a plain word (what is left of a value holding '"'); when a
// DIR lacks PATH or holds DIR or FILE elements below its own FILE
// children's level; or when the path an entry stands for is refused by
// sysFileNameProblem. An index without INDEX is left to the caller.
void checkIndexEntries(const Document* index, const char* url);

#endif  // NEB_INDEXCHECK_H
