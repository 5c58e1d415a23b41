// PostgreSQL's side of the store's SQL, through libpq: a connection named by a URI, whose
// password is never shown, and the server's failures as StoreError.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sweep/store/sql.h"

namespace filterbench {
namespace sweep {

// Whether a store is named by a server's URI ("postgresql://..." or "postgres://...").
bool isServerStore(const std::string& location);

// Where a password stands in `text` (a word of a command line, a URI): in each URI's user
// part and in its password= parameter; as offsets and lengths.
std::vector<std::pair<size_t, size_t>> passwordsIn(const std::string& text);

// The URI as it may be shown: without its password.
std::string withoutPassword(const std::string& uri);

// Connects to the server `uri` names (with the password it holds, PGPASSWORD's or ~/.pgpass's,
// as libpq finds it), within connect_timeout seconds (10 unless the URI or PGCONNECT_TIMEOUT
// says otherwise); a session that reads only, where `read_only`. Throws StoreError, naming the
// store as `shown`.
std::unique_ptr<SqlConnection> connectToServer(const std::string& uri, const std::string& shown, bool read_only);

}  // namespace sweep
}  // namespace filterbench
