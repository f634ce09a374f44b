// Putting a fetched version of a package into place so that a kill at any
// moment leaves one whole version: the moves of an update are first written
// down in a commit record inside the staging directory, and the next start
// that finds the record finishes them (or, when the update was being undone,
// finishes undoing them) before it looks at the package.
//
// Layout inside the staging directory:
//   new/<path>    a fetched file, moved to <package>/<path>
//   docs/<name>   a saved document (index.xml, index.osd, index.sig)
//   old/<path>, olddocs/<name>
//                 the version a move replaced, kept until the commit is over
//   commit        the record: every move, in order
//   rollback      present while a failed commit is being undone
#ifndef NEB_COMMIT_JOURNAL_H
#define NEB_COMMIT_JOURNAL_H

#include <string>
#include <vector>

namespace commit_journal {

// One move of a commit: staging's new/<rel> (a file) or docs/<rel> (a
// document) replaces the package's <rel>.
struct Move {
  std::string rel;
  bool document;
  bool hadOld;  // something was at <package>/<rel> before the commit
};

// Moves everything into place. With more than one move, a commit record is
// written (and flushed to the disk) before the first move, so that a kill
// half way is finished by recoverCommit. When a move fails, the moves done
// so far are undone and NebError is thrown naming the failed move.
// The caller removes the staging directory afterwards, whatever happened.
// REQUIRES: every new file and document is in the staging directory, every
// target's parent directory exists, the update lock is held.
void commitMoves(const std::string& packageDir, const std::string& staging,
                 const std::vector<Move>& moves);

// Finishes a commit that a killed run left: rolls its moves forward, or back
// when it was being undone, then removes the staging directory. false when
// there was no commit record. Throws NebError when the record cannot be read
// or a move fails (the record then stays for the next start).
// REQUIRES: the update lock is held.
bool recoverCommit(const std::string& packageDir, const std::string& staging);

// Removes path and everything below it (symbolic links are removed, not
// followed); a missing path is fine.
void removeTree(const std::string& path);

// Whether staging holds a commit record (no lock needed to ask).
bool hasCommitRecord(const std::string& staging);

}  // namespace commit_journal

#endif  // NEB_COMMIT_JOURNAL_H
