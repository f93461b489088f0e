// Finding a file as a shell user expects (as typed, beside the program, along PATH) and taking
// paths apart. Paths use "/" and PATH is split on ":".
#ifndef QUILBY_PLATFORM_OS_FILESEARCH_H_
#define QUILBY_PLATFORM_OS_FILESEARCH_H_

#include <string>
#include <string_view>

namespace platform {

// Looks for the file Name: first as typed (relative to the current directory unless it is
// absolute), then in the directory of the running program, then in each directory of PATH from left
// to right (empty entries skipped), joining directory and name with "/" unless the directory already
// ends in one. A candidate counts when it exists and is not a directory (symbolic links are
// followed; a FIFO or device counts). An absolute Name is tried as typed only: joined to another
// directory it would name another file. On success Path is the candidate (Name itself in the first
// case) and the result is true; otherwise Path is Name.
bool FindFile(const std::string& Name, std::string& Path);

// Why the file Name, as typed, cannot be shown, in the system's words: "No such file or
// directory", "Is a directory", "Permission denied" (it cannot be opened for reading). Empty when
// nothing is wrong with it that the system can tell.
std::string FileProblem(const std::string& Name);

// The directory of the running program's executable, without a trailing "/"; empty if unknown.
std::string ProgramDirectory();

// The directory part of Path: up to its last "/", which stays only when it is the first character
// ("/x" gives "/"); empty when Path has no "/". ("/tmp/x" gives "/tmp", "/tmp/" gives "/tmp".)
std::string DirectoryPart(std::string_view Path);

// Calls Visit for each non-empty entry of a ":"-separated list, left to right, until it returns true.
template <typename Visitor>
bool ForEachPathEntry(std::string_view List, Visitor Visit) {
  while (true) {
    const size_t Colon = List.find(':');
    const std::string_view Entry = List.substr(0, Colon);
    if (!Entry.empty() && Visit(Entry)) return true;
    if (Colon == std::string_view::npos) return false;
    List.remove_prefix(Colon + 1);
  }
}

}  // namespace platform

#endif  // QUILBY_PLATFORM_OS_FILESEARCH_H_
