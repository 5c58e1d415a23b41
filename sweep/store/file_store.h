// A store in one SQLite file: made whole before anyone meets it by its name, checked before it is
// read or written, an older one migrated (writing) or read through a migrated copy (reading).
#pragma once

#include <memory>
#include <string>

#include "sweep/store/sql.h"

namespace filterbench {
namespace sweep {

// Opens a store to write: made when missing (schema and WAL journal), checked whole, an older
// one migrated in one transaction; refused when it cannot be written. Throws StoreError.
std::unique_ptr<SqlConnection> openFileForWriting(const std::string& path);

// Opens a store to read, read-only and without a write lock, its settings' table checked (SQLite
// finds damage elsewhere in the pages a command reads); an older one is read through a migrated
// copy in memory, the file left as it is. Throws StoreError.
std::unique_ptr<SqlConnection> openFileForReading(const std::string& path);

}  // namespace sweep
}  // namespace filterbench
