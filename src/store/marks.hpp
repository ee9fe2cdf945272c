#pragma once
// The word a run leaves for the next start when a statement found the store damaged while it
// ran (damage the quick check may not see): a mark beside the file, naming what was found and
// which file it was found in; and, when the mark cannot be written, the store's findings.
#include <filesystem>
#include <string>

namespace lode::store {

// Leaves the word that `file` was found damaged (`damage`), and says in the log what the next
// start will do.
void mark_damage(const std::filesystem::path& file, const std::string& damage);

// The damage a run left for this start, in its mark beside `file` or in the findings kept in
// `findings_folder`; empty when there is none. A mark about a file no longer in place (made
// afresh since, its mark not removable) and anything at the mark's name that is not a file
// are no word: told in the log and left.
std::string damage_left(const std::filesystem::path& file, const std::filesystem::path& findings_folder);

}  // namespace lode::store
