// Output files: a regular file (or one that does not exist yet) is written whole or not at all,
// beside it and renamed over it, keeping its permissions; anything else that exists (a device,
// a FIFO, /dev/stdout) and a file with other hard links are written in place, never replaced;
// symbolic links are followed to the file they name; "-" is standard output. Checked before a
// long sweep.
#pragma once

#include <string>
#include <vector>

namespace filterbench {
namespace sweep {

// Why `path` could not be written later, or "" when it can. A FIFO is opened now and held open
// for the write at the end, as a shell's redirection holds it, so that a reader started before
// the program neither goes unnoticed nor sees the end of its input before the output comes;
// one nobody reads is refused.
std::string whyNotWritable(const std::string& path);

// What names a file: its device and inode where it exists, else its resolved path; two names of
// one file have the same.
std::string fileIdentity(const std::string& given);

// Writes `content` to `path` as above. Returns "" or what went wrong.
std::string writeWhole(const std::string& path, const std::string& content);

// Writes `content` whole into a new file, never over one that exists: at `path`, or where a
// file has that name already, at the name with "-2", "-3", ... before its extension; `written`
// the name it took. Returns "" or what went wrong.
std::string writeNewFile(const std::string& path, const std::string& content, std::string& written);

// The first pair of outputs that name one file, or an output that is one of the inputs or the
// store of sweeps, as a message naming both; "" when there is none. Empty paths are skipped.
std::string whyOutputsClash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs,
                            const std::string& store = "");

}  // namespace sweep
}  // namespace filterbench
