// A store in a PostgreSQL database, shared by many machines and many writers at once: its tables
// made or migrated once under the server's lock, however many sweeps arrive together.
#pragma once

#include <memory>
#include <string>

#include "sweep/store/sql.h"

namespace filterbench {
namespace sweep {

// Opens the store in the database `uri` names, shown as `shown`: to write, its tables made
// when the database has none of them and an older schema migrated; to read, in a session that
// cannot write, refused when nothing has been stored there. Throws StoreError.
std::unique_ptr<SqlConnection> openServerStore(const std::string& uri, const std::string& shown, bool write);

}  // namespace sweep
}  // namespace filterbench
