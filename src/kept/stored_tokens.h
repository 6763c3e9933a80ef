// Opening the upload tokens of a loaded library: the protected ones are turned back into plain
// tokens, and plain ones left by an earlier version are protected. It may wait long on the data
// protection (a keyring that asks the user first), so it runs on the blocking pool and holds no
// library lock while it waits.
#pragma once

#include "lib/app.h"

namespace kw::kept {

// Opens every record's stored token that is not open yet. A token that cannot be opened stays
// stored as it was, and its record gets kTokenUnreadableNote until a start that can open it; a
// waiting record without any token gets the same note. What changed is saved and notified, and
// the upload worker is woken for the records that can now go up.
void open_stored_tokens(App& app);

}  // namespace kw::kept
